/* The SIF calls as a title makes them, under the whole runtime: an EE-side
   server on a queue, called waiting and without waiting, with and without
   end functions; a call nobody answers; SIF DMA into IOP RAM and back; the
   SIF registers; DBCMAN loaded with no such file and asked its version;
   a libsd block transfer polled. The trace is the same on every run. */
#include <kernel.h>
#include <libsd.h>
#include <sifrpc.h>
#include <string.h>
#include <velquor_guest.h>

#define SERVER_ID 0x1234
#define NOBODY_ID 0x9999
#define DBCMAN_ID 0x80001300
#define DBCMAN_VERSION_CHECK 0x80001363

static sceSifQueueData queue;
static sceSifServeData server;
static sceSifClientData client, nobody, dbcman;
/* Alignment and sizes in multiples of 64 keep each buffer on cache lines of its own, so a transfer
   shares none with a neighbour. */
static unsigned char serverBuf[64] __attribute__((aligned(64)));
static unsigned char sendBuf[64] __attribute__((aligned(64)));
static unsigned char recvBuf[64] __attribute__((aligned(64)));
static unsigned char dmaData[256] __attribute__((aligned(64)));
static unsigned char dmaBack[256] __attribute__((aligned(64)));
static int sema;

static void* serve(unsigned fno, void* buffer, int size) {
  printf("server fno %u size %d first %d busy %d\n", fno, size, ((unsigned char*)buffer)[0],
         sceSifCheckStatRpc(&client));
  ((unsigned*)buffer)[0] = fno * 100;
  return 0; /* the reply is the server's buffer */
}

static void done(void* param) { printf("end function param %d busy %d\n", (int)(intptr_t)param, sceSifCheckStatRpc(&client)); }

static unsigned word(const unsigned char* p) { return *(const unsigned*)p; }

static void servers(void) {
  struct SemaParam sp;
  memset(&sp, 0, sizeof sp);
  /* The initial count stays 0 from the memset, so PollSema succeeds only after something has
     signalled. */
  sp.maxCount = 10;
  sema = CreateSema(&sp);
  sceSifInitRpc(0);
  /* Queue and caller are the same thread, and no serving loop is entered: the handler runs within
     sceSifCallRpc, before it returns. */
  sceSifSetRpcQueue(&queue, GetThreadId());
  sceSifRegisterRpc(&server, SERVER_ID, serve, serverBuf, 0, 0, &queue);
  const int bound = sceSifBindRpc(&client, SERVER_ID, 0);
  printf("bind %d bound %d queued %d\n", bound, client.server == &server, queue.link == &server);
  client.semaId = sema;
  sendBuf[0] = 7;
  int r = sceSifCallRpc(&client, 3, 0, sendBuf, 16, recvBuf, 16, 0, 0);
  printf("waiting call %d reply %u busy %d\n", r, word(recvBuf), sceSifCheckStatRpc(&client));
  r = sceSifCallRpc(&client, 4, SIF_RPCM_NOWAIT, sendBuf, 16, recvBuf, 16, done, (void*)5);
  printf("no-wait call %d reply %u sema %d\n", r, word(recvBuf), PollSema(sema) == sema);
  /* The expected trace has the semaphore signalled when the end function is untranslated (sema 1),
     while the call before, whose end function runs, leaves it at 0. */
  r = sceSifCallRpc(&client, 5, SIF_RPCM_NOWAIT, sendBuf, 16, recvBuf, 16, (sceSifEndFunc)0x1F00100, 0);
  printf("untranslated end function %d reply %u sema %d\n", r, word(recvBuf), PollSema(sema) == sema);
}

