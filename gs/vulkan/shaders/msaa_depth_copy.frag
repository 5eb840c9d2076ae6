#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies depth between multisampled depth buffers: sample 0 of the source.
layout(set = 0, binding = 0) uniform texture2DMS source;
layout(push_constant) uniform CopyConstants {
  vec2 sourceOrigin;
  vec2 scale;
  vec2 sourceMax;
  vec2 destOrigin;
} pc;

void main() {
  vec2 texel = clamp(floor((gl_FragCoord.xy - pc.destOrigin) * pc.scale + pc.sourceOrigin), vec2(0.0), pc.sourceMax);
  gl_FragDepth = texelFetch(source, ivec2(texel), 0).r;
}
