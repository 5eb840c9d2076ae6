/* Memory: byte and halfword extension, unaligned words and doublewords
   (packed structs give LWL/LWR/LDL/LDR/SWL/SWR/SDL/SDR), string helpers and
   struct copies. */
#include "guest_test.h"

/* Without padding, word sits at 1, dword at 5 and half at 13, 15 bytes in all; offsets 0 to 7
   therefore put each field at every alignment. */
struct __attribute__((packed)) Packed {
  char tag;
  int word;
  long long dword;
  short half;
};

struct Record {
  int id;
  char name[20];
  long long value;
  unsigned char bytes[13];
};

static unsigned char buffer[64];
static struct Record records[4];

NOINLINE static unsigned long long readPackedAt(int offset) {
  struct Packed* p = (struct Packed*)(buffer + offset);
  /* The word is zero-extended and touches only the low 32 bits of the result, while a negative
     half flips all the upper bits too. */
  return (unsigned long long)(unsigned)p->word ^ (unsigned long long)p->dword ^ (unsigned long long)(long long)p->half;
}
NOINLINE static void writePackedAt(int offset, int w, long long d, short h) {
  struct Packed* p = (struct Packed*)(buffer + offset);
  p->word = w;
  p->dword = d;
  p->half = h;
}
NOINLINE static struct Record copyRecord(const struct Record* r) { return *r; }

int main(void) {
  for (int k = 0; k < 64; ++k) buffer[k] = (unsigned char)(k * 37 + 11);
  for (int off = 0; off < 8; ++off) printf("packed read %d: %llx\n", off, readPackedAt(off));
  for (int off = 0; off < 8; ++off) {
    /* The half is negative for each offset (0x8003 is -32765), so reading it back needs sign
       extension. */
    writePackedAt(off, 0x11223344 + off, 0x0102030405060708LL * (off + 1), (short)(0x8000 + off));
    unsigned sum = 0;
    /* The last write ends at byte 21, so hashing 32 bytes also catches a store that spills past
       its field. */
    for (int k = 0; k < 32; ++k) sum = sum * 131 + buffer[k];
    printf("packed write %d: %08x %llx\n", off, sum, readPackedAt(off));
  }
  /* These bytes now hold what the loop wrote, 0x48, 0x49 and 0x4A at 5 to 7, so the line prints 72
     19017 19017. */
  signed char sc = (signed char)buffer[5];
  short ss = *(short*)(buffer + 6);
  unsigned short us = *(unsigned short*)(buffer + 6);
  printf("ext %d %d %u\n", sc, ss, us);

  char text[64];
  strcpy(text, "hello, ");
  strcpy(text + strlen(text), "guest world");
  printf("%s len %u cmp %d %d\n", text, (unsigned)strlen(text), strcmp(text, "hello") > 0, strcmp("abc", "abd") < 0);
  /* Source and destination overlap, which memcpy would not allow; the result is "hehello, gue",
     ended by the zero at 12. */
  memmove(text + 2, text, 10);
  text[12] = 0;
  printf("moved '%s'\n", text);
  memset(text, '#', 5);
  printf("set '%s' memcmp %d\n", text, memcmp(text, "#####", 5));

  for (int k = 0; k < 4; ++k) {
    records[k].id = k * 100 - 7;
    strcpy(records[k].name, k & 1 ? "odd" : "even");
    records[k].value = -((long long)k << 40);
    for (int b = 0; b < 13; ++b) records[k].bytes[b] = (unsigned char)(k + b * 3);
  }
  struct Record copy = copyRecord(&records[3]);
  struct Record array[4];
  memcpy(array, records, sizeof records);
  long long check = 0;
  /* Values add up to -(6 << 40), ids to 572 and last bytes to 150, so a field lost in the copy
     changes check. */
  for (int k = 0; k < 4; ++k) check += array[k].value + array[k].id + array[k].bytes[12];
  printf("copy %d %s %lld %u check %lld\n", copy.id, copy.name, copy.value, copy.bytes[7], check);
  return 3;
}
