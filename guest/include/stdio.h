/* Formatted output of the guest C library (host bodies). */
#ifndef VELQUOR_STDIO_H
#define VELQUOR_STDIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelquorGuestFile FILE;

int printf(const char* format, ...);
int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int putchar(int c);
/* 0 flushes every host output stream. */
int fflush(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
