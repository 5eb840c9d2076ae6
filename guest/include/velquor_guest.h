/* Guest support library: the SDK functions a guest program may call. Their
   bodies are host functions bound by name when the program is translated. */
#ifndef VELQUOR_GUEST_H
#define VELQUOR_GUEST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char* format, ...);
int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int putchar(int c);
void exit(int code) __attribute__((noreturn));
/* Flushes the instruction cache; activates an overlay loaded at its base. */
void FlushCache(int mode);

void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strcpy(char* dest, const char* src);

#ifdef __cplusplus
}
#endif

#endif
