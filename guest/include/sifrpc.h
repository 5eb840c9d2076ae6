/* SIF RPC, SIF commands, SIF DMA and IOP module loads, by the console
   SDK's names. The records are laid out as the SDK lays them out; calls
   with more than four arguments pass the fifth to eighth in the next four
   argument registers and the ninth on the stack. */
#ifndef VELQUOR_SIFRPC_H
#define VELQUOR_SIFRPC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*sceSifRpcFunc)(unsigned fno, void* buffer, int size);
typedef void (*sceSifEndFunc)(void* param);

typedef struct {
  unsigned packetAddr;
  unsigned rpcId;
  int semaId;
  unsigned mode;
  unsigned command;
  void* buffer;
  void* cbuffer;
  sceSifEndFunc endFunction;
  void* endParam;
  struct sceSifServeData* server;
} sceSifClientData;

typedef struct sceSifServeData {
  unsigned sid;
  sceSifRpcFunc func;
  void* buffer;
  int size;
  sceSifRpcFunc cfunc;
  void* cbuffer;
  int csize;
  sceSifClientData* client;
  unsigned packetAddr;
  unsigned rpcNumber;
  void* receive;
  int rsize;
  int rmode;
  unsigned rid;
  struct sceSifServeData* link;
  struct sceSifServeData* next;
  struct sceSifQueueData* base;
} sceSifServeData;

typedef struct sceSifQueueData {
  int threadId;
  int active;
  sceSifServeData* link;
  sceSifServeData* start;
  sceSifServeData* end;
  struct sceSifQueueData* next;
} sceSifQueueData;

typedef struct {
  void* source;
  void* destination;
  int size;
  int attributes;
} sceSifDmaData;

typedef struct {
  unsigned reserved[4];
  void* source;
  void* destination;
  int size;
} sceSifReceiveData;

#define SIF_RPCM_NOWAIT 0x01

void sceSifInitRpc(unsigned mode);
int sceSifBindRpc(sceSifClientData* client, unsigned sid, unsigned mode);
int sceSifCallRpc(sceSifClientData* client, unsigned fno, unsigned mode, void* send, int ssize, void* receive,
                  int rsize, sceSifEndFunc endFunction, void* endParam);
int sceSifCheckStatRpc(sceSifClientData* client);
void sceSifSetRpcQueue(sceSifQueueData* queue, int threadId);
void sceSifRegisterRpc(sceSifServeData* server, unsigned sid, sceSifRpcFunc func, void* buffer, sceSifRpcFunc cfunc,
                       void* cbuffer, sceSifQueueData* queue);
sceSifServeData* sceSifRemoveRpc(sceSifServeData* server, sceSifQueueData* queue);
sceSifQueueData* sceSifRemoveRpcQueue(sceSifQueueData* queue);

void sceSifInitCmd(void);
void sceSifExitCmd(void);
unsigned sceSifSetDma(sceSifDmaData* transfers, int count);
int sceSifDmaStat(unsigned id);
void sceSifSetDChain(void);
unsigned sceSifSetReg(unsigned reg, unsigned value);
unsigned sceSifGetReg(unsigned reg);
int sceSifGetOtherData(sceSifReceiveData* record, void* iopSource, void* eeDestination, int size, int mode);
void* sceSifAllocIopHeap(int size);
int sceSifFreeIopHeap(void* address);
int sceSifLoadModule(const char* path, int argLength, const char* args);
/* An EE executable placed into memory; record gets {entry, gp, sp, 0}. */
typedef struct { unsigned epc, gp, sp, dummy; } t_ExecData;
int sceSifLoadElf(const char* path, t_ExecData* record);

#ifdef __cplusplus
}
#endif

#endif
