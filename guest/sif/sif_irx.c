/* An EE program loads an IRX RPC server from its own folder and calls it:
   the emulated IOP's server answers (the words come back doubled), waiting
   and without waiting; each answer signals the call's semaphore once. */
#include <kernel.h>
#include <sifrpc.h>
#include <string.h>
#include <velquor_guest.h>

static sceSifClientData client;
static unsigned sendWords[4] __attribute__((aligned(64))) = {1, 2, 3, 0x40000000};
static unsigned recvWords[4] __attribute__((aligned(64)));

static int drain(int sema) {
  int n = 0;
  while (PollSema(sema) == sema) ++n;
  return n;
}

int main(void) {
  sceSifInitRpc(0);
  const int id = sceSifLoadModule("host0:iop_rpc_server.irx", 0, 0);
  const int missing = sceSifLoadModule("host0:no_such_module.irx", 0, 0);
  printf("loaded %d missing %d\n", id >= 1, missing);
  const int bound = sceSifBindRpc(&client, 0x5150, 0);
  printf("bind %d\n", bound);
  struct SemaParam sp;
  memset(&sp, 0, sizeof sp);
  sp.maxCount = 10;
  client.semaId = CreateSema(&sp);
  for (unsigned fno = 1; fno <= 2; ++fno) {
    memset(recvWords, 0, sizeof recvWords);
    const int r = sceSifCallRpc(&client, fno, fno == 2 ? SIF_RPCM_NOWAIT : 0, sendWords, 16, recvWords, 16, 0, 0);
    printf("call %u: %d -> %u %u %u 0x%x signals %d\n", fno, r, recvWords[0], recvWords[1], recvWords[2], recvWords[3],
           drain(client.semaId));
  }
  return 0;
}
