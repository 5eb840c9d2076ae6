/*
 * Recomputes all four lanes of a group through a scalar helper, given as a template argument so
 * one loop serves add, subtract and multiply.
 */
#include "translated/fpu_lanes.h"

namespace {

template <float (*Op)(float, float)>
FpuLanes eachLane(FpuLanes a, FpuLanes b) {
  FpuLanes r;
  for (int k = 0; k < 4; ++k) r[k] = Op(a[k], b[k]);
  return r;
}

}  // namespace

FpuLanes ps2FpuAddLanesSlow(FpuLanes a, FpuLanes b) { return eachLane<ps2FpuAdd>(a, b); }
FpuLanes ps2FpuSubLanesSlow(FpuLanes a, FpuLanes b) { return eachLane<ps2FpuSub>(a, b); }
FpuLanes ps2FpuMulLanesSlow(FpuLanes a, FpuLanes b) { return eachLane<ps2FpuMul>(a, b); }
