// GNU binutils as the tests' reference for x86-64 machine code: assemble
// Intel-syntax text into bytes, read bytes back as instruction texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::x64::test {

bool haveAssembler();
bool haveObjdump();
// The .text bytes of `text` (Intel syntax, no prefix); empty when as fails,
// with its messages in `errors`.
std::vector<uint8_t> assemble(const std::string& text, std::string* errors = nullptr);
// One text per instruction objdump reads from `bytes` (Intel syntax), blanks
// folded; "(bad)" stays in the text of an undecodable byte.
std::vector<std::string> disassemble(const std::vector<uint8_t>& bytes);
// The raw byte columns objdump reads, per instruction: their sum is the
// number of bytes it decoded.
std::vector<size_t> instructionSizes(const std::vector<uint8_t>& bytes);

}  // namespace platform::x64::test
