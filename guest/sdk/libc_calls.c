/* The guest C library against the host's: built as a guest program (its
   calls reach the runtime's host bodies) and natively, the two must print
   the same text. */
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __mips__
#include "kernel.h"
extern char _end[];
#endif

/* The C standard fixes only the sign of a comparison result, so the size is dropped before two
   libraries' outputs are compared. */
static int sign(int v) { return (v > 0) - (v < 0); }

static void strings(void) {
  char buf[64];
  strcpy(buf, "velquor");
  strcat(buf, "-runtime");
  printf("strcpy/strcat: %s len=%d\n", buf, (int)strlen(buf));
  char pad[12];
  memset(pad, 'z', sizeof pad);
  /* strncpy fills up to its count with zeros: 61 62, six 00 bytes, and the last four bytes stay
     7a. */
  strncpy(pad, "ab", 8);
  for (int k = 0; k < 12; ++k) printf("%02x", (unsigned char)pad[k]);
  printf("\n");
  /* Five bytes are copied and no terminator is added; pad[5] is still a zero from the call before,
     so %c writes a NUL byte. */
  strncpy(pad, "truncated-source", 5);
  printf("strncpy no terminator: %.5s%c\n", pad, pad[5]);
  const char* words[] = {"apple", "apricot", "banana", "", "apple"};
  /* Adding 1 turns -1, 0 and 1 into single digits, giving a 5 by 5 table of all ordered pairs. */
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) printf("%d", sign(strcmp(words[i], words[j])) + 1);
  printf(" strcmp\n");
  printf("strncmp: %d %d %d\n", sign(strncmp("apple", "apricot", 2)), sign(strncmp("apple", "apricot", 3)),
         sign(strncmp("a", "b", 0)));
  const char* hay = "the quick brown fox jumps";
  /* Searching for the terminator is valid and gives the string's length, 25. */
  printf("strchr: %d %d %d\n", (int)(strchr(hay, 'q') - hay), strchr(hay, 'Z') == NULL,
         (int)(strchr(hay, '\0') - hay));
  printf("strstr: %d %d %d\n", (int)(strstr(hay, "fox") - hay), strstr(hay, "cat") == NULL,
         (int)(strstr(hay, "") - hay));
  /* strcmp compares bytes as unsigned, so 0xf0 ranks above 'a' and this prints 1; a signed
     comparison would give -1. */
  printf("high bytes compare: %d\n", sign(strcmp("\xf0", "a")));
}

static void memory(void) {
  unsigned char a[32];
  for (int k = 0; k < 32; ++k) a[k] = (unsigned char)(k * 7);
  /* Both moves overlap, one towards higher addresses and one towards lower, so a plain copy in one
     fixed direction would corrupt one of them. */
  memmove(a + 4, a, 16);
  memmove(a + 20, a + 22, 8);
  for (int k = 0; k < 32; ++k) printf("%02x", a[k]);
  printf(" memmove\n");
  unsigned char b[32];
  memset(b, 0xA5, sizeof b);
  memcpy(b + 3, a, 20);
  printf("memcmp: %d %d %d\n", sign(memcmp(b + 3, a, 20)), sign(memcmp(a, b, 1)), memcmp(a, b, 0));
  /* After the moves a[9] is 35 and no earlier byte equals it, so the offset is 9; a length of 0
     finds nothing. */
  printf("memchr: %d %d\n", (int)((unsigned char*)memchr(a, a[9], 32) - a), memchr(a, 0x11, 0) == NULL);
}

static void classes(void) {
  char row[129];
  /* Each character's classes are summed as flags above '0': 'A' is a letter and a hex digit, 2 +
     16 = 18, and prints as 'B'. */
  for (int c = 0; c < 128; ++c)
    row[c] = (char)('0' + (isdigit(c) ? 1 : 0) + (isalpha(c) ? 2 : 0) + (isspace(c) ? 4 : 0) + (ispunct(c) ? 8 : 0) +
                    (isxdigit(c) ? 16 : 0));
  row[128] = 0;
  printf("ctype %s\n", row);
  char text[] = "Mixed Case 123!";
  for (char* p = text; *p; ++p) *p = (char)toupper((unsigned char)*p);
  printf("%s ", text);
  for (char* p = text; *p; ++p) *p = (char)tolower((unsigned char)*p);
  printf("%s\n", text);
}

static void maths(void) {
  /* volatile forces the values to be loaded at run time, so the compiler can't fold the library
     calls into constants. */
  static volatile double inputs[] = {0.0, 0.5, -1.25, 3.0, 100.75, -7.5};
  for (int k = 0; k < 6; ++k) {
    double x = inputs[k];
    printf("x=%g sin=%.12f cos=%.12f atan=%.12f floor=%g fabs=%g\n", x, sin(x), cos(x), atan(x), floor(x), fabs(x));
  }
}

static void division(void) {
  /* Quotients truncate towards zero, so -7 / 2 gives -3. No pair divides by zero or overflows. */
  static volatile long long pairs[][2] = {
      {7, 2}, {-7, 2}, {7, -2}, {1000000000000LL, 3}, {-9223372036854775807LL, 10}, {123456789012345LL, -1000}};
  for (int k = 0; k < 6; ++k) {
    long long n = pairs[k][0], d = pairs[k][1];
    printf("%lld / %lld = %lld\n", n, d, n / d);
  }
}

