#version 450
// The GS pixel pipeline per fragment: texture addressing (with the region
// modes), texture function, alpha test, fog, written alpha, and the blend
// either here (mode 7, reading the destination) or as a per-pixel factor
// for fixed-function dual-source blending (modes 0..6).
layout(location = 0) centroid in vec4 inColour;
layout(location = 1) centroid in vec3 inTexCoord;
layout(location = 2) centroid in float inFog;

layout(set = 0, binding = 0) uniform sampler2D textureImage;
layout(set = 0, binding = 1) uniform sampler2D destinationImage;

layout(push_constant) uniform GSDrawConstants {
  vec2 positionScale;
  vec2 texScale;
  vec3 fogColour;
  float blendFix;
  uint flags;
  uint wrap;
  uint regionU;
  uint regionV;
  uint testBlend;
  uint fbmsk;
  vec2 destScale;
} pc;

#ifdef GUIDE_MASK
// The overlay mask of a guide image: green where the draw leaves a pixel.
layout(location = 0) out vec4 outMask;
#else
layout(location = 0, index = 0) out vec4 outColour;
layout(location = 0, index = 1) out vec4 outFactor;
#endif

const float UNIT = 255.0 / 128.0;
// Interpolation lands within this of a whole step where the GS value is one.
const float STEP_MARGIN = 1.0 / 1024.0;

bool flag(uint bit) { return (pc.flags & (1u << bit)) != 0u; }
uint field(uint word, uint shift, uint bits) { return (word >> shift) & ((1u << bits) - 1u); }

// Texel addressing as the GS does it on whole texels: REPEAT wraps by the
// power-of-two size, CLAMP clamps, REGION_CLAMP clamps to [MIN, MAX] and
// REGION_REPEAT is (c AND MIN) OR MAX.
int wrapTexel(int c, uint mode, int size, uint region) {
  int minimum = int(region & 0x3FFu), maximum = int((region >> 16) & 0x3FFu);
  if (mode == 0u) return c & (size - 1);
  if (mode == 1u) return clamp(c, 0, size - 1);
  if (mode == 2u) return min(max(c, minimum), maximum);
  return int((uint(c) & uint(minimum)) | uint(maximum));
}

// Device pixels per texel (flag bits 18-21 and 22-25 hold them less one): a
// frame sampled from its render target at render scale.
ivec2 texelScale() { return ivec2(field(pc.flags, 18u, 4u), field(pc.flags, 22u, 4u)) + 1; }

// `within` picks the device pixel inside the texel's block.
vec4 texelAt(ivec2 c, ivec2 within) {
  int width = int(field(pc.wrap, 4u, 12u)), height = int(field(pc.wrap, 16u, 12u));
  ivec2 at = ivec2(wrapTexel(c.x, field(pc.wrap, 0u, 2u), width, pc.regionU),
                   wrapTexel(c.y, field(pc.wrap, 2u, 2u), height, pc.regionV));
  return floor(texelFetch(textureImage, at * texelScale() + within, 0) * 255.0 + 0.5);
}

vec4 texelAt(ivec2 c) { return texelAt(c, ivec2(0)); }

// Four wrapped texels around uv - 0.5 with 8-bit fractions; the weight
// left over by the three truncated products goes to the top-left texel
// for triangles and to the bottom-right one for sprites.
vec4 bilinearTexel(vec2 uv) {
  vec2 p = uv - 0.5, f = floor(p);
  ivec2 i = ivec2(f);
  ivec2 w = clamp(ivec2((p - f) * 256.0), ivec2(0), ivec2(255));
  int fu = w.x, fv = w.y, ifu = 256 - fu, ifv = 256 - fv;
  int tl, tr, bl, br;
  if (flag(27u)) {
    tl = (ifu * ifv) >> 8; bl = (ifu * fv) >> 8; tr = (fu * ifv) >> 8; br = 256 - tl - bl - tr;
  } else {
    tr = (ifv * fu) >> 8; bl = (ifu * fv) >> 8; br = (fu * fv) >> 8; tl = 256 - tr - bl - br;
  }
  vec4 sum = texelAt(i) * float(tl) + texelAt(i + ivec2(1, 0)) * float(tr) + texelAt(i + ivec2(0, 1)) * float(bl) +
             texelAt(i + ivec2(1, 1)) * float(br);
  return floor(sum / 256.0);
}

