# Guest entries of the SDK functions whose bodies run on the host. The
# generator binds each by its symbol name; should a binding be missing, the
# first word is an undefined opcode, so reaching it fails loudly.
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

        SDK_ENTRY printf
        SDK_ENTRY sprintf
        SDK_ENTRY puts
        SDK_ENTRY putchar
        SDK_ENTRY exit
        SDK_ENTRY FlushCache
