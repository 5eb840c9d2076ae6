/*
 * Supplies the tables that tie guest SDK functions to host bodies, either as a built-in list or
 * parsed from text. Both routes produce the same SdkBindingList, which holds bodies by symbol
 * name, bodies by guest address and the headers that declare them. Host bodies are handled purely
 * as strings here, so a misspelt one is not noticed by this code. The parser works on one line at
 * a time and throws at the first malformed entry, so a caller gets either a complete list or none.
 */
#include "tools/ee_translate/sdk_bindings.h"

#include <sstream>
#include <stdexcept>

namespace ee_translate {

// Builds the list on the first call and returns a reference to that same object afterwards, so the
// reference stays valid after the call. C++ makes the initialisation of a local static
// thread-safe.
const SdkBindingList& guestProgramBindings() {
  // The three braced groups fill bodies, addresses and headers in the order SdkBindingList
  // declares them, so the struct's fields and these groups must stay in step. The address group is
  // empty because these programs are bound by symbol name. A body's name need not match its SDK
  // name: sceSifBindRpc maps to ps2_syscalls::SifBindRpc. When adding a body from a new header,
  // add that header to the last group too.
  static const SdkBindingList list{
      {
          {"printf", "ps2_stubs::guestProgramPrintf"},
          {"sprintf", "ps2_stubs::guestProgramSprintf"},
          {"puts", "ps2_stubs::puts"},
          {"putchar", "ps2_stubs::putchar"},
          {"exit", "velquor_guest::exitProgram"},
          {"FlushCache", "velquor_guest::flushCache"},
          // Every SDK call the guest headers declare beyond the support library's own C.
          {"memchr", "ps2_stubs::memchr"},
          {"strncmp", "ps2_stubs::strncmp"},
          {"strncpy", "ps2_stubs::strncpy"},
          {"strcat", "ps2_stubs::strcat"},
          {"strchr", "ps2_stubs::strchr"},
          {"strstr", "ps2_stubs::strstr"},
          {"malloc", "ps2_stubs::malloc"},
          {"free", "ps2_stubs::free"},
          {"rand", "ps2_stubs::rand"},
          {"srand", "ps2_stubs::srand"},
          {"sin", "ps2_stubs::sin"},
          {"cos", "ps2_stubs::cos"},
          {"atan", "ps2_stubs::atan"},
          {"floor", "ps2_stubs::floor"},
          {"fabs", "ps2_stubs::fabs"},
          {"fflush", "ps2_stubs::fflush"},
          {"sceOpen", "ps2_stubs::sceOpen"},
          {"sceClose", "ps2_stubs::sceClose"},
          {"sceLseek", "ps2_stubs::sceLseek"},
          {"sceRead", "ps2_stubs::sceRead"},
          {"sceWrite", "ps2_stubs::sceWrite"},
          {"sceIoctl", "ps2_stubs::sceIoctl"},
          {"sceDmaGetChan", "ps2_stubs::sceDmaGetChan"},
          {"sceDmaReset", "ps2_stubs::sceDmaReset"},
          {"sceDmaSend", "ps2_stubs::sceDmaSend"},
          {"sceDmaSendN", "ps2_stubs::sceDmaSendN"},
          {"sceDmaSync", "ps2_stubs::sceDmaSync"},
          {"sceGsResetGraph", "ps2_stubs::sceGsResetGraph"},
          {"sceGsSetDefDBuff", "ps2_stubs::sceGsSetDefDBuff"},
          {"sceGsSwapDBuff", "ps2_stubs::sceGsSwapDBuff"},
          {"sceGsSyncV", "ps2_stubs::sceGsSyncV"},
          {"sceGszbufaddr", "ps2_stubs::sceGszbufaddr"},
          {"sceGifPkInit", "ps2_stubs::sceGifPkInit"},
          {"sceGifPkReset", "ps2_stubs::sceGifPkReset"},
          {"sceGifPkTerminate", "ps2_stubs::sceGifPkTerminate"},
          {"sceGifPkCnt", "ps2_stubs::sceGifPkCnt"},
          {"sceGifPkEnd", "ps2_stubs::sceGifPkEnd"},
          {"sceGifPkReserve", "ps2_stubs::sceGifPkReserve"},
          {"sceGifPkAddGsAD", "ps2_stubs::sceGifPkAddGsAD"},
          {"sceVu0UnitMatrix", "ps2_stubs::sceVu0UnitMatrix"},
          {"sceVu0ApplyMatrix", "ps2_stubs::sceVu0ApplyMatrix"},
          {"sceVu0MulMatrix", "ps2_stubs::sceVu0MulMatrix"},
          {"sceVu0OuterProduct", "ps2_stubs::sceVu0OuterProduct"},
          {"sceVu0FTOI0Vector", "ps2_stubs::sceVu0FTOI0Vector"},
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
          {"sceSifInitRpc", "ps2_syscalls::SifInitRpc"},
          {"sceSifBindRpc", "ps2_syscalls::SifBindRpc"},
          {"sceSifCallRpc", "ps2_syscalls::SifCallRpc"},
          {"sceSifCheckStatRpc", "ps2_syscalls::SifCheckStatRpc"},
          {"sifRegisterRpcEntry", "ps2_syscalls::SifRegisterRpc"},
          {"sceSifRemoveRpc", "ps2_syscalls::SifRemoveRpc"},
          {"sceSifSetRpcQueue", "ps2_syscalls::SifSetRpcQueue"},
          {"sceSifRemoveRpcQueue", "ps2_syscalls::SifRemoveRpcQueue"},
          {"sceSifInitCmd", "ps2_stubs::sceSifInitCmd"},
          {"sceSifExitCmd", "ps2_stubs::sceSifExitCmd"},
          {"sceSifAddCmdHandler", "ps2_stubs::sceSifAddCmdHandler"},
          {"sceSifRemoveCmdHandler", "ps2_stubs::sceSifRemoveCmdHandler"},
          {"sceSifSendCmd", "ps2_stubs::sceSifSendCmd"},
          {"sceSifGetOtherData", "ps2_stubs::sceSifGetOtherData"},
          {"sceSifLoadElf", "ps2_stubs::sceSifLoadElf"},
          {"sceSifAllocIopHeap", "ps2_stubs::sceSifAllocIopHeap"},
          {"sceSifFreeIopHeap", "ps2_stubs::sceSifFreeIopHeap"},
          {"sceSifLoadModule", "ps2_stubs::sceSifLoadModule"},
          {"sceSdRemoteInit", "ps2_stubs::sceSdRemoteInit"},
          {"sceSdRemote", "ps2_stubs::sceSdRemote"},
          {"scePadInfoPressMode", "ps2_stubs::scePadInfoPressMode"},
          {"scePadEnterPressMode", "ps2_stubs::scePadEnterPressMode"},
          {"scePadExitPressMode", "ps2_stubs::scePadExitPressMode"},
          {"scePadGetModVersion", "ps2_stubs::scePadGetModVersion"},
          {"sceMcInit", "ps2_stubs::sceMcInit"},
          {"sceMcGetInfo", "ps2_stubs::sceMcGetInfo"},
          {"sceMcOpen", "ps2_stubs::sceMcOpen"},
          {"sceMcClose", "ps2_stubs::sceMcClose"},
          {"sceMcSeek", "ps2_stubs::sceMcSeek"},
          {"sceMcRead", "ps2_stubs::sceMcRead"},
          {"sceMcWrite", "ps2_stubs::sceMcWrite"},
          {"sceMcFlush", "ps2_stubs::sceMcFlush"},
          {"sceMcMkdir", "ps2_stubs::sceMcMkdir"},
          {"sceMcChdir", "ps2_stubs::sceMcChdir"},
          {"sceMcGetDir", "ps2_stubs::sceMcGetDir"},
          {"sceMcSetFileInfo", "ps2_stubs::sceMcSetFileInfo"},
          {"sceMcDelete", "ps2_stubs::sceMcDelete"},
          {"sceMcFormat", "ps2_stubs::sceMcFormat"},
          {"sceMcUnformat", "ps2_stubs::sceMcUnformat"},
          {"sceMcGetEntSpace", "ps2_stubs::sceMcGetEntSpace"},
          {"sceMcRename", "ps2_stubs::sceMcRename"},
          {"sceMcSync", "ps2_stubs::sceMcSync"},
          {"sceCdInit", "ps2_stubs::sceCdInit"},
          {"sceCdMmode", "ps2_stubs::sceCdMmode"},
          {"sceCdSearchFile", "ps2_stubs::sceCdSearchFile"},
          {"sceCdRead", "ps2_stubs::sceCdRead"},
          {"sceCdGetError", "ps2_stubs::sceCdGetError"},
          {"sceCdStatus", "ps2_stubs::sceCdStatus"},
          {"sceCdStInit", "ps2_stubs::sceCdStInit"},
          {"sceCdStStart", "ps2_stubs::sceCdStStart"},
          {"sceCdStSeek", "ps2_stubs::sceCdStSeek"},
          {"sceCdStStop", "ps2_stubs::sceCdStStop"},
          {"sceCdStRead", "ps2_stubs::sceCdStRead"},
          {"sceCdStPause", "ps2_stubs::sceCdStPause"},
          {"sceCdStResume", "ps2_stubs::sceCdStResume"},
          {"sceCdStStat", "ps2_stubs::sceCdStStat"},
          {"sceMpegDemuxPssRing", "ps2_stubs::sceMpegDemuxPssRing"},
          {"sceMpegDemuxPss", "ps2_stubs::sceMpegDemuxPss"},
          {"sceMpegAddStrCallback", "ps2_stubs::sceMpegAddStrCallback"},
          {"sceMpegInit", "ps2_stubs::sceMpegInit"},
          {"sceMpegCreate", "ps2_stubs::sceMpegCreate"},
          {"sceMpegDelete", "ps2_stubs::sceMpegDelete"},
          {"sceMpegAddBs", "ps2_stubs::sceMpegAddBs"},
          {"sceMpegGetPicture", "ps2_stubs::sceMpegGetPicture"},
          {"sceMpegSetDecodeMode", "ps2_stubs::sceMpegSetDecodeMode"},
          {"sceMpegGetDecodeMode", "ps2_stubs::sceMpegGetDecodeMode"},
          {"sceMpegIsEnd", "ps2_stubs::sceMpegIsEnd"},
          {"sceMpegIsRefBuffEmpty", "ps2_stubs::sceMpegIsRefBuffEmpty"},
          {"sceMpegReset", "ps2_stubs::sceMpegReset"},
          {"sceMpegClearRefBuff", "ps2_stubs::sceMpegClearRefBuff"},
          {"sceMpegAddCallback", "ps2_stubs::sceMpegAddCallback"},
          {"sceMpegSetImageBuff", "ps2_stubs::sceMpegSetImageBuff"},
          {"sceMpegDispWidth", "ps2_stubs::sceMpegDispWidth"},
          {"sceMpegDispHeight", "ps2_stubs::sceMpegDispHeight"},
      },
      {},
      {"stubs/guest_printf.h", "tools/guest_runner.h", "stubs/libc.h", "stubs/fileio.h", "stubs/libdma.h",
       "stubs/libgraph.h", "stubs/gif_packet.h", "stubs/libvu0.h", "input/libpad.h", "stubs/libmc.h", "stubs/libcdvd.h",
       "stubs/libmpeg.h", "stubs/module_loading.h", "sif/sif_rpc.h", "sif/sif_command.h", "sif/libsd_remote.h"},
  };
  return list;
}

// Splits each line into whitespace-separated words; the first decides what the line is and the
// rest are its arguments. Empty text gives an empty list, and a carriage return before the newline
// counts as whitespace, so it does not end up in a name.
SdkBindingList parseBindingList(const std::string& text) {
  SdkBindingList list;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the number in an error matches what a text editor
    // shows, starting at 1.
    ++number;
    // Cutting happens before the line is split, so a '#' ends the line even in the middle of a
    // word: "a#b" is read as "a".
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string body, item;
    // Reached with no word on blank lines and on lines that held only a comment.
    if (!(words >> body)) continue;
    // This word is reserved in first position, so it can't serve as the name of a host body.
    if (body == "include") {
      if (!(words >> item)) throw std::runtime_error("bindings line " + std::to_string(number) + ": include needs a header");
      // Headers keep the order of the text, and a repeated one is stored again.
      list.headers.push_back(item);
      continue;
    }
    // Records whether the body received at least one target, which is checked after the loop.
    bool any = false;
    while (words >> item) {
      any = true;
      // The prefix alone separates addresses from names. Without it, "1198D8" would be stored as a
      // symbol name.
      if (item.rfind("0x", 0) == 0 || item.rfind("0X", 0) == 0) {
        // Receives how many characters stoul consumed, prefix included: 8 for "0x1198D8", but only
        // 4 for "0x12zz".
        size_t used = 0;
        unsigned long v = 0;
        try {
          v = std::stoul(item, &used, 16);
        } catch (const std::exception&) {
          // stoul throws when it finds no digits or the value does not fit. An item here has at
          // least two characters, so a count of 0 can't equal its size and the check below reports
          // it with the line number.
          used = 0;
        }
        // Rejects three things: characters left over after the number, values beyond 32 bits, and
        // addresses that are not a multiple of 4, the size of an R5900 instruction. For example,
        // 0x1002 & 3 is 2, so it is refused. A bare "0x" fails as well, because only its "0" is
        // consumed.
        if (used != item.size() || v > 0xFFFFFFFFul || (v & 3) != 0)
          throw std::runtime_error("bindings line " + std::to_string(number) + ": bad address " + item);
        // The range check above makes this narrowing lossless. If an address appears again, the
        // later body replaces the earlier one.
        list.addresses[static_cast<uint32_t>(v)] = body;
      } else {
        // Names are taken as written, without a check that such a symbol exists, and here too the
        // last binding wins.
        list.bodies[item] = body;
      }
    }
    // Without this error, a body whose targets were forgotten would vanish from the result
    // unnoticed.
    if (!any) throw std::runtime_error("bindings line " + std::to_string(number) + ": " + body + " binds nothing");
  }
  return list;
}

}  // namespace ee_translate