// Flag 26: binding 0 is a pack image of any size standing for the texture.
// The region modes pick the whole texel as the GS would, the fraction inside
// it is kept, and the draw's sampler filters the image over the texture's
// normalised coordinates (repeating, mip levels and anisotropy are its
// choice); the gradients of the unwrapped coordinates keep the level steady
// across a wrap.
vec4 packTexel(vec2 uv) {
  vec2 size = vec2(float(field(pc.wrap, 4u, 12u)), float(field(pc.wrap, 16u, 12u)));
  vec2 whole = floor(uv);
  vec2 at = vec2(float(wrapTexel(int(whole.x), field(pc.wrap, 0u, 2u), int(size.x), pc.regionU)),
                 float(wrapTexel(int(whole.y), field(pc.wrap, 2u, 2u), int(size.y), pc.regionV))) + (uv - whole);
  return floor(textureGrad(textureImage, at / size, dFdx(uv) / size, dFdy(uv) / size) * 255.0 + 0.5);
}

// The texel of binding 0 (nearest, or bilinear with flag 10) and the
// texture function on whole steps: MODULATE T * C >> 7, HIGHLIGHT
// (T * C >> 7) + Af, DECAL T.
vec4 textureColour(vec4 colour) {
  vec2 uv = inTexCoord.xy;
  if (!flag(1u)) {
    float q = abs(inTexCoord.z) > 1e-20 ? inTexCoord.z : 1.0;
    uv = uv / q * pc.texScale;
  }
  // Sprites pick floor(u), triangles truncate toward zero.
  ivec2 scale = texelScale(), texel, within = ivec2(0);
  if (scale == ivec2(1)) {
    texel = flag(27u) ? ivec2(floor(uv)) : ivec2(uv);
  } else {
    // The device pixel under the fragment: uv is read half a GS pixel back
    // from the device pixel's centre, which (scale - 1) / 2 undoes.
    vec2 device = floor(uv * vec2(scale) + vec2(scale - 1) * 0.5);
    texel = ivec2(floor(device / vec2(scale)));
    within = ivec2(device) - texel * scale;
  }
  vec4 t = flag(26u) ? packTexel(uv) : flag(10u) ? bilinearTexel(uv) : texelAt(texel, within);
  vec4 c = floor(colour * 255.0 + 0.5);
  uint tfx = field(pc.flags, 3u, 2u);
  vec4 result;
  if (tfx == 0u) {
    result = min(floor(t * c / 128.0), vec4(255.0));
  } else if (tfx == 1u) {
    result = t;
  } else {
    result.rgb = min(floor(t.rgb * c.rgb / 128.0) + c.a, vec3(255.0));
    result.a = tfx == 2u ? min(t.a + c.a, 255.0) : t.a;
  }
  if (!flag(2u)) result.a = c.a;
  return result / 255.0;
}

bool alphaPasses(float alpha) {
  float a = floor(alpha * 255.0 + 0.5);
  float r = float(field(pc.testBlend, 8u, 8u));
  switch (field(pc.testBlend, 0u, 3u)) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return a < r;
    case 3u: return a <= r;
    case 4u: return abs(a - r) < 0.5;
    case 5u: return a >= r;
    case 6u: return a > r;
    default: return !(abs(a - r) < 0.5);
  }
}

float roundByte(float x) { return clamp(floor(x + 0.5), 0.0, 255.0); }

// Flag 12, a 16-bit frame: what the frame keeps of a pixel in whole steps,
// 5 bits per colour channel and the top bit of alpha.
vec4 stored16(vec4 steps) {
  if (!flag(12u)) return steps;
  return vec4(floor(steps.rgb / 8.0) * 8.0, steps.a >= 128.0 ? 128.0 : 0.0);
}

vec3 blendInput(uint select, vec3 source, vec3 destination) {
  if (select == 0u) return source;
  return select == 1u ? destination : vec3(0.0);
}