static void fallback(void) {
  /* The 11 bytes include the terminator that %s needs. The 0xAA fill shows how much came back:
     byte 11 still reads 0xaa, although 32 bytes were asked for. */
  memcpy(sendBuf, "unanswered", 11);
  memset(recvBuf, 0xAA, sizeof recvBuf);
  const int bound = sceSifBindRpc(&nobody, NOBODY_ID, 0);
  /* The bind returns 0 even here; the null server pointer is what tells that nobody answered. */
  printf("bind nobody %d server %d\n", bound, nobody.server != 0);
  int r = sceSifCallRpc(&nobody, 1, 0, sendBuf, 11, recvBuf, 32, 0, 0);
  printf("fallback %d '%s' then 0x%x\n", r, (const char*)recvBuf, recvBuf[11]);
  r = sceSifCallRpc(&nobody, 1, 0, recvBuf, 32, recvBuf, 32, 0, 0);
  printf("fallback onto itself %d first %d\n", r, recvBuf[0]);
}

static void dma(void) {
  for (int i = 0; i < 256; ++i) dmaData[i] = (unsigned char)(i * 13 + 5);
  void* iop = sceSifAllocIopHeap(256);
  sceSifDmaData d = {dmaData, iop, 256, 0};
  const unsigned first = sceSifSetDma(&d, 1);
  const unsigned second = sceSifSetDma(&d, 1);
  sceSifReceiveData record;
  memset(&record, 0, sizeof record);
  /* The copy back has to precede freeing the IOP block. Results go into locals first because C
     does not fix the order in which arguments are evaluated. */
  const int got = sceSifGetOtherData(&record, iop, dmaBack, 256, 0);
  const int stat = sceSifDmaStat(first);
  const int freed = sceSifFreeIopHeap(iop);
  printf("dma ids %u %u stat %d back %d equal %d size %d free %d\n", first, second, stat, got,
         memcmp(dmaData, dmaBack, 256) == 0, record.size, freed);
  printf("dma refused %u\n", sceSifSetDma(&d, 0));
}

static void registers(void) {
  const unsigned reg4 = sceSifGetReg(4);
  printf("reg4 0x%x set %u", reg4, sceSifSetReg(0x80000002, 9));
  printf(" get %u", sceSifGetReg(0x80000002));
  sceSifExitCmd();
  const unsigned after4 = sceSifGetReg(4);
  printf(" after exit 0x%x %u\n", after4, sceSifGetReg(0x80000002));
}

static void dbcmanVersion(void) {
  const int id = sceSifLoadModule("cdrom0:\\MODULES\\DBCMAN.IRX;1", 0, 0);
  const int bound = sceSifBindRpc(&dbcman, DBCMAN_ID, 0);
  printf("dbcman loaded %d bind %d placeholder %d\n", id >= 1, bound,
         dbcman.server != 0 && dbcman.server->sid == DBCMAN_ID);
  /* Clears what fallback() left, so the version printed below must have been written by this call. */
  memset(recvBuf, 0, 16);
  const int r = sceSifCallRpc(&dbcman, DBCMAN_VERSION_CHECK, 0, sendBuf, 16, recvBuf, 16, 0, 0);
  printf("dbcman version %d 0x%x\n", r, word(recvBuf));
}

static void sound(void) {
  sceSdRemoteInit();
  const int voice = sceSdRemote(1, SD_REMOTE_VOICE_STATUS, 0);
  printf("voice status %d start %d", voice, sceSdRemote(1, SD_REMOTE_BLOCK_TRANSFER, 0, 0x10, 0x100000, 0x8000, 0x104000));
  /* The polls advance by 0x400 from the start address passed above: the low 24 bits read 0x104400
     first and 0x105400 fifth. */
  for (int i = 0; i < 5; ++i) printf(" 0x%x", sceSdRemote(1, SD_REMOTE_BLOCK_STATUS, 0));
  const int stop = sceSdRemote(1, SD_REMOTE_BLOCK_TRANSFER, 0, 2);
  printf(" stop 0x%x after 0x%x\n", stop, sceSdRemote(1, SD_REMOTE_BLOCK_STATUS, 0));
}

int main(void) {
  /* Has to run first: it makes the program's one sceSifInitRpc call, on which the later binds and
     calls rest. */
  servers();
  fallback();
  dma();
  registers();
  dbcmanVersion();
  sound();
  return 0;
}
