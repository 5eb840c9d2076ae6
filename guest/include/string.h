/* String and memory functions of the guest C library (host bodies). */
#ifndef VELQUOR_STRING_H
#define VELQUOR_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prototypes with C linkage: the mem functions work on n counted bytes, while strlen, strcmp,
   strcpy and strcat depend on a terminating NUL. */
void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* dest, const char* src);
/* Copying "abc" with n = 3 stores no NUL, so the caller must add one before strlen or strcat reads
   dest. */
char* strncpy(char* dest, const char* src, size_t n);
char* strcat(char* dest, const char* src);
char* strchr(const char* s, int c);
char* strstr(const char* haystack, const char* needle);

#ifdef __cplusplus
}
#endif

#endif
