/*
 * Holds the GLSL 3.30 sources that estimate motion between two frames and draw a picture between
 * them. The stages are tied by channel layout: kPyrDownFragShader writes luma and its two
 * gradients, kFlowCoarseToFineFragShader matches two such images and writes a vector in xy, and
 * kFlowFilterFragShader merges a forward and a backward field into motion, confidence and lock.
 * kPresentFragShader reads these three along with a scene-cut value. Vectors are in texture
 * coordinates, so they carry over between levels without rescaling. A change to a channel's
 * meaning has to reach both its writer and its readers.
 */
#include "runtime/present/present_shaders.h"

namespace ps2_present {

// Builds one oversized triangle from gl_VertexID alone, so a draw of three vertices needs no
// vertex attributes. The corners are (-1,-1), (3,-1) and (-1,3), which cover the whole clip square
// without a diagonal seam. v_uv runs from 0 to 2 along the edges and thus from 0 to 1 over the
// visible part. kPresentFragShader reads fragTexCoord and fragColor instead of v_uv, so it needs a
// different vertex shader.
const char* const kFullscreenVertexShader = R"(#version 330 core
out vec2 v_uv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  v_uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Passes colour through and forces alpha to 1, so whatever alpha the source holds does not reach
// the copy. Any scaling follows the filter set on the source texture.
const char* const kCopyFragShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 o;
void main() { o = vec4(texture(u_tex, v_uv).rgb, 1.0); }
)";

// Red is the mean of four taps a quarter of a destination texel from the centre. Green and blue
// are central differences over one destination texel each way: luma rising by 0.1 per texel gives
// (0.1 + 0.1) * 0.5 = 0.1. They can be negative, so the target format must hold signed values or
// half the gradients are lost. With u_isColorInput at 1 luma is computed from RGB; otherwise red
// is taken as luma, which lets a level be built from the one above with its gradients worked out
// afresh.
const char* const kPyrDownFragShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec2 u_invDstSize;
uniform int u_isColorInput;
out vec4 o;
float lumAt(vec2 c) {
  vec4 s = texture(u_tex, clamp(c, 0.0, 1.0));
  return u_isColorInput == 1 ? dot(s.rgb, vec3(0.299, 0.587, 0.114)) : s.r;
}
void main() {
  vec2 d = u_invDstSize;
  vec2 q = d * 0.25;
  float l = 0.25 * (lumAt(v_uv + vec2(-q.x, -q.y)) + lumAt(v_uv + vec2(q.x, -q.y)) +
                    lumAt(v_uv + vec2(-q.x, q.y)) + lumAt(v_uv + vec2(q.x, q.y)));
  float gx = (lumAt(v_uv + vec2(d.x, 0.0)) - lumAt(v_uv - vec2(d.x, 0.0))) * 0.5;
  float gy = (lumAt(v_uv + vec2(0.0, d.y)) - lumAt(v_uv - vec2(0.0, d.y))) * 0.5;
  o = vec4(l, gx, gy, 1.0);
}
)";

