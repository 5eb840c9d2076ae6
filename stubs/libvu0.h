// libvu0: vector and matrix routines of the SDK computed on the host in
// single precision. Vectors are 16 bytes (x, y, z, w), matrices four
// column vectors; every input is read before the output is written.
#pragma once

#include "stubs/hle_support.h"

namespace ps2_stubs {

#define VELQUOR_VU0_BODIES(X)                                                                            \
  X(sceVu0ApplyMatrix) X(sceVu0MulMatrix) X(sceVu0OuterProduct) X(sceVu0InnerProduct) X(sceVu0Normalize) \
  X(sceVu0TransposeMatrix) X(sceVu0InversMatrix) X(sceVu0DivVector) X(sceVu0DivVectorXYZ)                \
  X(sceVu0InterVector) X(sceVu0AddVector) X(sceVu0SubVector) X(sceVu0MulVector) X(sceVu0ScaleVector)     \
  X(sceVu0TransMatrix) X(sceVu0CopyVector) X(sceVu0CopyMatrix) X(sceVu0FTOI4Vector) X(sceVu0FTOI0Vector) \
  X(sceVu0ITOF4Vector) X(sceVu0ITOF0Vector) X(sceVu0UnitMatrix) X(cosSinVector) X(sceVu0RotMatrixZ)      \
  X(sceVu0RotMatrixX) X(sceVu0RotMatrixY) X(sceVu0RotMatrix) X(sceVu0ClampVector) X(sceVu0CameraMatrix)  \
  X(sceVu0NormalLightMatrix) X(sceVu0LightColorMatrix) X(sceVu0ViewScreenMatrix)                         \
  X(sceVu0DropShadowMatrix) X(sceVu0RotTransPersN) X(sceVu0RotTransPers) X(sceVu0CopyVectorXYZ)          \
  X(sceVu0InterVectorXYZ) X(sceVu0ScaleVectorXYZ) X(sceVu0ClipScreen) X(sceVu0ClipScreen3) X(sceVu0ClipAll)

#define VELQUOR_VU0_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_VU0_BODIES(VELQUOR_VU0_DECLARE)
#undef VELQUOR_VU0_DECLARE

// Truncating conversion; out of range and NaN give INT32_MIN.
s32 vu0FloatToInt(float value);

}  // namespace ps2_stubs
