# Module header and the import descriptors of the hello module: each stub is
# jr ra with the export number in its delay slot, as the loader expects.
        .set noreorder
        .section .iopmod, ""
        .word 0, _start, 0

        .text
        .macro  descriptor name, version
        .word   0x41E00000, 0
        .half   \version, 0
        .ascii  "\name"
        .balign 4
        .endm
        .macro  stub symbol, number
        .globl  \symbol
\symbol:
        jr      $ra
        addiu   $zero, $zero, \number
        .endm

        .balign 4
        descriptor "stdio\0\0\0", 0x0101
        stub    printf, 4
        .word   0, 0

        descriptor "sysclib\0", 0x0101
        stub    strlen, 27
        stub    memcpy, 12
        .word   0, 0