#ifdef GUIDE_MASK
void main() {
  vec4 vertexColour = floor(inColour * 255.0 + STEP_MARGIN) / 255.0;
  vec4 colour = flag(0u) ? textureColour(vertexColour) : vertexColour;
  if (flag(6u) && alphaPasses(colour.a) == flag(11u)) discard;
  // A blended pixel this faint leaves the picture under it visible.
  if ((pc.testBlend & (1u << 22)) != 0u && colour.a < 4.0 / 255.0) discard;
  outMask = vec4(0.0, 1.0, 0.0, 1.0);
}
#else
void main() {
  // The GS truncates interpolated colour to whole steps; the margin absorbs
  // the interpolation's rounding at exact vertex values.
  vec4 vertexColour = floor(inColour * 255.0 + STEP_MARGIN) / 255.0;
  vec4 colour = flag(0u) ? textureColour(vertexColour) : vertexColour;
  // Flag 11 draws the pixels that fail instead (the alpha-fail modes).
  if (flag(6u) && alphaPasses(colour.a) == flag(11u)) discard;
  // DATE (flag 16): the destination's alpha bit must equal DATM (flag 17).
  if (flag(16u)) {
    float destinationAlpha = floor(texture(destinationImage, gl_FragCoord.xy * pc.destScale).a * 255.0 + 0.5);
    if ((destinationAlpha >= 128.0) != flag(17u)) discard;
  }
  vec3 rgb = colour.rgb;
  if (flag(5u)) {
    // (C * F >> 8) + ((255 - F) * FOGCOL >> 8) on whole steps.
    float f = floor(inFog * 255.0 + STEP_MARGIN);
    vec3 c = floor(rgb * 255.0 + 0.5), fog = floor(pc.fogColour * 255.0 + 0.5);
    rgb = (floor(c * f / 256.0) + floor((255.0 - f) * fog / 256.0)) / 255.0;
  }
  float written = colour.a;
  if (flag(8u)) written = 128.0 / 255.0;
  else if (flag(7u)) written = float(uint(roundByte(colour.a * 255.0)) | 128u) / 255.0;

  uint blendC = field(pc.testBlend, 24u, 2u);
  float factor = blendC >= 2u ? pc.blendFix : colour.a * UNIT;
  bool pabeLow = flag(9u) && colour.a < 0.5;
  uint mode = field(pc.flags, 13u, 3u);
  if (mode == 7u) {
    // ((A - B) * C >> 7) + D on whole steps, clamped; then the frame mask.
    vec4 destination = floor(texture(destinationImage, gl_FragCoord.xy * pc.destScale) * 255.0 + 0.5);
    vec3 source = floor(rgb * 255.0 + 0.5);
    float sourceAlpha = floor(colour.a * 255.0 + 0.5);
    float c = blendC == 0u ? sourceAlpha
            : blendC == 1u ? (flag(8u) ? 128.0 : destination.a) : floor(pc.blendFix * 128.0 + 0.5);
    vec4 result = vec4(source, floor(written * 255.0 + 0.5));
    if ((pc.testBlend & (1u << 22)) != 0u && !pabeLow) {
      vec3 a = blendInput(field(pc.testBlend, 16u, 2u), source, destination.rgb);
      vec3 b = blendInput(field(pc.testBlend, 18u, 2u), source, destination.rgb);
      vec3 d = blendInput(field(pc.testBlend, 20u, 2u), source, destination.rgb);
      result.rgb = clamp(floor((a - b) * c / 128.0) + d, 0.0, 255.0);
    }
    if (pc.fbmsk != 0u) {
      for (int k = 0; k < 4; ++k) {
        uint m = field(pc.fbmsk, uint(k) * 8u, 8u);
        result[k] = float((uint(result[k]) & ~m & 255u) | (uint(destination[k]) & m));
      }
    }
    outColour = stored16(result) / 255.0;
    outFactor = vec4(0.0);
    return;
  }
  float cf = clamp(factor, 0.0, 1.0);
  float icf = clamp(1.0 - factor, 0.0, 1.0);
  vec3 factorRgb;
  float factorAlpha;
  switch (mode) {
    case 0u: factorRgb = vec3(pabeLow ? 1.0 : cf); factorAlpha = pabeLow ? 1.0 : cf; break;
    case 2u:
      if (!pabeLow) rgb = min(rgb * factor, vec3(1.0));
      factorRgb = vec3(1.0); factorAlpha = pabeLow ? 0.0 : 1.0; break;
    case 3u:
      if (!pabeLow) rgb = min(rgb * (1.0 + factor), vec3(1.0));
      factorRgb = vec3(1.0); factorAlpha = pabeLow ? 0.0 : cf; break;
    case 4u: factorRgb = vec3(pabeLow ? 1.0 : 0.0); factorAlpha = pabeLow ? 0.0 : icf; break;
    case 5u: factorRgb = vec3(pabeLow ? 1.0 : 0.0); factorAlpha = pabeLow ? 0.0 : cf; break;
    default: factorRgb = vec3(pabeLow ? 1.0 : cf); factorAlpha = pabeLow ? 0.0 : cf; break;
  }
  outColour = flag(12u) ? stored16(floor(vec4(rgb, written) * 255.0 + 0.5)) / 255.0 : vec4(rgb, written);
  outFactor = vec4(factorRgb, factorAlpha);
}
#endif
