/* Two threads handing items over through a semaphore, then an event flag set
   after a vblank wait, and a hardware timer read. stdio prints verbatim, so
   every line is a fixed text and the trace is the same on every run. */
struct ThreadParam { unsigned attr, option; void (*entry)(void *); unsigned stackSize, priority; };
struct SemaParam { unsigned attr, option; int initial, max; };
struct EventFlagParam { unsigned attr, option, bits; };

int printf(const char *text, ...);
int CreateThread(struct ThreadParam *param);
int StartThread(int thread, void *arg);
int DelayThread(unsigned micros);
int CreateSema(struct SemaParam *param);
int SignalSema(int sema);
int WaitSema(int sema);
int CreateEventFlag(struct EventFlagParam *param);
int SetEventFlag(int flag, unsigned bits);
int WaitEventFlag(int flag, unsigned bits, int mode, unsigned *result);
int WaitVblankStart(void);
int AllocHardTimer(int source, int width, int prescale);
unsigned GetTimerCounter(int timer);
int SetupHardTimer(int timer, int source, int mode, int prescale);
int StartHardTimer(int timer);

static int sema, flag;

static void producer(void *arg) {
  for (int i = 0; i < 3; ++i) {
    DelayThread(100);
    printf("producer: item ready");
    SignalSema(sema);
  }
  WaitVblankStart();
  printf("producer: after vblank");
  SetEventFlag(flag, 1);
}

static void consumer(void *arg) {
  for (int i = 0; i < 3; ++i) {
    WaitSema(sema);
    printf("consumer: took item");
  }
  unsigned bits = 0;
  WaitEventFlag(flag, 1, 0, &bits);
  printf(bits == 1 ? "consumer: flag set" : "consumer: wrong bits");
  int timer = AllocHardTimer(1, 32, 1);
  SetupHardTimer(timer, 1, 0, 1);
  StartHardTimer(timer);
  DelayThread(10);
  printf(GetTimerCounter(timer) >= 368 ? "consumer: timer counts" : "consumer: timer stopped");
}

int _start(int argc, char **argv) {
  struct SemaParam s = {0, 0, 0, 3};
  struct EventFlagParam f = {0, 0, 0};
  sema = CreateSema(&s);
  flag = CreateEventFlag(&f);
  struct ThreadParam c = {0, 0, consumer, 0x800, 10};
  struct ThreadParam p = {0, 0, producer, 0x800, 20};
  StartThread(CreateThread(&c), 0);
  StartThread(CreateThread(&p), 0);
  printf("start: threads started");
  return 0;
}
