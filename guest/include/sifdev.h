/* The SDK's file calls: device paths ("host0:", "cdrom0:", "mc0:",
   "rom0:") opened through the runtime's guest file table. */
#ifndef VELQUOR_SIFDEV_H
#define VELQUOR_SIFDEV_H

#ifdef __cplusplus
extern "C" {
#endif

#define SCE_RDONLY 0x0001
#define SCE_WRONLY 0x0002
#define SCE_RDWR 0x0003
#define SCE_APPEND 0x0100
#define SCE_CREAT 0x0200
#define SCE_TRUNC 0x0400
#define SCE_EXCL 0x0800

#define SCE_SEEK_SET 0
#define SCE_SEEK_CUR 1
#define SCE_SEEK_END 2

/* Descriptors start at 3; failures return -1. */
int sceOpen(const char* path, int flags);
int sceClose(int fd);
int sceLseek(int fd, int offset, int whence);
int sceRead(int fd, void* buffer, int count);
int sceWrite(int fd, const void* buffer, int count);
int sceIoctl(int fd, int request, void* argument);

#ifdef __cplusplus
}
#endif

#endif