// Finds the offset v for which the 3 x 3 patch at p in the source best matches p + v in the
// destination. Zero motion starts with a discounted cost, so at c0 = 0.020 with subpixel on a
// rival must get below 0.018. Five coarse vectors compete first, then rings of shrinking radius
// around the best: 8, 4, 2, 1 for four passes. The subpixel step fits a parabola and uses the
// undiscounted c0 if zero won: costs of 0.04 left, 0.01 centre and 0.02 right shift it 0.25 texel
// right.
const char* const kFlowCoarseToFineFragShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_srcPyr;
uniform sampler2D u_dstPyr;
uniform sampler2D u_coarseMv;
uniform vec2 u_invLevelSize;
uniform vec2 u_maxMvUv;
uniform int u_hasCoarse;
uniform int u_searchPasses;
uniform int u_doSubpixel;
out vec4 o;
vec3 srcPatch[9];
vec2 clampMv(vec2 v) { return clamp(v, -u_maxMvUv, u_maxMvUv); }
float cost(vec2 p, vec2 v) {
  float c = 0.0;
  int i = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      vec3 d = texture(u_dstPyr, clamp(p + v + vec2(dx, dy) * u_invLevelSize, 0.0, 1.0)).rgb;
      vec3 e = abs(srcPatch[i] - d);
      c += e.x + 0.5 * (e.y + e.z);
      ++i;
    }
  return c / 9.0;
}
void main() {
  vec2 t = u_invLevelSize;
  vec2 p = v_uv;
  int i = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      srcPatch[i] = texture(u_srcPyr, clamp(p + vec2(dx, dy) * t, 0.0, 1.0)).rgb;
      ++i;
    }
  float c0 = cost(p, vec2(0.0));
  vec2 best = vec2(0.0);
  float bestCost = c0 * (u_doSubpixel == 1 ? 0.90 : 0.98);
  bool lockedZero = true;
  if (u_hasCoarse == 1) {
    vec2 taps[5] = vec2[5](p, p + vec2(2.0 * t.x, 0.0), p - vec2(2.0 * t.x, 0.0), p + vec2(0.0, 2.0 * t.y),
                           p - vec2(0.0, 2.0 * t.y));
    for (int k = 0; k < 5; ++k) {
      vec2 v = clampMv(texture(u_coarseMv, clamp(taps[k], 0.0, 1.0)).xy);
      float c = cost(p, v);
      if (c < bestCost) { best = v; bestCost = c; lockedZero = false; }
    }
  }
  int passes = min(u_searchPasses, 4);
  int r = passes >= 4 ? 8 : (passes == 3 ? 4 : (passes == 2 ? 2 : 1));
  for (int s = 0; s < passes; ++s) {
    int h = max(1, int(floor(float(r) / 2.0 + 0.5)));
    vec2 center = best;
    vec2 offs[8] = vec2[8](vec2(r, 0), vec2(-r, 0), vec2(0, r), vec2(0, -r), vec2(h, h), vec2(-h, h), vec2(h, -h),
                           vec2(-h, -h));
    for (int k = 0; k < 8; ++k) {
      vec2 v = clampMv(center + offs[k] * t);
      float c = cost(p, v);
      if (c < bestCost) { best = v; bestCost = c; lockedZero = false; }
    }
    r = max(1, r / 2);
  }
  if (u_doSubpixel == 1 && (!lockedZero || c0 > 0.015)) {
    float cc = lockedZero ? c0 : bestCost;
    float l = cost(p, best - vec2(t.x, 0.0));
    float rr = cost(p, best + vec2(t.x, 0.0));
    float u = cost(p, best - vec2(0.0, t.y));
    float d = cost(p, best + vec2(0.0, t.y));
    vec2 moved = best;
    if (l >= cc && rr >= cc && l + rr - 2.0 * cc > 0.00001)
      moved.x += clamp((l - rr) / (2.0 * (l + rr - 2.0 * cc)), -0.5, 0.5) * t.x;
    if (u >= cc && d >= cc && u + d - 2.0 * cc > 0.00001)
      moved.y += clamp((u - d) / (2.0 * (u + d - 2.0 * cc)), -0.5, 0.5) * t.y;
    best = clampMv(moved);
  }
  o = vec4(best, 0.0, 1.0);
}
)";

