/* IOP scheduling as the console does it, answered over RPC (server 0x5152).
   A priority-8 driver starts priority-7 workers that sleep, wait on a
   semaphore or wait on an event flag: each runs at once, so the driver then
   reads it waiting. Waking it (WakeupThread, SignalSema, SetEventFlag) runs
   it before the call returns; ReleaseWaitThread does too, and the released
   wait returns -418 having taken nothing. The workers and the driver mark
   an order string as they go. */
struct ThreadParam { unsigned attr, option; void (*entry)(void *); unsigned stackSize, priority; };
struct SemaParam { unsigned attr, option; int initial, max; };
struct EventFlagParam { unsigned attr, option, bits; };

int CreateThread(struct ThreadParam *param);
int StartThread(int thread, void *arg);
int ReleaseWaitThread(int thread);
int ReferThreadStatus(int thread, unsigned *info);
int SleepThread(void);
int WakeupThread(int thread);
int CreateSema(struct SemaParam *param);
int SignalSema(int sema);
int WaitSema(int sema);
int ReferSemaStatus(int sema, unsigned *info);
int CreateEventFlag(struct EventFlagParam *param);
int SetEventFlag(int flag, unsigned bits);
int WaitEventFlag(int flag, unsigned bits, int mode, unsigned *result);
int ReferEventFlagStatus(int flag, unsigned *info);
void *sceSifSetRpcQueue(void *queue, int thread);
void *sceSifRegisterRpc(void *server, unsigned sid, void *(*fn)(unsigned, void *, int), void *buffer, void *cfunc,
                        void *cbuffer, void *queue);
int sceSifRpcLoop(void *queue);

enum { kKinds = 3, kPerKind = 5 };
/* Per kind: status and wait type after the start, the woken wait's result,
   the released wait's result, StartThread on the waiting worker. Then the
   semaphore's count after the release and after one more signal, the flag's
   bits after the release and the word the released flag wait left. */
static int results[kKinds * kPerKind + 4];
static char order[40];
static int orderLength;
static int sema, flag, round;
static unsigned flagResult = 0xDEAD;
static unsigned buffer[32];
static unsigned server[17];
static unsigned queue[6];

static void mark(char c) { order[orderLength++] = c; }

static void worker(void *arg) {
  const int kind = (int)arg;
  mark('a' + kind);
  int r = kind == 0 ? SleepThread() : kind == 1 ? WaitSema(sema) : WaitEventFlag(flag, 1, 0x10, &flagResult);
  results[kind * kPerKind + 2 + round] = r;
  mark('A' + kind);
}

static void wake(int kind, int thread) {
  if (kind == 0) WakeupThread(thread);
  else if (kind == 1) SignalSema(sema);
  else SetEventFlag(flag, 1);
}

static void driver(void *arg) {
  unsigned info[12];
  for (round = 0; round < 2; ++round) {
    if (round == 1) {
      SetEventFlag(flag, 2); /* bits the flag wait does not ask for */
      flagResult = 0xDEAD;
    }
    for (int kind = 0; kind < kKinds; ++kind) {
      struct ThreadParam p = {0x02000000, 0, worker, 0x800, 7};
      const int thread = CreateThread(&p);
      StartThread(thread, (void *)kind);
      ReferThreadStatus(thread, info);
      if (round == 0) {
        results[kind * kPerKind] = info[2];
        results[kind * kPerKind + 1] = info[9];
        wake(kind, thread);
      } else {
        results[kind * kPerKind + 4] = StartThread(thread, (void *)kind);
        ReleaseWaitThread(thread);
      }
      mark('.');
    }
  }
  ReferSemaStatus(sema, info);
  results[kKinds * kPerKind] = info[4];
  SignalSema(sema);
  ReferSemaStatus(sema, info);
  results[kKinds * kPerKind + 1] = info[4];
  ReferEventFlagStatus(flag, info);
  results[kKinds * kPerKind + 2] = info[2];
  results[kKinds * kPerKind + 3] = flagResult;
}

static void *serve(unsigned fno, void *data, int size) {
  unsigned *words = data;
  for (int k = 0; k < kKinds * kPerKind + 4; ++k) words[k] = results[k];
  char *text = (char *)(words + kKinds * kPerKind + 4);
  for (int k = 0; k < orderLength; ++k) text[k] = order[k];
  text[orderLength] = 0;
  return data;
}

static void loop(void *arg) {
  sceSifSetRpcQueue(queue, 0);
  sceSifRegisterRpc(server, 0x5152, serve, buffer, 0, 0, queue);
  sceSifRpcLoop(queue);
}

int _start(int argc, char **argv) {
  struct SemaParam s = {0, 0, 0, 1};
  struct EventFlagParam f = {0, 0, 0};
  sema = CreateSema(&s);
  flag = CreateEventFlag(&f);
  struct ThreadParam d = {0x02000000, 0, driver, 0x800, 8};
  struct ThreadParam l = {0x02000000, 0, loop, 0x800, 40};
  StartThread(CreateThread(&d), 0);
  StartThread(CreateThread(&l), 0);
  return 0;
}
