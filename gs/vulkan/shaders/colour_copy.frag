#version 450
// Fills every sample of a multisampled colour image from its one-sample
// copy of the same size.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 outColour;

void main() { outColour = texelFetch(source, ivec2(gl_FragCoord.xy), 0); }
