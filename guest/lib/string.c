/* Guest C string helpers. The guest flags disable loop-pattern
   distribution, so these loops are not turned back into calls of themselves. */
#include "velquor_guest.h"

/* Supplies the guest's memory and string primitives as plain loops. memmove relies on memcpy
   copying upwards, so that order must stay. */
void* memcpy(void* dest, const void* src, size_t n) {
  unsigned char* d = dest;
  const unsigned char* s = src;
  /* The OR tests both addresses for 4-byte alignment at once; with n = 10, two words and then two
     single bytes are copied. */
  if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
    for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t*)d = *(const uint32_t*)s;
  }
  while (n--) *d++ = *s++;
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  unsigned char* d = dest;
  const unsigned char* s = src;
  /* When dest starts inside src, copying upwards would overwrite bytes not yet read, so the loop
     below runs from the end. */
  if (d <= s || d >= s + n) return memcpy(dest, src, n);
  while (n--) d[n] = s[n];
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  unsigned char* d = dest;
  while (n--) *d++ = (unsigned char)c;
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (size_t)(p - s);
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return (unsigned char)*a - (unsigned char)*b;
}

char* strcpy(char* dest, const char* src) {
  char* d = dest;
  while ((*d++ = *src++)) {}
  return dest;
}
