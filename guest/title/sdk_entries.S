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
        SDK_ENTRY sceGifPkInit
        SDK_ENTRY sceGifPkReset
        SDK_ENTRY sceGifPkTerminate
        SDK_ENTRY sceGifPkCnt
        SDK_ENTRY sceGifPkEnd
        SDK_ENTRY sceGifPkReserve
        SDK_ENTRY sceGifPkOpenGifTag
        SDK_ENTRY sceGifPkCloseGifTag
        SDK_ENTRY sceGifPkAddGsAD

# title_gif_open_tag(packet, lo, hi): sceGifPkOpenGifTag with lo and hi
# joined into a1's 128 bits through a quadword on the stack.
        .globl title_gif_open_tag
        .type title_gif_open_tag, @function
        .align 3
title_gif_open_tag:
        addiu   $sp, $sp, -32
        sd      $31, 16($sp)
        sd      $5, 0($sp)
        sd      $6, 8($sp)
        jal     sceGifPkOpenGifTag
        lq      $5, 0($sp)
        ld      $31, 16($sp)
        jr      $31
        addiu   $sp, $sp, 32
        .size title_gif_open_tag, . - title_gif_open_tag
