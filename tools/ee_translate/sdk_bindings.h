// The SDK functions that run as host bodies: for a guest ELF with symbols
// the generator binds each by its symbol name (a stub at that address, no
// translation).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ee_translate {

struct SdkBindingList {
  std::map<std::string, std::string> bodies;  // SDK name -> qualified host body
  std::map<uint32_t, std::string> addresses;  // guest entry -> qualified host body
  std::vector<std::string> headers;           // where the bodies are declared
};

// Reads a binding list file. Lines: "include HEADER", or a host body
// followed by guest addresses (0x...) and/or SDK symbol names; '#' starts a
// comment. Throws std::runtime_error naming the line of a malformed entry.
SdkBindingList parseBindingList(const std::string& text);

// The list our guest programs use (n32 variadic convention).
const SdkBindingList& guestProgramBindings();

}  // namespace ee_translate
