# Guest entries of the SDK file calls the title makes; their bodies run on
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
