// The slow-path thunk of generated memory accesses (see slow_call.h).
//
// The call site skips the red zone, reserves the result words and pushes
// the arguments: at entry 8(%rsp) is a SlowFrame whose first word is the
// entry `void(SlowFrame*)`. Every register the C++ ABI lets the entry
// change (rax, rcx, rdx, rsi, rdi, r8-r11, xmm0-15) is kept here and put
// back: only the flags are lost. On hosts with AVX the whole ymm0-15 are
// kept (velquor_slow_path_ymm, set at start-up): generated code built for
// such hosts may hold values in their upper halves, which the entry's
// library calls clear. Upper halves that were all zero are left in the
// clean state.

#if defined(__x86_64__)

#define SAVED_XMM 0
#define SAVED_GPR 512
#define SAVED_SIZE 592

  .text
  .globl velquor_slow_path_thunk
  .hidden velquor_slow_path_thunk
  .type velquor_slow_path_thunk, @function
  .p2align 4
velquor_slow_path_thunk:
  .cfi_startproc
  // The caller's stack pointer is 8 + 80 (the frame) + 128 (the red zone)
  // above ours: unwinders see its frame as it was before the call site.
  .cfi_def_cfa_offset 216
  .cfi_offset 16, -216
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_offset %rbp, -224
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  // Generated code keeps no alignment promise at an inline call.
  andq $-16, %rsp
  subq $SAVED_SIZE, %rsp
  cmpb $0, velquor_slow_path_ymm(%rip)
  jne 1f
  movaps %xmm0, SAVED_XMM+0(%rsp)
  movaps %xmm1, SAVED_XMM+16(%rsp)
  movaps %xmm2, SAVED_XMM+32(%rsp)
  movaps %xmm3, SAVED_XMM+48(%rsp)
  movaps %xmm4, SAVED_XMM+64(%rsp)
  movaps %xmm5, SAVED_XMM+80(%rsp)
  movaps %xmm6, SAVED_XMM+96(%rsp)
  movaps %xmm7, SAVED_XMM+112(%rsp)
  movaps %xmm8, SAVED_XMM+128(%rsp)
  movaps %xmm9, SAVED_XMM+144(%rsp)
  movaps %xmm10, SAVED_XMM+160(%rsp)
  movaps %xmm11, SAVED_XMM+176(%rsp)
  movaps %xmm12, SAVED_XMM+192(%rsp)
  movaps %xmm13, SAVED_XMM+208(%rsp)
  movaps %xmm14, SAVED_XMM+224(%rsp)
  movaps %xmm15, SAVED_XMM+240(%rsp)
  jmp 2f
1:
  vmovdqu %ymm0, SAVED_XMM+0(%rsp)
  vmovdqu %ymm1, SAVED_XMM+32(%rsp)
  vmovdqu %ymm2, SAVED_XMM+64(%rsp)
  vmovdqu %ymm3, SAVED_XMM+96(%rsp)
  vmovdqu %ymm4, SAVED_XMM+128(%rsp)
  vmovdqu %ymm5, SAVED_XMM+160(%rsp)
  vmovdqu %ymm6, SAVED_XMM+192(%rsp)
  vmovdqu %ymm7, SAVED_XMM+224(%rsp)
  vmovdqu %ymm8, SAVED_XMM+256(%rsp)
  vmovdqu %ymm9, SAVED_XMM+288(%rsp)
  vmovdqu %ymm10, SAVED_XMM+320(%rsp)
  vmovdqu %ymm11, SAVED_XMM+352(%rsp)
  vmovdqu %ymm12, SAVED_XMM+384(%rsp)
  vmovdqu %ymm13, SAVED_XMM+416(%rsp)
  vmovdqu %ymm14, SAVED_XMM+448(%rsp)
  vmovdqu %ymm15, SAVED_XMM+480(%rsp)
