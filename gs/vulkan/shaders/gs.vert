#version 450
// GS vertex: pixel position, depth, RGBA8 colour, texture coordinates, fog.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in float inDepth;
layout(location = 2) in uint inColour;
layout(location = 3) in vec3 inTexCoord;
layout(location = 4) in float inFog;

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

layout(location = 0) out vec4 outColour;
layout(location = 1) out vec3 outTexCoord;
layout(location = 2) out float outFog;

void main() {
  gl_Position = vec4(inPosition.x * pc.positionScale.x * 2.0 - 1.0, inPosition.y * pc.positionScale.y * 2.0 - 1.0,
                     inDepth, 1.0);
  outColour = unpackUnorm4x8(inColour);
  outTexCoord = inTexCoord;
  outFog = inFog;
}
