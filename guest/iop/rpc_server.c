/* An IRX RPC server: a thread puts server 0x5150 on a queue and waits in
   the RPC loop; each call doubles the words it was sent, replies from its
   buffer and prints a fixed line. */
struct ThreadParam { unsigned attr, option; void (*entry)(void *); unsigned stackSize, priority; };

int printf(const char *text, ...);
int CreateThread(struct ThreadParam *param);
int StartThread(int thread, void *arg);
void *sceSifSetRpcQueue(void *queue, int thread);
void *sceSifRegisterRpc(void *server, unsigned sid, void *(*fn)(unsigned, void *, int), void *buffer, void *cfunc,
                        void *cbuffer, void *queue);
int sceSifRpcLoop(void *queue);

static unsigned buffer[16];
static unsigned server[17];
static unsigned queue[6];

static void *serve(unsigned fno, void *data, int size) {
  unsigned *words = data;
  for (int i = 0; i < size / 4 && i < 16; ++i) words[i] *= 2;
  printf(fno == 1 ? "irx server: call 1" : "irx server: another call");
  return data;
}

static void loop(void *arg) {
  sceSifSetRpcQueue(queue, 0);
  sceSifRegisterRpc(server, 0x5150, serve, buffer, 0, 0, queue);
  sceSifRpcLoop(queue);
}

int _start(int argc, char **argv) {
  struct ThreadParam p = {0x02000000, 0, loop, 0x800, 40};
  StartThread(CreateThread(&p), 0);
  return 0;
}
