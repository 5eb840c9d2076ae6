/* The SDK calls a homebrew program reaches through the default binding
   list: the allocator, the string functions the support library lacks and
   sqrtf. Built as a guest program and natively; the two print the same. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "guest_test.h"

static unsigned bitsOf(float f) {
  unsigned u;
  memcpy(&u, &f, sizeof u);
  return u;
}

static float floatOf(unsigned u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

static void allocator(void) {
  char* blocks[8];
  for (int k = 0; k < 8; ++k) {
    blocks[k] = malloc(16 + k * 40);
    memset(blocks[k], 'a' + k, 16 + k * 40);
  }
  int intact = 1;
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 16 + k * 40; ++j) intact &= blocks[k][j] == 'a' + k;
  printf("malloc: %d blocks intact=%d aligned=%d\n", 8, intact, ((uintptr_t)blocks[3] & 7) == 0);
  for (int k = 0; k < 8; k += 2) free(blocks[k]);
  char* again = malloc(100);
  strcpy(again, "reused");
  printf("after free: %s\n", again);
  free(again);
  for (int k = 1; k < 8; k += 2) free(blocks[k]);
}

static void strings(void) {
  char buf[48] = "quendaro";
  strcat(buf, "-");
  strncpy(buf + strlen(buf), "halvren-extra", 7);
  buf[16] = '\0';
  printf("strcat/strncpy: %s\n", buf);
  printf("strchr: %d strstr: %d miss: %d\n", (int)(strchr(buf, '-') - buf), (int)(strstr(buf, "halv") - buf),
         strstr(buf, "zzz") == NULL);
  printf("strncmp: %d %d\n", strncmp("abcd", "abce", 3) == 0, strncmp("abcd", "abce", 4) < 0);
}

static void roots(void) {
  static const unsigned inputs[] = {0x40800000u, 0x40000000u, 0x3F800000u, 0x00000000u, 0x42C80000u, 0x3E800000u};
  for (int k = 0; k < (int)(sizeof inputs / sizeof inputs[0]); ++k)
    printf("sqrtf %08x -> %08x\n", inputs[k], bitsOf(sqrtf(floatOf((unsigned)opaque(inputs[k])))));
}

int main(void) {
  allocator();
  strings();
  roots();
  return 0;
}