// Smooths each field over 3 x 3 similar neighbours, moving to the median where the mean strays
// more than a texel from it. Forward and backward vectors should cancel: a 2-texel error on tiny
// motion gives confidence near exp(-1), or 0.37. B is subtracted because it points the other way,
// and the added 0.0001 avoids dividing by zero. Without a guide, unchanged pixels that have
// structure or little motion lock to zero motion. With one, only hudLock can pass 0.75; the other
// term stops at 0.5, which still halves the blend in kPresentFragShader.
const char* const kFlowFilterFragShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_mvFwd;
uniform sampler2D u_mvBwd;
uniform sampler2D u_pyrPrev;
uniform sampler2D u_pyrCurr;
uniform sampler2D u_guidePrev;
uniform sampler2D u_guideCurr;
uniform vec2 u_flowSize;
uniform int u_hasGuide;
out vec4 o;
vec2 cl(vec2 c) { return clamp(c, 0.0, 1.0); }
float median9(float v[9]) {
  for (int i = 1; i < 9; ++i) {
    float x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) { v[j + 1] = v[j]; --j; }
    v[j + 1] = x;
  }
  return v[4];
}
vec2 filter3x3(sampler2D mv, sampler2D pyr, sampler2D guide, vec2 p, vec2 s) {
  float lc = texture(pyr, p).r;
  vec3 gc = texture(guide, p).rgb;
  float mx[9];
  float my[9];
  vec2 acc = vec2(0.0);
  float wsum = 0.0;
  int compatible = 0;
  int i = 0;
  vec2 centre = vec2(0.0);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      vec2 q = cl(p + vec2(dx, dy) * s);
      vec2 m = texture(mv, q).xy;
      if (dx == 0 && dy == 0) centre = m;
      mx[i] = m.x;
      my[i] = m.y;
      float dL = texture(pyr, q).r - lc;
      float spatial = (dx == 0 && dy == 0) ? 2.0 : ((dx == 0 || dy == 0) ? 1.0 : 0.7);
      float w = spatial * exp(-dL * dL / 0.008);
      if (u_hasGuide == 1) {
        vec3 g = texture(guide, q).rgb - gc;
        float dw = exp(-g.r * g.r / 0.0018) * exp(-(g.b * g.b + g.g * g.g) / 0.05);
        w *= dw;
        if (dw >= 0.35) ++compatible;
      }
      acc += m * w;
      wsum += w;
      ++i;
    }
  vec2 mean = wsum > 0.00001 ? acc / wsum : centre;
  vec2 med = vec2(median9(mx), median9(my));
  float deviation = length((mean - med) * u_flowSize);
  float blend = smoothstep(1.0, 2.5, deviation);
  if (u_hasGuide == 1) blend *= smoothstep(5.5, 8.0, float(compatible));
  return mix(mean, med, blend);
}
void main() {
  vec2 p = v_uv;
  vec2 s = 1.0 / max(u_flowSize, vec2(1.0));
  vec2 F = filter3x3(u_mvFwd, u_pyrPrev, u_guidePrev, p, s);
  vec2 B = filter3x3(u_mvBwd, u_pyrCurr, u_guideCurr, p, s);
  vec2 fwd = cl(p + F);
  vec2 bwd = cl(p + B);
  vec2 errF = (F + texture(u_mvBwd, fwd).xy) * u_flowSize;
  vec2 errB = (B + texture(u_mvFwd, bwd).xy) * u_flowSize;
  vec2 Fp = F * u_flowSize;
  vec2 Bp = B * u_flowSize;
  float confF = exp(-dot(errF, errF) / (4.0 + 0.015 * dot(Fp, Fp)));
  float confB = exp(-dot(errB, errB) / (4.0 + 0.015 * dot(Bp, Bp)));
  vec3 gp = texture(u_guidePrev, p).rgb;
  vec3 gcur = texture(u_guideCurr, p).rgb;
  if (u_hasGuide == 1) {
    vec3 d = gp - texture(u_guideCurr, fwd).rgb;
    confF *= exp(-d.r * d.r / 0.008) * exp(-(d.b * d.b + d.g * d.g) / 0.12);
    vec3 e = gcur - texture(u_guidePrev, bwd).rgb;
    confB *= exp(-e.r * e.r / 0.008) * exp(-(e.b * e.b + e.g * e.g) / 0.12);
  }
  float conf = (confF + confB) * 0.5;
  float wF = confF + 0.0001;
  float wB = confB + 0.0001;
  vec2 motion = (F * wF - B * wB) / (wF + wB);
  vec4 a = texture(u_pyrPrev, p);
  vec4 b = texture(u_pyrCurr, p);
  float dLum = abs(a.r - b.r);
  float staticT = (dLum <= 0.012 && length(a.gb - b.gb) <= 0.025) ? 1.0 : 0.0;
  float structure = max(length(a.gb), length(b.gb)) >= 0.018 ? 1.0 : 0.0;
  float still = length(motion * u_flowSize) <= 1.5 ? 1.0 : 0.0;
  float lock = staticT * max(structure, still);
  if (u_hasGuide == 1) {
    float hudLock = (gp.g >= 0.5 && gcur.g >= 0.5 && dLum <= 0.04) ? 1.0 : 0.0;
    float has3D = max(gp.b, gcur.b) >= 0.5 ? 1.0 : 0.0;
    lock = max(hudLock, (1.0 - has3D) * lock * 0.5);
  }
  if (lock > 0.75 || (u_hasGuide == 0 && lock > 0.5)) {
    motion = vec2(0.0);
    conf = 1.0;
  }
  o = vec4(motion, conf, lock);
}
)";

