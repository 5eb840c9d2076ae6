// The four EE timers (T0..T3): their registers, their advance by EE cycles
// and the distance to their next event. The enable mask and the GIF FIFO
// flag they keep up to date live in the memory's aux record.
#pragma once

#include <array>

#include "platform/int_types.h"
#include "savestate/state_bytes.h"

class PS2Memory;

// Tn_MODE bits.
constexpr u32 TIMER_MODE_CLKS = 0x3;
constexpr u32 TIMER_MODE_ZRET = 1u << 6;
constexpr u32 TIMER_MODE_CUE = 1u << 7;
constexpr u32 TIMER_MODE_CMPE = 1u << 8;
constexpr u32 TIMER_MODE_OVFE = 1u << 9;
constexpr u32 TIMER_MODE_EQUF = 1u << 10;
constexpr u32 TIMER_MODE_OVFF = 1u << 11;

struct EeTimer {
  u32 count = 0;    // 16-bit counter
  u32 mode = 0;     // Tn_MODE
  u32 compare = 0;  // 16-bit compare value
  u32 hold = 0;     // 16-bit hold value (T0, T1)
  u64 fraction = 0; // partial tick in units of 1/PS2_EE_CLOCK_HZ
};

class EeTimers {
 public:
  using Bank = std::array<EeTimer, 4>;

  explicit EeTimers(PS2Memory& memory) : memory_(memory) {}
  EeTimers(const EeTimers&) = delete;
  EeTimers& operator=(const EeTimers&) = delete;

  // reg is the offset in the timer's block: 0x00 COUNT, 0x10 MODE, 0x20
  // COMP, 0x30 HOLD. Both first bring EE time up to date (event code 0).
  u32 readRegister(u32 index, u32 reg);
  void writeRegister(u32 index, u32 reg, u32 value);
  // Bit i of the result: timer i reached its compare or overflow event.
  u32 advance(u64 eeCycles);
  // EE cycles until the next enabled timer event; all ones when none.
  u64 cyclesUntilEvent() const;
  void reset();
  EeTimer& timer(u32 index) { return timers_[index & 3]; }
  const EeTimer& timer(u32 index) const { return timers_[index & 3]; }

  // The timers' part of the memory's state body. read fills `staged` only;
  // restore adopts it with its enable mask.
  void save(savestate::ByteWriter& out) const;
  static bool read(savestate::ByteReader& in, Bank& staged);
  void restore(const Bank& timers);

 private:
  PS2Memory& memory_;
  Bank timers_{};
};
