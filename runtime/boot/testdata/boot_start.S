# Entry of the boot fixtures: set gp and sp, call boot_main, spin.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $gp, %hi(_gp)
    addiu $gp, $gp, %lo(_gp)
    lui   $sp, 0x01F0
    jal   boot_main
    nop
1:  b     1b
    nop
