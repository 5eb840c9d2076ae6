# sqrtf with the console's encoding of SQRT.S. The console takes the operand
# from the ft field; the cross assembler's `sqrt.s fd, fs` puts it in fs, so
# the mnemonic (and __builtin_sqrtf) would take the root of the wrong
# register. The guest flags are freestanding: C calls of sqrtf come here.
        .set noreorder
        .text
        .globl sqrtf
        .type sqrtf, @function
        .align 3
sqrtf:
        .word 0x460C0004        # sqrt.s $f0 from ft = $f12 (the argument)
        jr      $31
        nop
        .size sqrtf, . - sqrtf
