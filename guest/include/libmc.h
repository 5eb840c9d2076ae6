/* The SDK memory-card library (libmc), by the console SDK's names. Bodies
   run on the host over card folders; ports 0 and 1, slot 0. Every call but
   sceMcSync answers 0 at once: its result comes from the next sceMcSync. */
#ifndef VELQUOR_LIBMC_H
#define VELQUOR_LIBMC_H

#ifdef __cplusplus
extern "C" {
#endif

#define SCE_MC_RDONLY 0x0001
#define SCE_MC_WRONLY 0x0002
#define SCE_MC_RDWR 0x0003
#define SCE_MC_CREAT 0x0200
#define SCE_MC_TRUNC 0x0400

#define SCE_MC_FILE_NAME 0x10

typedef struct {
  unsigned char reserved, second, minute, hour, day, month;
  unsigned short year;
} sceMcStDateTime;

typedef struct {
  sceMcStDateTime created;
  sceMcStDateTime modified;
  unsigned fileSizeByte;
  unsigned short attrFile;
  unsigned short reserve1;
  unsigned reserve2[2];
  unsigned char entryName[32];
} sceMcTblGetDir;

int sceMcInit(void);
int sceMcGetInfo(int port, int slot, int* type, int* free, int* format);
int sceMcOpen(int port, int slot, const char* name, int mode);
int sceMcClose(int fd);
int sceMcSeek(int fd, int offset, int origin);
int sceMcRead(int fd, void* buffer, int size);
int sceMcWrite(int fd, const void* buffer, int size);
int sceMcFlush(int fd);
int sceMcMkdir(int port, int slot, const char* name);
int sceMcChdir(int port, int slot, const char* name, char* current);
int sceMcGetDir(int port, int slot, const char* name, unsigned mode, int maxEntries, sceMcTblGetDir* table);
int sceMcSetFileInfo(int port, int slot, const char* name, const sceMcTblGetDir* info, unsigned valid);
int sceMcDelete(int port, int slot, const char* name);
int sceMcFormat(int port, int slot);
int sceMcUnformat(int port, int slot);
int sceMcGetEntSpace(int port, int slot, const char* path);
int sceMcRename(int port, int slot, const char* name, const char* newName);
/* 1 and the last call's number and result, once; -1 when none is pending. */
int sceMcSync(int mode, int* cmd, int* result);

#ifdef __cplusplus
}
#endif

#endif
