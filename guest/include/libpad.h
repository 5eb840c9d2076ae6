/* The SDK pad library (libpad), by the console SDK's names. Bodies run on
   the host; ports 0 and 1, slot 0. */
#ifndef VELQUOR_LIBPAD_H
#define VELQUOR_LIBPAD_H

#ifdef __cplusplus
extern "C" {
#endif

/* States scePadGetState reports. */
#define scePadStateDiscon 0
#define scePadStateFindPad 1
#define scePadStateExecCmd 5
#define scePadStateStable 6

/* Bits of the button word in frame bytes 2 and 3 (0 pressed). */
#define SCE_PADLselect 0x0001
#define SCE_PADLstart 0x0008
#define SCE_PADLup 0x0010
#define SCE_PADLright 0x0020
#define SCE_PADLdown 0x0040
#define SCE_PADLleft 0x0080
#define SCE_PADRcross 0x4000

int scePadInit(int mode);
int scePadEnd(void);
int scePadReset(void);
int scePadPortOpen(int port, int slot, void* buffer);
int scePadPortClose(int port, int slot);
unsigned scePadGetDmaStr(int port, int slot);
int scePadGetFrameCount(void);
int scePadRead(int port, int slot, unsigned char* frame);
int scePadGetState(int port, int slot);
int scePadStateIntToStr(int state, char* name);
int scePadSetReqState(int port, int slot, int state);
int scePadGetReqState(int port, int slot);
int scePadInfoAct(int port, int slot, int actuator, int term);
int scePadInfoMode(int port, int slot, int term, int offset);
int scePadSetMainMode(int port, int slot, int mode, int lock);
int scePadSetActDirect(int port, int slot, const unsigned char* data);
int scePadSetActAlign(int port, int slot, const unsigned char* align);
int scePadGetButtonMask(int port, int slot);
int scePadSetButtonInfo(int port, int slot, int mask);
int scePadInfoPressMode(int port, int slot);
int scePadEnterPressMode(int port, int slot);
int scePadExitPressMode(int port, int slot);
int scePadGetModVersion(void);

#ifdef __cplusplus
}
#endif

#endif
