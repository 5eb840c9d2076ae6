# Guest start-up. The loader sets sp, a0 (argc) and a1 (argv); crt0 sets gp,
# clears .bss, calls main and hands its result to exit.
        .set noreorder
        .section .text.crt0, "ax"
        .globl _start
        .type _start, @function
_start:
        lui     $28, %hi(_gp)
        addiu   $28, $28, %lo(_gp)
        lui     $8, %hi(__bss_start)
        addiu   $8, $8, %lo(__bss_start)
        lui     $9, %hi(__bss_end)
        addiu   $9, $9, %lo(__bss_end)
1:      beq     $8, $9, 2f
        nop
        sw      $0, 0($8)
        b       1b
        addiu   $8, $8, 4
2:      jal     main
        nop
        jal     exit
        move    $4, $2
3:      b       3b
        nop
        .size _start, . - _start
