/* An EE program talks to the memory-card server as the title's card library
   does: the server module is loaded, bound and called with request blocks
   (descriptor blocks of 48 bytes, name blocks of 1044 bytes). It writes a
   file with a head carried inside the request, reads it back, asks for the
   card's information and calls a function the server does not have. */
#include <sifrpc.h>
#include <string.h>
#include <velquor_guest.h>

static sceSifClientData client;
static unsigned block[261] __attribute__((aligned(64)));
static int answer[4] __attribute__((aligned(64)));
static char data[64] __attribute__((aligned(64)));
static unsigned info[48] __attribute__((aligned(64)));

static int call(unsigned fno, unsigned size) {
  memset(answer, 0x7F, sizeof answer);
  sceSifCallRpc(&client, fno, 0, block, size, answer, 16, 0, 0);
  return answer[0];
}

static int open(const char *name, unsigned flags) {
  memset(block, 0, sizeof block);
  block[2] = flags;
  strcpy((char *)block + 20, name);
  return call(2, 1044);
}

static int descriptor(unsigned fno, unsigned w0, unsigned count, unsigned w5, void *buffer, void *out) {
  memset(block, 0, 48);
  block[0] = w0, block[3] = count, block[5] = w5, block[6] = (unsigned)buffer, block[7] = (unsigned)out;
  return call(fno, 48);
}

int main(void) {
  sceSifInitRpc(0);
  const int id = sceSifLoadModule("cdrom0:\\MODULES\\MCSERV.IRX;1", 0, 0);
  printf("loaded %d bind %d\n", id >= 1, sceSifBindRpc(&client, 0x80000400, 0));
  call(254, 0);
  printf("init %d %#x %#x\n", answer[0], answer[1], answer[2]);
  int fd = open("/velquor.dat", 0x203);
  printf("open %d\n", fd >= 0);
  strcpy(data, "card data from the EE");
  memset(block, 0, 48);
  block[0] = fd, block[3] = 18, block[5] = 3, block[6] = (unsigned)(data + 3);
  memcpy((char *)block + 32, data, 3);
  printf("write %d\n", call(6, 48));
  printf("close %d\n", descriptor(3, fd, 0, 0, 0, 0));
  fd = open("/velquor.dat", 1);
  memset(data, 0, sizeof data);
  printf("read %d '%s'\n", descriptor(5, fd, 32, 0, data, 0), data);
  descriptor(3, fd, 0, 0, 0, 0);
  memset(block, 0, 48);
  block[7] = (unsigned)info;
  const int got = call(1, 48);
  printf("info %d type %u formatted %u\n", got, info[0], info[36]);
  printf("unknown %d\n", call(99, 48));
  return 0;
}