static void randoms(void) {
  srand(42);
  for (int k = 0; k < 6; ++k) printf("%d ", rand() & 0x7FFF);
  printf("rand\n");
}

typedef int (*Compare)(const void*, const void*);
/* Insertion sort over raw bytes. An element must fit the 64 bytes of tmp. The strict comparison
   keeps equal elements in their order, and a count of 0 or 1 changes nothing. */
static void sortItems(void* items, int count, int size, Compare less) {
  unsigned char tmp[64];
  unsigned char* base = items;
  for (int i = 1; i < count; ++i) {
    memcpy(tmp, base + i * size, size);
    int j = i - 1;
    while (j >= 0 && less(tmp, base + j * size) < 0) {
      memcpy(base + (j + 1) * size, base + j * size, size);
      --j;
    }
    memcpy(base + (j + 1) * size, tmp, size);
  }
}
/* The elements are themselves pointers, so each argument points to a string pointer. */
static int compareNames(const void* a, const void* b) { return strcmp(*(const char* const*)a, *(const char* const*)b); }
/* Subtraction can overflow for distant values; the caller keeps its numbers within -512 to 511. */
static int compareInts(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

static void sorting(void) {
  const char* names[] = {"pear", "fig", "apple", "kiwi", "banana", "apricot", "date"};
  sortItems(names, 7, sizeof names[0], compareNames);
  for (int k = 0; k < 7; ++k) printf("%s ", names[k]);
  printf("\n");
  int values[12];
  srand(7);
  for (int k = 0; k < 12; ++k) values[k] = (rand() & 0x3FF) - 512;
  sortItems(values, 12, sizeof values[0], compareInts);
  for (int k = 0; k < 12; ++k) printf("%d ", values[k]);
  printf("\n");
}

static void allocation(void) {
  unsigned sum = 0;
  char* blocks[8];
  for (int k = 0; k < 8; ++k) {
    blocks[k] = malloc(64 + k * 100);
    memset(blocks[k], k + 1, 64 + k * 100);
  }
  /* Freeing every other block leaves gaps between live ones. The sum then shows that the survivors
     kept their fill: 164*2 + 364*4 + 564*6 + 764*8 = 11280. */
  for (int k = 0; k < 8; k += 2) free(blocks[k]);
  for (int k = 1; k < 8; k += 2)
    for (int i = 0; i < 64 + k * 100; ++i) sum += (unsigned char)blocks[k][i];
  char* again = malloc(100);
  strcpy(again, "reused");
  /* Addresses differ between the two builds, so only the 16-byte alignment is printed. */
  printf("malloc sum=%u %s aligned=%d\n", sum, again, ((unsigned long)again & 15) == 0);
  for (int k = 1; k < 8; k += 2) free(blocks[k]);
  free(again);
}

static void formats(void) {
  static const char* intFormats[] = {"[%d]", "[%5d]", "[%-6d|]", "[%+d]", "[% d]", "[%05d]", "[%x]", "[%#X]",
                                     "[%o]", "[%#o]", "[%u]", "[%.3d]", "[%8.4d]", "[%c]"};
  static const int ints[] = {0, 42, -42, 255, 2147483647, -2147483647 - 1};
  char buf[64];
  for (unsigned f = 0; f < sizeof intFormats / sizeof intFormats[0]; ++f) {
    for (unsigned v = 0; v < sizeof ints / sizeof ints[0]; ++v) {
      /* %c gets the letters 'A' to 'F' instead of the table's numbers, whose 0 would put a NUL
         into buf and cut the printed text short. */
      int value = intFormats[f][2] == 'c' || intFormats[f][1] == 'c' ? 'A' + (int)v : ints[v];
      int n = sprintf(buf, intFormats[f], value);
      printf("%s:%d ", buf, n);
    }
    printf("\n");
  }
  static const char* strFormats[] = {"[%s]", "[%10s]", "[%-10s]", "[%.2s]", "[%8.3s]"};
  for (unsigned f = 0; f < 5; ++f) {
    sprintf(buf, strFormats[f], "format");
    printf("%s ", buf);
  }
  printf("\n");
  static volatile double doubles[] = {0.0, 1.5, -2.25, 1234567.125, 0.000123};
  static const char* dblFormats[] = {"[%f]", "[%.2f]", "[%10.3f]", "[%e]", "[%.3E]", "[%g]", "[%G]", "[%-12.1f]"};
  for (unsigned f = 0; f < 8; ++f) {
    for (unsigned v = 0; v < 5; ++v) {
      sprintf(buf, dblFormats[f], doubles[v]);
      printf("%s ", buf);
    }
    printf("\n");
  }
  /* %5.1s first cuts the text to "x", then pads it to five columns. */
  sprintf(buf, "%lld|%llx|%5.1s|%%", -1234567890123LL, 0xFEDCBA9876543210ULL, "xyz");
  printf("%s\n", buf);
}

int main(void) {
#ifdef __mips__
  /* The heap begins where the program's image ends, and must be set up before anything allocates. */
  SetupHeap(_end, -1);
#endif
  strings();
  memory();
  classes();
  maths();
  division();
  randoms();
  sorting();
  allocation();
  formats();
  /* A null stream flushes every open output stream; 0 means success. */
  printf("fflush=%d\n", fflush(0));
  return 0;
}
