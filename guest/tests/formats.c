/* The guest printf against the host's: the same format strings and values
   must print the same text. */
#include "guest_test.h"

int main(void) {
  char buf[128];
  int n = sprintf(buf, "[%5d|%-5d|%05d|%+d|% d]", 42, -42, 7, 3, 9);
  printf("%s %d\n", buf, n);
  printf("%x %X %#x %o %#o %u\n", 0xBEEFu, 0xBEEFu, 255u, 8u, 8u, 4000000000u);
  printf("%lld %llu %llx %lli\n", -1234567890123LL, 18446744073709551615ULL, 0xFEDCBA9876543210ULL, 5LL);
  printf("%c%c%c %s|%10s|%-10s|%.3s\n", 'a', 'b', 'c', "str", "right", "left", "truncate");
  printf("%*d|%-*d|%.*d\n", 6, 12, 6, 12, 4, 5);
  printf("%hd %hhd %hu %hhu\n", (short)-2, (signed char)-3, (unsigned short)65535, (unsigned char)200);
  printf("%d %d %d %d %d %d %d %d %d %d\n", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  printf("%lld %d %lld %d %lld\n", 1LL << 40, 2, 3LL << 50, 4, -5LL);
  printf("100%% done%c", '\n');
  puts("puts line");
  putchar('!');
  putchar('\n');
  return 0;
}
