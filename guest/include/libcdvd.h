/* The SDK disc library (libcdvd), by the console SDK's names, without
   streaming. Bodies run on the host over the disc folder and image. */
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

#ifdef __cplusplus
}
#endif

#endif
