# sceSifRegisterRpc reads cfunc, cbuf and the queue from the stack words at
# sp+16..24, where the SDK's own callers put them; C code built here passes
# the fifth to seventh arguments in registers, so this entry spills them
# into such a frame before the host body runs.
        .set noreorder
        .text
        .globl sceSifRegisterRpc
        .type sceSifRegisterRpc, @function
        .align 3
sceSifRegisterRpc:
        addiu   $29, $29, -48
        sw      $8, 16($29)
        sw      $9, 20($29)
        sw      $10, 24($29)
        sd      $31, 40($29)
        jal     sifRegisterRpcEntry
        nop
        ld      $31, 40($29)
        jr      $31
        addiu   $29, $29, 48
        .size sceSifRegisterRpc, . - sceSifRegisterRpc