// Averages absolute luma differences at four diagonal points, so brighter and darker areas cannot
// cancel out. kPresentFragShader reads the centre at mip level 4, which needs mipmaps built after
// this pass. With a 16 x 16 target that level is a single texel, the mean of the whole frame. A
// value above 0.18 there turns interpolation off for every pixel.
const char* const kSceneCutFragShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_pyrPrev;
uniform sampler2D u_pyrCurr;
out vec4 o;
void main() {
  float s = 0.0;
  for (int k = 0; k < 4; ++k) {
    vec2 off = vec2((k & 1) == 0 ? -1.0 : 1.0, (k & 2) == 0 ? -1.0 : 1.0) / 64.0;
    vec2 q = clamp(v_uv + off, 0.0, 1.0);
    s += abs(texture(u_pyrPrev, q).r - texture(u_pyrCurr, q).r);
  }
  o = vec4(s * 0.25, 0.0, 0.0, 1.0);
}
)";

// Resamples the current frame, blends in motion, sharpens, then applies colour, gamma, scanlines
// and dither. With t = 0.25 and m.x = 0.04, the previous frame is read at uv.x - 0.01 and the
// current one at uv.x + 0.03. The weight w is a product, so low confidence, a large colour
// difference, leaving the picture or a lock each fall back to the current frame. Sharpening mixes
// its neighbours by the same w and clamps to their range, which prevents halos. Dither adds at
// most half an 8-bit step, so it must follow the steps that would amplify it.
const char* const kPresentFragShader = R"(#version 330 core
in vec2 fragTexCoord;
in vec4 fragColor;
uniform sampler2D texture0;
uniform sampler2D u_texPrev;
uniform sampler2D u_mvTex;
uniform sampler2D u_sceneCutTex;
uniform vec4 colDiffuse;
uniform vec2 u_texSize;
uniform vec2 u_dstSize;
uniform float u_interpAlpha;
uniform int u_flowValid;
uniform int u_hasGuide;
uniform int u_filterMode;
uniform float u_casStrength;
uniform int u_postFx;
uniform float u_gamma;
uniform int u_dither;
out vec4 finalColor;

vec2 cl(vec2 c) { return clamp(c, 0.0, 1.0); }
vec3 rgss(sampler2D t, vec2 uv, bvec2 down) {
  vec2 o1 = vec2(0.125, 0.375) / u_dstSize;
  vec2 o2 = vec2(0.375, -0.125) / u_dstSize;
  if (!down.x) { o1.x = 0.0; o2.x = 0.0; }
  if (!down.y) { o1.y = 0.0; o2.y = 0.0; }
  return 0.25 * (texture(t, cl(uv + o1)).rgb + texture(t, cl(uv - o1)).rgb + texture(t, cl(uv + o2)).rgb +
                 texture(t, cl(uv - o2)).rgb);
}
float edge(float x) { return smoothstep(-0.005, 0.002, x) * smoothstep(-0.005, 0.002, 1.0 - x); }

