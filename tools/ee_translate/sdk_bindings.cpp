#include "tools/ee_translate/sdk_bindings.h"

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
      },
      {"stubs/guest_printf.h", "tools/guest_runner.h"},
  };
  return list;
}

}  // namespace ee_translate
