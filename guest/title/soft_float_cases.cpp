/*
 * Builds two fixed lists of bit patterns and runs one guest routine at a time on a runtime of its
 * own. A call stores its operands in a0 and a1, or in f12, and hands over to run, which points ra
 * at a sentinel and keeps executing until pc equals it. The result is then read from v0. The
 * register context is reset only in the constructor, so registers that a call does not set keep
 * what the previous call left.
 */
#include "guest/title/soft_float_cases.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

constexpr u32 kReturn = 0x00123450;  // ra sentinel

std::vector<u64> makeOperands() {
  const double two52 = 4503599627370496.0, two53 = 2 * two52;
  const double two63 = 9223372036854775808.0, two64 = 2 * two63;
  const double values[] = {0.0, 1.0, 1.5, 2.0, 3.0, 0.1, 1.0 / 3.0, 1e-300, 1e300, 1.7976931348623157e308,
                           2.2250738585072014e-308,  // smallest normal
                           two52, two52 + 0.5, two53, two53 + 2.0, two63, two63 + 2048.0, two64, 1.0 + 0x1p-52,
                           0x1p-53,                  // half an ulp of 1: 1 + this is a tie
                           0x1.8p-53, 123456789.0};
  std::vector<u64> out;
  for (double v : values) {
    out.push_back(std::bit_cast<u64>(v));
    out.push_back(std::bit_cast<u64>(-v));
  }
  // Kept as integers throughout, because passing a signalling NaN through a floating-point value
  // could quiet it.
  const u64 raw[] = {0x0000000000000001ull, 0x8000000000000001ull,  // smallest subnormals
                     0x000FFFFFFFFFFFFFull, 0x800FFFFFFFFFFFFFull,  // largest subnormals
                     0x0008000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                     0x7FF8000000000000ull, 0xFFF8000000000123ull,  // quiet NaNs
                     0x7FF0000000000001ull, 0xFFF4000000000000ull}; // signalling NaNs
  out.insert(out.end(), std::begin(raw), std::end(raw));
  return out;
}

std::vector<u32> makeSingles() {
  // 1e-40f is subnormal, 2^63 is the first value past the signed 64-bit range, 2^64 the first past
  // the unsigned one, and 123.999f has a fraction to drop.
  const float values[] = {0.0f, 0.5f, 1.0f, 1.75f, 16777216.0f, 4294967296.0f, 9223372036854775808.0f,
                          18446744073709551616.0f, 1e-40f, 3.4e38f, 123.999f};
  std::vector<u32> out;
  for (float v : values) {
    out.push_back(std::bit_cast<u32>(v));
    out.push_back(std::bit_cast<u32>(-v));
  }
  const u32 raw[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0xFFC00001u};
  out.insert(out.end(), std::begin(raw), std::end(raw));
  return out;
}

}  // namespace

const std::vector<u64>& softFloatOperands() {
  static const std::vector<u64> operands = makeOperands();
  return operands;
}

const std::vector<u32>& softFloatSingles() {
  static const std::vector<u32> singles = makeSingles();
  return singles;
}

SoftFloatRig::SoftFloatRig() {
  if (!rt_.initialize()) throw std::runtime_error("guest memory");
  ctx_.reset();
  // Set once and never restored by run, so a routine has to leave sp as it found it.
  ctx_.gpr[GPR_SP].d[0] = 0x1F0000;
}

u64 SoftFloatRig::run(GuestFunction fn, u32 pc) {
  ctx_.gpr[GPR_RA].d[0] = kReturn;
  ctx_.pc = pc;
  rt_.budget().cycleBudget = 1u << 30;
  fn(rt_.rdram(), &ctx_, &rt_);
  // The first entry goes through fn, whatever the table holds at pc; later steps follow the table.
  // The limit of 1000 turns a routine that never reaches the sentinel into an exception.
  for (int guard = 0; ctx_.pc != kReturn && guard < 1000; ++guard) rt_.lookupFunction(ctx_.pc)(rt_.rdram(), &ctx_, &rt_);
  if (ctx_.pc != kReturn) throw std::runtime_error("the routine did not return");
  return ctx_.gpr[GPR_V0].d[0];
}

u64 SoftFloatRig::call(GuestFunction fn, u32 pc, u64 a0, u64 a1) {
  ctx_.gpr[GPR_A0].d[0] = a0;
  ctx_.gpr[GPR_A1].d[0] = a1;
  return run(fn, pc);
}

u64 SoftFloatRig::callWithFloat(GuestFunction fn, u32 pc, u32 f12) {
  // Copied as bytes so that the pattern, signalling NaNs included, arrives unchanged.
  std::memcpy(&ctx_.fpr[12], &f12, 4);
  return run(fn, pc);
}
