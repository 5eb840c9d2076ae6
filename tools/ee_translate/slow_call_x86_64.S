// The slow-path thunk of generated memory accesses (see slow_call.h).
//
// The call site skips the red zone, reserves the result words and pushes
// the arguments: at entry 8(%rsp) is a SlowFrame whose first word is the
// entry `void(SlowFrame*)`. Every register the C++ ABI lets the entry
// change (rax, rcx, rdx, rsi, rdi, r8-r11, xmm0-15) is kept here and put
// back: only the flags are lost.

#if defined(__x86_64__)
#if defined(__AVX__)
#error "the thunk keeps xmm0-15 only; live ymm/zmm upper halves would be lost"
#endif

#define SAVED_XMM 0
#define SAVED_GPR 256
#define SAVED_SIZE 336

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