2:
  movq %rax, SAVED_GPR+0(%rsp)
  movq %rcx, SAVED_GPR+8(%rsp)
  movq %rdx, SAVED_GPR+16(%rsp)
  movq %rsi, SAVED_GPR+24(%rsp)
  movq %rdi, SAVED_GPR+32(%rsp)
  movq %r8, SAVED_GPR+40(%rsp)
  movq %r9, SAVED_GPR+48(%rsp)
  movq %r10, SAVED_GPR+56(%rsp)
  movq %r11, SAVED_GPR+64(%rsp)
  leaq 16(%rbp), %rdi
  call *(%rdi)
  cmpb $0, velquor_slow_path_ymm(%rip)
  jne 3f
  movaps SAVED_XMM+0(%rsp), %xmm0
  movaps SAVED_XMM+16(%rsp), %xmm1
  movaps SAVED_XMM+32(%rsp), %xmm2
  movaps SAVED_XMM+48(%rsp), %xmm3
  movaps SAVED_XMM+64(%rsp), %xmm4
  movaps SAVED_XMM+80(%rsp), %xmm5
  movaps SAVED_XMM+96(%rsp), %xmm6
  movaps SAVED_XMM+112(%rsp), %xmm7
  movaps SAVED_XMM+128(%rsp), %xmm8
  movaps SAVED_XMM+144(%rsp), %xmm9
  movaps SAVED_XMM+160(%rsp), %xmm10
  movaps SAVED_XMM+176(%rsp), %xmm11
  movaps SAVED_XMM+192(%rsp), %xmm12
  movaps SAVED_XMM+208(%rsp), %xmm13
  movaps SAVED_XMM+224(%rsp), %xmm14
  movaps SAVED_XMM+240(%rsp), %xmm15
  jmp 4f
3:
  // Generated code keeps 128-bit values, so the upper halves are usually
  // zero: then they come back by vzeroupper and 128-bit loads, which leave
  // the upper state clean; 256-bit loads would leave it dirty, and legacy
  // SSE code in the runtime would pay a transition on some hosts.
  vmovdqu SAVED_XMM+16(%rsp), %xmm0
  .irp k,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
  vpor SAVED_XMM+32*\k+16(%rsp), %xmm0, %xmm0
  .endr
  vptest %xmm0, %xmm0
  jnz 5f
  vzeroupper
  .irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
  vmovdqa SAVED_XMM+32*\k(%rsp), %xmm\k
  .endr
  jmp 4f
5:
  vmovdqu SAVED_XMM+0(%rsp), %ymm0
  vmovdqu SAVED_XMM+32(%rsp), %ymm1
  vmovdqu SAVED_XMM+64(%rsp), %ymm2
  vmovdqu SAVED_XMM+96(%rsp), %ymm3
  vmovdqu SAVED_XMM+128(%rsp), %ymm4
  vmovdqu SAVED_XMM+160(%rsp), %ymm5
  vmovdqu SAVED_XMM+192(%rsp), %ymm6
  vmovdqu SAVED_XMM+224(%rsp), %ymm7
  vmovdqu SAVED_XMM+256(%rsp), %ymm8
  vmovdqu SAVED_XMM+288(%rsp), %ymm9
  vmovdqu SAVED_XMM+320(%rsp), %ymm10
  vmovdqu SAVED_XMM+352(%rsp), %ymm11
  vmovdqu SAVED_XMM+384(%rsp), %ymm12
  vmovdqu SAVED_XMM+416(%rsp), %ymm13
  vmovdqu SAVED_XMM+448(%rsp), %ymm14
  vmovdqu SAVED_XMM+480(%rsp), %ymm15
4:
  movq SAVED_GPR+0(%rsp), %rax
  movq SAVED_GPR+8(%rsp), %rcx
  movq SAVED_GPR+16(%rsp), %rdx
  movq SAVED_GPR+24(%rsp), %rsi
  movq SAVED_GPR+32(%rsp), %rdi
  movq SAVED_GPR+40(%rsp), %r8
  movq SAVED_GPR+48(%rsp), %r9
  movq SAVED_GPR+56(%rsp), %r10
  movq SAVED_GPR+64(%rsp), %r11
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 216
  .cfi_restore %rbp
  ret
  .cfi_endproc
  .size velquor_slow_path_thunk, .-velquor_slow_path_thunk
#endif

  .section .note.GNU-stack, "", %progbits
