/* EE kernel calls and their records, by the console SDK's names. Each call
   is a SYSCALL stub (guest/lib/kernel_syscalls.S); results come back as the
   kernel gives them: ids, 0, or negative error codes. */
#ifndef VELQUOR_KERNEL_H
#define VELQUOR_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives guest code the records, constants and prototypes it needs to call the kernel. Threads,
   semaphores and event flags share one pattern: fill a parameter record, pass it to the Create
   call, then use the returned id in later calls, while the Refer calls report state through a
   record pointer. Ids and errors share the int result, so test for a negative value before using
   it as an id. Field order and widths are a binary contract with the kernel, so they cannot be
   rearranged freely. */
struct ThreadParam {
  int status;
  void (*entry)(void*);
  void* stack;
  int stackSize;
  /* Global pointer value for the thread; code that uses gp-relative small data needs its own
     module's value here. */
  void* gpReg;
  int initPriority;
  int currentPriority;
  unsigned attr;
  unsigned option;
  int waitType;
  int waitId;
  int wakeupCount;
};

/* Serves both CreateSema and ReferSemaStatus, so it mixes creation settings such as initCount with
   live state such as numWaitThreads. */
struct SemaParam {
  int currentCount;
  int maxCount;
  int initCount;
  int numWaitThreads;
  unsigned attr;
  unsigned option;
};

struct EventFlagParam {
  unsigned attr;
  unsigned option;
  unsigned initPattern;
};

/* Begins with the same three fields as EventFlagParam, then adds the live state. */
struct EventFlagStatus {
  unsigned attr;
  unsigned option;
  unsigned initPattern;
  unsigned currPattern;
  int numThreads;
  int reserved1;
  int reserved2;
};

/* Thread states as ReferThreadStatus reports them. */
#define THS_RUN 0x01
#define THS_READY 0x02
#define THS_WAIT 0x04
#define THS_SUSPEND 0x08
/* Both bits together, 0x04 | 0x08: a waiting thread that is also suspended. Testing for equality
   with THS_WAIT misses it. */
#define THS_WAITSUSPEND 0x0C
#define THS_DORMANT 0x10

/* WaitEventFlag / PollEventFlag modes. */
#define WEF_AND 0x00
#define WEF_OR 0x01
/* Combined by OR with a match mode, as in WEF_OR | WEF_CLEAR = 0x11. WEF_AND is 0, so it is the
   mode whenever the WEF_OR bit is absent and cannot be tested as a bit. */
#define WEF_CLEAR 0x10
#define WEF_CLEAR_ALL 0x20
/* Belongs in the attr field of an event flag, not in a wait mode; it lets several threads wait on
   the same flag. */
#define EA_MULTI 0x02

/* Interrupt causes. */
#define INTC_VBLANK_S 2
#define INTC_VBLANK_E 3
#define INTC_TIM0 9

/* Kernel error codes. */
#define KE_OK 0
#define KE_ERROR (-1)
#define KE_ILLEGAL_PRIORITY (-403)
#define KE_ILLEGAL_THID (-406)
#define KE_UNKNOWN_THID (-407)
#define KE_UNKNOWN_SEMID (-408)
#define KE_UNKNOWN_EVFID (-409)
#define KE_DORMANT (-413)
#define KE_NOT_DORMANT (-414)
#define KE_NOT_SUSPEND (-415)
#define KE_NOT_WAIT (-416)
#define KE_RELEASE_WAIT (-418)
#define KE_SEMA_ZERO (-419)
#define KE_SEMA_OVF (-420)
#define KE_EVF_COND (-421)
#define KE_EVF_MULTI (-422)
#define KE_EVF_ILPAT (-423)
#define KE_WAIT_DELETE (-425)

int CreateThread(struct ThreadParam* param);
int DeleteThread(int id);
int StartThread(int id, void* arg);
/* The noreturn attribute lets the compiler drop whatever follows the call, so cleanup has to come
   before it. */
void ExitThread(void) __attribute__((noreturn));
void ExitDeleteThread(void) __attribute__((noreturn));
int TerminateThread(int id);
int ChangeThreadPriority(int id, int priority);
int RotateThreadReadyQueue(int priority);
/* The i prefix marks the variant meant for interrupt handlers; the unprefixed call is for thread
   code. */
int iRotateThreadReadyQueue(int priority);
int ReleaseWaitThread(int id);
int GetThreadId(void);
int ReferThreadStatus(int id, struct ThreadParam* status);
int SleepThread(void);
int WakeupThread(int id);
int iWakeupThread(int id);
int CancelWakeupThread(int id);
int SuspendThread(int id);
int ResumeThread(int id);
void* SetupThread(void* gp, void* stack, int stackSize, void* args, void (*root)(void));
void* SetupHeap(void* start, int size);
void* EndOfHeap(void);

int CreateSema(struct SemaParam* param);
int DeleteSema(int id);
int SignalSema(int id);
int iSignalSema(int id);
int WaitSema(int id);
int PollSema(int id);
int ReferSemaStatus(int id, struct SemaParam* status);

int CreateEventFlag(struct EventFlagParam* param);
int DeleteEventFlag(int id);
int SetEventFlag(int id, unsigned bits);
int iSetEventFlag(int id, unsigned bits);
int ClearEventFlag(int id, unsigned mask);
int WaitEventFlag(int id, unsigned bits, int mode, unsigned* result);
int PollEventFlag(int id, unsigned bits, int mode, unsigned* result);
int ReferEventFlagStatus(int id, struct EventFlagStatus* status);

/* The tick count is 16 bits wide, so a larger argument is reduced modulo 65536: 70000 arrives as
   4464. The common pointer is for the handler's third parameter. */
int SetAlarm(unsigned short ticks, void (*handler)(int id, unsigned short ticks, void* common), void* common);
int iSetAlarm(unsigned short ticks, void (*handler)(int id, unsigned short ticks, void* common), void* common);
int ReleaseAlarm(int id);
int iReleaseAlarm(int id);

/* Keep the returned id: RemoveIntcHandler, EnableIntcHandler and DisableIntcHandler need it
   together with the cause, whereas EnableIntc and DisableIntc take the cause alone. */
int AddIntcHandler(int cause, int (*handler)(int cause, void* arg), int atTail, void* arg);
int RemoveIntcHandler(int cause, int id);
int AddDmacHandler(int channel, int (*handler)(int channel, void* arg), int atTail, void* arg);
int RemoveDmacHandler(int channel, int id);
int EnableIntc(int cause);
int DisableIntc(int cause);
int iEnableIntc(int cause);
int iDisableIntc(int cause);
int EnableDmac(int channel);
int DisableDmac(int channel);
int EnableIntcHandler(int cause, int id);
int DisableIntcHandler(int cause, int id);
int SetVSyncFlag(int* flag, uint64_t* counter);

int SetSyscall(int number, void* handler);
void* GetEntryAddress(int number);
uint64_t GsGetIMR(void);
uint64_t GsPutIMR(uint64_t mask);
void SetGsCrt(short interlace, short mode, short field);
int GetMemorySize(void);
void Exit(int code) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
