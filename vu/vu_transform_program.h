// A VU1 vertex transform used by the end-to-end test and the benchmark.
// Data layout: matrix columns at quadwords 0-3; at TOP the vertex count
// (x), the GIF tag, then the vertices. Output: tag and 12.4 fixed-point
// positions from quadword 512, sent with XGKICK.
#pragma once

namespace halx::vu {

inline constexpr const char* kTransformProgram = R"(
      nop | xtop vi2
      nop | lq.xyzw vf1, 0(vi0)
      nop | lq.xyzw vf2, 1(vi0)
      nop | lq.xyzw vf3, 2(vi0)
      nop | lq.xyzw vf4, 3(vi0)
      nop | ilw.x vi3, 0(vi2)
      nop | lq.xyzw vf10, 1(vi2)
      nop | iaddiu vi4, vi2, 2
      nop | iaddiu vi5, vi0, 512
      nop | sqi.xyzw vf10, (vi5++)
      nop | iaddiu vi6, vi0, 512
loop: nop | lqi.xyzw vf5, (vi4++)
      mulax.xyzw acc, vf1, vf5
      madday.xyzw acc, vf2, vf5
      maddaz.xyzw acc, vf3, vf5
      maddw.xyzw vf6, vf4, vf5 | isubiu vi3, vi3, 1
      ftoi4.xyzw vf7, vf6
      nop | sqi.xyzw vf7, (vi5++)
      nop | ibgtz vi3, loop
      nop
      nop | xgkick vi6 [e]
      nop
)";

}  // namespace halx::vu
