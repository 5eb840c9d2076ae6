#version 450
// Circuit 1 over circuit 2 (or the background colour) as the read circuits
// merge them, in whole 8-bit steps with the software merge's integer
// arithmetic, so that at scale 1 both give the same bytes.
layout(set = 0, binding = 0) uniform sampler2D first;
layout(set = 0, binding = 1) uniform sampler2D second;
layout(push_constant) uniform Merge {
  ivec2 origin1, size1;  // device pixels of the circuit-1 target
  ivec2 origin2, size2;
  uvec4 background;      // 0..255
  uint mode;             // bit 0 MMOD, bit 1 SLBG, bit 2 circuit 1 has no alpha (taken as 255)
  uint alp;
} pc;
layout(location = 0) out vec4 outColour;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec3 o = ivec3(pc.background.rgb);
  if ((pc.mode & 2u) == 0u && all(lessThan(p, pc.size2)))
    o = ivec3(floor(texelFetch(second, pc.origin2 + p, 0).rgb * 255.0 + 0.5));
  if (all(lessThan(p, pc.size1))) {
    vec4 s = floor(texelFetch(first, pc.origin1 + p, 0) * 255.0 + 0.5);
    int a = (pc.mode & 4u) != 0u ? 255 : int(s.a);
    int k = (pc.mode & 1u) != 0u ? int(pc.alp) : min(2 * a, 255);
    o = clamp(o + (ivec3(s.rgb) - o) * k / 255, 0, 255);
  }
  outColour = vec4(vec3(o) / 255.0, 1.0);
}
