/* Shared by the guest test programs, which are built twice from the same
   source: as guest programs and natively, and must print the same text. */
#ifndef GUEST_TEST_H
#define GUEST_TEST_H

#ifdef __mips__
#include "velquor_guest.h"
#else
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

#define NOINLINE __attribute__((noinline))

/* Hides a constant from the optimiser so the operation runs at run time. */
static inline long long opaque(long long v) {
  __asm__ volatile("" : "+r"(v));
  return v;
}

#endif
