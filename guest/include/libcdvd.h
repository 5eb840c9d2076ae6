/* The SDK disc library (libcdvd), by the console SDK's names. Bodies run on
   the host over the disc folder and image; streams are paced by VBlanks. */
#ifndef VELQUOR_LIBCDVD_H
#define VELQUOR_LIBCDVD_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned lsn;
  unsigned size;
  char name[16];
  unsigned char date[8];
} sceCdlFILE;

typedef struct {
  unsigned char trycount, spindlctrl, datapattern, pad;
} sceCdRMode;

int sceCdInit(int mode);
int sceCdMmode(int media);
int sceCdSearchFile(sceCdlFILE* file, const char* name);
int sceCdRead(unsigned lbn, unsigned sectors, void* buffer, sceCdRMode* mode);
int sceCdGetError(void);
int sceCdStatus(void);

enum { SCECdStreamBlocking = 1 };
int sceCdStInit(unsigned bufferSectors, unsigned banks, unsigned iopBuffer);
int sceCdStStart(unsigned lbn, sceCdRMode* mode);
int sceCdStSeek(unsigned lbn);
int sceCdStStop(void);
int sceCdStRead(unsigned sectors, void* buffer, unsigned mode, unsigned* error);
int sceCdStPause(void);
int sceCdStResume(void);
int sceCdStStat(void);

#ifdef __cplusplus
}
#endif

#endif
