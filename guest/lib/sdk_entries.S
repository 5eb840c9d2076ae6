# Guest entries of the SDK functions whose bodies run on the host. The
# generator binds each by its symbol name; should a binding be missing, the
# first word is an undefined opcode, so reaching it fails loudly.
        .set noreorder
        .text
#include "sdk_entry.h"

        SDK_ENTRY printf
        SDK_ENTRY sprintf
        SDK_ENTRY puts
        SDK_ENTRY putchar
        SDK_ENTRY exit
        SDK_ENTRY FlushCache
        SDK_ENTRY scePadInit
        SDK_ENTRY scePadEnd
        SDK_ENTRY scePadReset
        SDK_ENTRY scePadPortOpen
        SDK_ENTRY scePadPortClose
        SDK_ENTRY scePadGetDmaStr
        SDK_ENTRY scePadGetFrameCount
        SDK_ENTRY scePadRead
        SDK_ENTRY scePadGetState
        SDK_ENTRY scePadStateIntToStr
        SDK_ENTRY scePadSetReqState
        SDK_ENTRY scePadGetReqState
        SDK_ENTRY scePadInfoAct
        SDK_ENTRY scePadInfoMode
        SDK_ENTRY scePadSetMainMode
        SDK_ENTRY scePadSetActDirect
        SDK_ENTRY scePadSetActAlign
        SDK_ENTRY scePadGetButtonMask
        SDK_ENTRY scePadSetButtonInfo
        SDK_ENTRY scePadInfoPressMode
        SDK_ENTRY scePadEnterPressMode
        SDK_ENTRY scePadExitPressMode
        SDK_ENTRY scePadGetModVersion
