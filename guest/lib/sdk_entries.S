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

        # C library, file I/O, libdma, libgraph, GIF packet builder, libvu0
        SDK_ENTRY memchr
        SDK_ENTRY strncmp
        SDK_ENTRY strncpy
        SDK_ENTRY strcat
        SDK_ENTRY strchr
        SDK_ENTRY strstr
        SDK_ENTRY malloc
        SDK_ENTRY free
        SDK_ENTRY rand
        SDK_ENTRY srand
        SDK_ENTRY sin
        SDK_ENTRY cos
        SDK_ENTRY atan
        SDK_ENTRY floor
        SDK_ENTRY fabs
        SDK_ENTRY fflush
        SDK_ENTRY sceOpen
        SDK_ENTRY sceClose
        SDK_ENTRY sceLseek
        SDK_ENTRY sceRead
        SDK_ENTRY sceWrite
        SDK_ENTRY sceIoctl
        SDK_ENTRY sceDmaGetChan
        SDK_ENTRY sceDmaReset
        SDK_ENTRY sceDmaSend
        SDK_ENTRY sceDmaSendN
        SDK_ENTRY sceDmaSync
        SDK_ENTRY sceGsResetGraph
        SDK_ENTRY sceGsSetDefDBuff
        SDK_ENTRY sceGsSwapDBuff
        SDK_ENTRY sceGsSyncV
        SDK_ENTRY sceGszbufaddr
        SDK_ENTRY sceGifPkInit
        SDK_ENTRY sceGifPkReset
        SDK_ENTRY sceGifPkTerminate
        SDK_ENTRY sceGifPkCnt
        SDK_ENTRY sceGifPkEnd
        SDK_ENTRY sceGifPkReserve
        SDK_ENTRY sceGifPkAddGsAD
        SDK_ENTRY sceVu0UnitMatrix
        SDK_ENTRY sceVu0ApplyMatrix
        SDK_ENTRY sceVu0MulMatrix
        SDK_ENTRY sceVu0OuterProduct
        SDK_ENTRY sceVu0FTOI0Vector

        # libpad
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

        # Memory cards
        SDK_ENTRY sceMcInit
        SDK_ENTRY sceMcGetInfo
        SDK_ENTRY sceMcOpen
        SDK_ENTRY sceMcClose
        SDK_ENTRY sceMcSeek
        SDK_ENTRY sceMcRead
        SDK_ENTRY sceMcWrite
        SDK_ENTRY sceMcFlush
        SDK_ENTRY sceMcMkdir
        SDK_ENTRY sceMcChdir
        SDK_ENTRY sceMcGetDir
        SDK_ENTRY sceMcSetFileInfo
        SDK_ENTRY sceMcDelete
        SDK_ENTRY sceMcFormat
        SDK_ENTRY sceMcUnformat
        SDK_ENTRY sceMcGetEntSpace
        SDK_ENTRY sceMcRename
        SDK_ENTRY sceMcSync

        # Disc
        SDK_ENTRY sceCdInit
        SDK_ENTRY sceCdMmode
        SDK_ENTRY sceCdSearchFile
        SDK_ENTRY sceCdRead
        SDK_ENTRY sceCdGetError
        SDK_ENTRY sceCdStatus

        # SIF RPC, SIF commands and module loads, libsd
        SDK_ENTRY sceSifInitRpc
        SDK_ENTRY sceSifBindRpc
        SDK_ENTRY sceSifCallRpc
        SDK_ENTRY sceSifCheckStatRpc
        SDK_ENTRY sifRegisterRpcEntry
        SDK_ENTRY sceSifRemoveRpc
        SDK_ENTRY sceSifSetRpcQueue
        SDK_ENTRY sceSifRemoveRpcQueue
        SDK_ENTRY sceSifInitCmd
        SDK_ENTRY sceSifExitCmd
        SDK_ENTRY sceSifAddCmdHandler
        SDK_ENTRY sceSifRemoveCmdHandler
        SDK_ENTRY sceSifSendCmd
        SDK_ENTRY sceSifGetOtherData
        SDK_ENTRY sceSifAllocIopHeap
        SDK_ENTRY sceSifFreeIopHeap
        SDK_ENTRY sceSifLoadModule
        SDK_ENTRY sceSdRemoteInit
        SDK_ENTRY sceSdRemote
