// The door between the host and translated code as objdump reads it, and a
// region too small for the stubs, which never runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/x64/x64_binutils_test_support.h"
#include "vu/jit/vu_jit.h"
#include "vu/vu_test_rig.h"

namespace halx::vu::jit {
namespace {

using Bytes = std::vector<uint8_t>;

// The door between the host and translated code, as objdump reads it: the
// entry saves every register the Windows x64 convention keeps (and xmm6),
// maps the four arguments to rsi, rdi, r14 and rbp and jumps through the
// block table; the exit stores the cycle and restores in reverse order;
// the transfer's sync stubs keep rax and xmm0 and the stack aligned, and
// the leaving one exits with the pc in edx when the unit faulted.
TEST(VuJitStubs, DisassembleAsTheirContract) {
  if (!platform::x64::test::haveObjdump()) GTEST_SKIP() << "objdump not available";
  VectorUnit unit(1);
  VuJitCode code;
  ASSERT_TRUE(initializeCode(code, unit, 0));
  const UnitOffsets off(code, unit);
  auto at = [](const char* base, i32 disp) {
    char t[48];
    std::snprintf(t, sizeof(t), "[%s+0x%x]", base, static_cast<unsigned>(disp));
    return std::string(t);
  };
  auto codeField = [&](const void* field) {
    return at("rbp", static_cast<i32>(static_cast<const u8*>(field) - reinterpret_cast<const u8*>(&code)));
  };
  // The stub's call of its helper, near or through rax (region far away).
  const void* sync = reinterpret_cast<const void*>(&syncXgkick);
  const bool near = VuCodeEmitter::reachable(code.xgkickSyncStub, sync);
  const uintptr_t target = reinterpret_cast<uintptr_t>(sync) - (near ? reinterpret_cast<uintptr_t>(code.region.data()) : 0);
  char callText[40];
  std::snprintf(callText, sizeof(callText), near ? "call 0x%llx" : "movabs rax,0x%llx",
                static_cast<unsigned long long>(target));
  std::vector<std::string> syncCall = {callText};
  if (!near) syncCall.push_back("call rax");
  std::vector<std::string> expected = {
      "mov QWORD PTR " + at("rsi", off.cycle) + ",r13", "mov QWORD PTR " + at("rsi", off.exitCycle) + ",r13",
      "vmovups xmm6,XMMWORD PTR [rsp+0x48]", "add rsp,0x58", "pop r15", "pop r14", "pop r13", "pop r12",
      "pop rsi", "pop rdi", "pop rbp", "pop rbx", "ret",
      // Missing block: code 1 through the exit.
      "mov eax,0x1", "jmp 0x0",
      // XGKICK sync, then the form that leaves on a fault.
      "add rsp,0xffffffffffffffb8", "vmovups XMMWORD PTR [rsp+0x20],xmm0", "mov QWORD PTR [rsp+0x30],rax",
      "mov rcx,rsi", "mov r8,r13", "CALL", "vmovups xmm0,XMMWORD PTR [rsp+0x20]", "mov rax,QWORD PTR [rsp+0x30]",
      "add rsp,0x48", "ret",
      "add rsp,0xffffffffffffffb8", "vmovups XMMWORD PTR [rsp+0x20],xmm0", "mov QWORD PTR [rsp+0x30],rax",
      "mov QWORD PTR [rsp+0x38],rdx", "mov rcx,rsi", "mov r8,r13", "CALL",
      "cmp BYTE PTR " + at("rsi", offsetIn(&unit, unit.faulted)) + ",0x0", "jne fault",
      "vmovups xmm0,XMMWORD PTR [rsp+0x20]", "mov rax,QWORD PTR [rsp+0x30]", "add rsp,0x48", "ret",
      "mov rdx,QWORD PTR [rsp+0x38]", "mov DWORD PTR " + at("rsi", off.pc) + ",edx", "add rsp,0x50",
      "mov eax,0x3", "jmp 0x0",
      // Entry.
      "push rbx", "push rbp", "push rdi", "push rsi", "push r12", "push r13", "push r14", "push r15",
      "add rsp,0xffffffffffffffa8", "vmovups XMMWORD PTR [rsp+0x48],xmm6", "mov rsi,rcx", "mov rdi,rdx",
      "mov r14,r8", "mov rbp,r9", "vmovups xmm6,XMMWORD PTR " + codeField(&code.constants[kExpMask]),
      "lea rbx," + at("rsi", off.vf), "mov r12d,DWORD PTR " + codeField(&code.dataMask),
      "mov r13,QWORD PTR " + at("rsi", off.cycle), "mov eax,DWORD PTR " + at("rsi", off.pc), "shr eax,0x3",
      "and eax,DWORD PTR " + codeField(&code.blockMask), "mov rcx,QWORD PTR " + codeField(&code.currentTable),
      "jmp QWORD PTR [rcx+rax*8]"};
  for (auto callAt = expected.begin(); (callAt = std::find(expected.begin(), expected.end(), "CALL")) != expected.end();)
    expected.insert(expected.erase(callAt), syncCall.begin(), syncCall.end());
  const Bytes stubs(code.region.data(), code.region.data() + code.stubsEnd);
  std::vector<std::string> got = platform::x64::test::disassemble(stubs);
  for (std::string& line : got)
    if (line.rfind("jne 0x", 0) == 0) line = "jne fault";  // the only branch: to the leave just below
  EXPECT_EQ(got, expected);
  EXPECT_EQ(code.exitStub, code.region.data());
}

// A region smaller than its stubs holds nothing that may run: the unit
// interprets, with the interpreter's results.
TEST(VuJitStubs, ARegionTooSmallForTheStubsTranslatesNothing) {
  VuRig rig(1);
  rig.load("nop | iaddiu vi1, vi0, 5\n nop | iaddiu vi2, vi1, 2 [e]\n nop\n");
  rig.vu.jit().capacityOverride = 0x40;
  rig.start();
  EXPECT_EQ(rig.vu.vi[2], 7);
  const VuJitCode* code = rig.vu.jit().code();
  EXPECT_TRUE(code == nullptr || code->blocksCompiled == 0);
}

}  // namespace
}  // namespace halx::vu::jit
