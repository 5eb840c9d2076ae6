# Guest entries of the SDK calls the title makes (file I/O, graphics
# library, libdma); their bodies run on
# the host, bound by name (title.bindings). An unbound entry fails loudly.
        .set noreorder
        .text
        .macro SDK_ENTRY name
        .globl \name
        .type \name, @function
        .align 3
\name:
        .word 0x4C000000
        jr      $31
        nop
        .size \name, . - \name
        .endm

        SDK_ENTRY sceOpen
        SDK_ENTRY sceClose
        SDK_ENTRY sceRead
        SDK_ENTRY sceLseek
        SDK_ENTRY sceGsResetGraph
        SDK_ENTRY sceGsSetDefDBuff
        SDK_ENTRY sceGsSwapDBuff
        SDK_ENTRY sceGsSetDefLoadImage
        SDK_ENTRY sceGsExecLoadImage
        SDK_ENTRY sceGsSyncPath
        SDK_ENTRY sceDmaReset
        SDK_ENTRY sceDmaGetChan
        SDK_ENTRY sceDmaSend
        SDK_ENTRY sceDmaSync
