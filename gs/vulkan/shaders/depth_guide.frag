#version 450
// A target's depth guide from its depth buffer: red the depth on a curve
// that spreads the far range, blue whether any depth was drawn, alpha 1.
// The pipeline leaves green (the overlay mask) as it is.
#ifdef MULTISAMPLED
layout(set = 0, binding = 0) uniform sampler2DMS depthImage;
#else
layout(set = 0, binding = 0) uniform sampler2D depthImage;
#endif

// Device pixels per guide pixel and the last texel of the depth image.
layout(push_constant) uniform GuideConstants {
  vec2 origin;
  vec2 scale;
  ivec2 last;
  ivec2 destination;
} pc;

layout(location = 0) out vec4 outGuide;

void main() {
  ivec2 texel = clamp(ivec2(floor((gl_FragCoord.xy - vec2(pc.destination)) * pc.scale + pc.origin)), ivec2(0), pc.last);
  // Sample 0 of a multisampled buffer: a value a draw wrote, never an average.
  float d = clamp(texelFetch(depthImage, texel, 0).r, 0.0, 1.0);
  float curve = clamp(0.65 * (64.0 * d) / (1.0 + 63.0 * d) + 0.35 * d, 0.0, 1.0);
  outGuide = vec4(curve, 0.0, d > 1e-6 ? 1.0 : 0.0, 1.0);
}
