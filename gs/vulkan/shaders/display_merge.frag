#version 450
// Circuit 1 over circuit 2 (or the background colour) as the read circuits
// merge them, in whole 8-bit steps with the software merge's integer
// arithmetic, so that at scale 1 both give the same bytes. A 16-bit
// circuit's target keeps the top 5 bits of each channel and the top bit of
// alpha; they are widened as the software read widens them.
layout(set = 0, binding = 0) uniform sampler2D first;
layout(set = 0, binding = 1) uniform sampler2D second;
layout(push_constant) uniform Merge {
  ivec2 origin1, size1;  // device pixels of the circuit-1 target
  ivec2 origin2, size2;
  uvec4 background;      // 0..255
  uint mode;             // bit 0 MMOD, bit 1 SLBG, bit 2 circuit 1 has no alpha (taken as 255),
                         // bits 3 and 4 circuit 1 and circuit 2 are 16-bit
  uint alp;
} pc;
layout(location = 0) out vec4 outColour;

// Whole steps of a texel, a 16-bit one widened: channels c5 << 3 | c5 >> 2,
// alpha 0x80 where its top bit is set.
ivec4 steps(vec4 texel, bool sixteen) {
  ivec4 s = ivec4(floor(texel * 255.0 + 0.5));
  if (!sixteen) return s;
  ivec3 c = s.rgb >> 3;
  return ivec4(c << 3 | c >> 2, s.a >= 128 ? 128 : 0);
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec3 o = ivec3(pc.background.rgb);
  if ((pc.mode & 2u) == 0u && all(lessThan(p, pc.size2)))
    o = steps(texelFetch(second, pc.origin2 + p, 0), (pc.mode & 16u) != 0u).rgb;
  if (all(lessThan(p, pc.size1))) {
    ivec4 s = steps(texelFetch(first, pc.origin1 + p, 0), (pc.mode & 8u) != 0u);
    int a = (pc.mode & 4u) != 0u ? 255 : s.a;
    int k = (pc.mode & 1u) != 0u ? int(pc.alp) : min(2 * a, 255);
    o = clamp(o + (s.rgb - o) * k / 255, 0, 255);
  }
  outColour = vec4(vec3(o) / 255.0, 1.0);
}
