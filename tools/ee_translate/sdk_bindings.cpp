#include "tools/ee_translate/sdk_bindings.h"

#include <sstream>
#include <stdexcept>

namespace ee_translate {

const SdkBindingList& guestProgramBindings() {
  static const SdkBindingList list{
      {
          {"printf", "ps2_stubs::guestProgramPrintf"},
          {"sprintf", "ps2_stubs::guestProgramSprintf"},
          {"puts", "ps2_stubs::puts"},
          {"putchar", "ps2_stubs::putchar"},
          {"exit", "velquor_guest::exitProgram"},
          {"FlushCache", "velquor_guest::flushCache"},
          {"scePadInit", "ps2_stubs::scePadInit"},
          {"scePadEnd", "ps2_stubs::scePadInit"},
          {"scePadReset", "ps2_stubs::scePadInit"},
          {"scePadPortOpen", "ps2_stubs::scePadPortOpen"},
          {"scePadPortClose", "ps2_stubs::scePadPortClose"},
          {"scePadGetDmaStr", "ps2_stubs::scePadGetDmaStr"},
          {"scePadGetFrameCount", "ps2_stubs::scePadGetFrameCount"},
          {"scePadRead", "ps2_stubs::scePadRead"},
          {"scePadGetState", "ps2_stubs::scePadGetState"},
          {"scePadStateIntToStr", "ps2_stubs::scePadStateIntToStr"},
          {"scePadSetReqState", "ps2_stubs::scePadSetReqState"},
          {"scePadGetReqState", "ps2_stubs::scePadGetReqState"},
          {"scePadInfoAct", "ps2_stubs::scePadInfoAct"},
          {"scePadInfoMode", "ps2_stubs::scePadInfoMode"},
          {"scePadSetMainMode", "ps2_stubs::scePadSetMainMode"},
          {"scePadSetActDirect", "ps2_stubs::scePadSetActDirect"},
          {"scePadSetActAlign", "ps2_stubs::scePadSetActAlign"},
          {"scePadGetButtonMask", "ps2_stubs::scePadGetButtonMask"},
          {"scePadSetButtonInfo", "ps2_stubs::scePadSetButtonInfo"},
          {"scePadInfoPressMode", "ps2_stubs::scePadInfoPressMode"},
          {"scePadEnterPressMode", "ps2_stubs::scePadEnterPressMode"},
          {"scePadExitPressMode", "ps2_stubs::scePadExitPressMode"},
          {"scePadGetModVersion", "ps2_stubs::scePadGetModVersion"},
      },
      {},
      {"stubs/guest_printf.h", "tools/guest_runner.h", "input/libpad.h"},
  };
  return list;
}

SdkBindingList parseBindingList(const std::string& text) {
  SdkBindingList list;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string body, item;
    if (!(words >> body)) continue;
    if (body == "include") {
      if (!(words >> item)) throw std::runtime_error("bindings line " + std::to_string(number) + ": include needs a header");
      list.headers.push_back(item);
      continue;
    }
    bool any = false;
    while (words >> item) {
      any = true;
      if (item.rfind("0x", 0) == 0 || item.rfind("0X", 0) == 0) {
        size_t used = 0;
        unsigned long v = 0;
        try {
          v = std::stoul(item, &used, 16);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != item.size() || v > 0xFFFFFFFFul || (v & 3) != 0)
          throw std::runtime_error("bindings line " + std::to_string(number) + ": bad address " + item);
        list.addresses[static_cast<uint32_t>(v)] = body;
      } else {
        list.bodies[item] = body;
      }
    }
    if (!any) throw std::runtime_error("bindings line " + std::to_string(number) + ": " + body + " binds nothing");
  }
  return list;
}

}  // namespace ee_translate
