#version 450
// Resolves a multisampled depth buffer into a one-sample one: sample 0 of
// each pixel, so the value is one the draws wrote, never an average.
layout(set = 0, binding = 0) uniform sampler2DMS source;

void main() { gl_FragDepth = texelFetch(source, ivec2(gl_FragCoord.xy), 0).r; }
