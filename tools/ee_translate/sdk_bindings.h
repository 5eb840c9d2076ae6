// The SDK functions that run as host bodies: for a guest ELF with symbols
// the generator binds each by its symbol name (a stub at that address, no
// translation).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ee_translate {

struct SdkBindingList {
  std::map<std::string, std::string> bodies;  // SDK name -> qualified host body
  std::vector<std::string> headers;           // where the bodies are declared
};

// The list our guest programs use (n32 variadic convention).
const SdkBindingList& guestProgramBindings();

}  // namespace ee_translate
