# Guest entries of the SDK calls the title makes that the shared SDK entry
# list lacks; their bodies run on the host, bound by name (title.bindings).
        .set noreorder
        .text
#include "sdk_entry.h"

        SDK_ENTRY sceGsSetDefLoadImage
        SDK_ENTRY sceGsExecLoadImage
        SDK_ENTRY sceGsSyncPath
        SDK_ENTRY sceGifPkOpenGifTag
        SDK_ENTRY sceGifPkCloseGifTag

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
