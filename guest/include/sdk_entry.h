/* Assembler macro for guest entries of SDK functions whose bodies run on
   the host: the generator binds each by name, and should a binding be
   missing, the first word is an undefined opcode, so reaching it fails
   loudly. Include from .S files after `.set noreorder` and `.text`. */
#ifndef VELQUOR_SDK_ENTRY_H
#define VELQUOR_SDK_ENTRY_H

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

#endif
