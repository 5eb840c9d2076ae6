// A runtime with guest memory and its SIF layers, and the register plumbing
// of calling one host body.
#pragma once

#include <cstring>
#include <initializer_list>

#include "runtime/ps2_runtime.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"

namespace sif_test {

struct SifRig {
  PS2Runtime rt;
  R5900Context ctx;
  SifRig() {
    rt.PS2Memory::initialize();
    ps2_stubs::attachSifLayers(rt);
    ctx.reset();
    ctx.gpr[GPR_SP].d[0] = 0x1F0000;
  }
  u8* ram() { return rt.rdram(); }
  // a0.. from the list; v0 as a signed 32-bit value.
  s32 call(ps2_stubs::SifBody body, std::initializer_list<u32> args) {
    u32 reg = GPR_A0;
    for (u32 a : args) ctx.gpr[reg++].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)));
    body(ram(), &ctx, &rt);
    return static_cast<s32>(ctx.gpr[GPR_V0].w[0]);
  }
  void put32(u32 offset, u32 value) { std::memcpy(ram() + offset, &value, 4); }
  u32 get32(u32 offset) {
    u32 v;
    std::memcpy(&v, ram() + offset, 4);
    return v;
  }
  ps2_stubs::SifCommandState& command() { return ps2_stubs::sifLayers(rt).command; }
};

}  // namespace sif_test
