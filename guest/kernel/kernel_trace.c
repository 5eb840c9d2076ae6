/* Kernel calls as a title makes them: threads of several priorities,
   sleep/wake-up, rotation, a semaphore with several waiters, event flags in
   each mode, alarms and a VBlank interrupt handler. The trace it prints is
   the same on every run: guest time, not host time, decides the order. */
#include <kernel.h>
#include <velquor_guest.h>

static int sema;
static int flag;
static volatile int vblanks;
static volatile int alarmsFired;
static char stacks[4][0x1000] __attribute__((aligned(16)));

static int startThread(void (*fn)(void*), int priority, int index, void* arg) {
  struct ThreadParam p;
  memset(&p, 0, sizeof p);
  p.entry = fn;
  p.stack = stacks[index];
  p.stackSize = sizeof stacks[index];
  p.initPriority = priority;
  int id = CreateThread(&p);
  StartThread(id, arg);
  return id;
}

static void semaWaiter(void* arg) {
  int r = WaitSema(sema);
  printf("waiter %d got sema %d\n", (int)(intptr_t)arg, r == sema);
  ExitThread();
}

static void flagWaiter(void* arg) {
  unsigned seen = 0;
  int mode = (int)(intptr_t)arg;
  int r = WaitEventFlag(flag, 0x3, mode, &seen);
  printf("flag waiter mode 0x%x: %d seen 0x%x\n", mode, r, seen);
  ExitThread();
}

static void sleeper(void* arg) {
  printf("sleeper sleeps\n");
  SleepThread();
  printf("sleeper woke\n");
  ExitThread();
}

static void rotator(void* arg) {
  for (int i = 0; i < 2; ++i) {
    printf("rotator %d pass %d\n", (int)(intptr_t)arg, i);
    RotateThreadReadyQueue(0);
  }
  ExitThread();
}

static int onVBlank(int cause, void* arg) {
  ++vblanks;
  return 0;
}

static void onAlarm(int id, unsigned short ticks, void* common) {
  ++alarmsFired;
  iSignalSema(sema);
}

int main(void) {
  struct SemaParam sp = {0, 0, 0, 0, 0, 0};
  sema = CreateSema(&sp);
  struct EventFlagParam fp = {EA_MULTI, 0, 0};
  flag = CreateEventFlag(&fp);
  printf("sema %d flag %d self %d\n", sema, flag, GetThreadId());
  ChangeThreadPriority(0, 50);

  /* Higher priority threads run as soon as they start. */
  int a = startThread(semaWaiter, 10, 0, (void*)1);
  int b = startThread(semaWaiter, 10, 1, (void*)2);
  printf("started %d %d\n", a, b);
  SignalSema(sema);
  SignalSema(sema);

  int s = startThread(sleeper, 20, 2, 0);
  printf("wakeup %d\n", WakeupThread(s));

  startThread(flagWaiter, 30, 0, (void*)(WEF_AND | WEF_CLEAR));
  startThread(flagWaiter, 30, 1, (void*)WEF_OR);
  SetEventFlag(flag, 0x1);
  SetEventFlag(flag, 0x2);
  unsigned bits = 0;
  printf("poll after waiters: %d\n", PollEventFlag(flag, 0x3, WEF_AND, &bits));

  /* Equal priorities take turns through RotateThreadReadyQueue: both start
     before main drops below them. */
  startThread(rotator, 55, 2, (void*)1);
  startThread(rotator, 55, 3, (void*)2);
  ChangeThreadPriority(0, 60);

  int handler = AddIntcHandler(INTC_VBLANK_S, onVBlank, 0, 0);
  EnableIntc(INTC_VBLANK_S);
  SetAlarm(100, onAlarm, 0);
  WaitSema(sema); /* the alarm handler signals it */
  printf("alarm fired %d\n", alarmsFired);
  while (vblanks < 3) {
  }
  DisableIntc(INTC_VBLANK_S);
  RemoveIntcHandler(INTC_VBLANK_S, handler);
  printf("vblanks seen %d\n", vblanks >= 3);
  printf("delete sema %d\n", DeleteSema(sema) == sema);
  return 0;
}
