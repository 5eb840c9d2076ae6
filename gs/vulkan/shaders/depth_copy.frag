#version 450
// Fills a (multisampled) depth buffer from a one-sample depth image of the
// same size.
layout(set = 0, binding = 0) uniform sampler2D source;

void main() { gl_FragDepth = texelFetch(source, ivec2(gl_FragCoord.xy), 0).r; }