void main() {
  vec2 T = u_texSize;
  vec2 D = u_dstSize;
  vec2 scale = D / T;
  bvec2 down = lessThan(scale, vec2(0.99));
  bvec2 up = greaterThan(scale, vec2(1.001));
  bool anyDown = any(down);
  vec2 uv = fragTexCoord;
  vec2 baseUv = uv;
  vec3 color;
  if (u_filterMode == 2) {
    baseUv = (floor(uv * T) + 0.5) / T;
    color = texture(texture0, cl(baseUv)).rgb;
  } else if (anyDown) {
    color = rgss(texture0, uv, down);
  } else if (u_filterMode == 0 && any(up)) {
    vec2 texel = uv * T;
    vec2 f = fract(texel - 0.5);
    vec2 w = clamp(1.0 / max(scale, vec2(1.0)), vec2(0.001), vec2(1.0));
    vec2 sp = (floor(texel - 0.5) + clamp((f - 0.5) / w + 0.5, 0.0, 1.0) + 0.5) / T;
    baseUv = vec2(up.x ? sp.x : uv.x, up.y ? sp.y : uv.y);
    color = texture(texture0, cl(baseUv)).rgb;
  } else {
    color = texture(texture0, cl(uv)).rgb;
  }

  float t = u_interpAlpha;
  bool interpolated = false;
  float w = 0.0;
  vec2 warpPrev = uv;
  vec2 warpCurr = uv;
  if (u_flowValid == 1 && t > 0.001 && t < 0.999) {
    float cut = textureLod(u_sceneCutTex, vec2(0.5), 4.0).r;
    if (cut <= 0.18) {
      vec4 f = texture(u_mvTex, cl(uv));
      vec2 m = f.xy;
      float c = f.z;
      float hudWeight = 1.0 - smoothstep(0.25, 0.75, f.w);
      if (hudWeight > 0.001) {
        vec2 rawPrev = uv - t * m;
        vec2 rawCurr = uv + (1.0 - t) * m;
        warpPrev = cl(rawPrev);
        warpCurr = cl(rawCurr);
        vec3 pt = anyDown ? rgss(u_texPrev, warpPrev, down) : texture(u_texPrev, warpPrev).rgb;
        vec3 ct = anyDown ? rgss(texture0, warpCurr, down) : texture(texture0, warpCurr).rgb;
        vec3 blend = mix(pt, ct, t);
        float cw = smoothstep(0.10, 0.30, c);
        float diff = length(pt - ct);
        float dw = 1.0 - smoothstep(mix(0.24, 0.42, c), mix(0.42, 0.72, c), diff);
        float bw = edge(rawPrev.x) * edge(rawPrev.y) * edge(rawCurr.x) * edge(rawCurr.y);
        w = cw * dw * bw * hudWeight;
        if (u_hasGuide == 1) {
          float k = max(texture(u_mvTex, warpPrev).w, texture(u_mvTex, warpCurr).w);
          w *= 1.0 - smoothstep(0.65, 0.90, k);
        }
        color = mix(color, blend, w);
        interpolated = w > 0.01;
      }
    }
  }

  if (u_casStrength > 0.001 && u_filterMode != 2) {
    vec2 st = max(1.0 / T, 1.0 / D);
    vec2 offs[4] = vec2[4](vec2(0.0, -st.y), vec2(0.0, st.y), vec2(st.x, 0.0), vec2(-st.x, 0.0));
    vec3 mn = color;
    vec3 mx = color;
    vec3 sum = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
      vec3 n = texture(texture0, cl(baseUv + offs[k])).rgb;
      if (interpolated) {
        vec3 wb = mix(texture(u_texPrev, cl(warpPrev + offs[k])).rgb, texture(texture0, cl(warpCurr + offs[k])).rgb, t);
        n = mix(n, wb, w);
      }
      mn = min(mn, n);
      mx = max(mx, n);
      sum += n;
    }
    vec3 avg = sum * 0.25;
    vec3 range = mx - mn;
    float contrast = max(range.r, max(range.g, range.b));
    float weight = u_casStrength * (1.0 - smoothstep(0.35, 0.85, contrast));
    color = clamp(color + (color - avg) * weight, mn, mx);
  }

  if (u_postFx == 2) {
    vec3 tv = mix(color, pow(max(color, vec3(0.0)), vec3(1.08)), 0.65);
    float lum = dot(tv, vec3(0.2126, 0.7152, 0.0722));
    float sat = mix(1.18, 1.05, smoothstep(0.65, 1.0, lum));
    color = clamp(lum + (tv - lum) * sat, 0.0, 1.0);
  }

  if (abs(u_gamma - 1.0) > 0.001) color = pow(max(color, vec3(0.0)), vec3(1.0 / max(u_gamma, 0.1)));

  vec2 fc = gl_FragCoord.xy;
  if (u_postFx == 1) {
    float pitch = max(2.0, floor(D.y / 360.0));
    float phase = fract(floor(fc.y) / pitch);
    float luma = dot(color, vec3(0.299, 0.587, 0.114));
    float depth = mix(0.16, 0.06, clamp(luma, 0.0, 1.0));
    float scan = 1.0 - depth * (0.5 - 0.5 * cos(6.28318530718 * phase));
    int column = int(mod(floor(fc.x), 3.0));
    vec3 grille = column == 0 ? vec3(1.03, 0.985, 0.985) : (column == 1 ? vec3(0.985, 1.03, 0.985) : vec3(0.985, 0.985, 1.03));
    color = clamp(color * scan * 1.05 * grille, 0.0, 1.0);
  }

  if (u_dither == 1) {
    float n = fract(52.9829189 * fract(0.06711056 * fc.x + 0.00583715 * fc.y)) - 0.5;
    color = clamp(color + n / 255.0, 0.0, 1.0);
  }

  vec4 outColor = vec4(clamp(color, 0.0, 1.0), 1.0) * colDiffuse * fragColor;
  finalColor = vec4(outColor.rgb, 1.0);
}
)";

}  // namespace ps2_present
