/* Allocation and random numbers of the guest C library (host bodies). */
#ifndef VELQUOR_STDLIB_H
#define VELQUOR_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RAND_MAX 32767

void* malloc(size_t size);
void free(void* block);
int rand(void);
void srand(unsigned seed);
void exit(int code) __attribute__((noreturn));

static inline int abs(int v) { return v < 0 ? -v : v; }

#ifdef __cplusplus
}
#endif

#endif
