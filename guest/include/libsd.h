/* The SDK's remote sound library (libsd over SIF), by its names: the
   calls reach the IOP's sound server or, without one, the host's transfer
   bookkeeping. */
#ifndef VELQUOR_LIBSD_H
#define VELQUOR_LIBSD_H

#ifdef __cplusplus
extern "C" {
#endif

#define SD_REMOTE_VOICE_TRANSFER 0x80D0
#define SD_REMOTE_BLOCK_TRANSFER 0x80E0
#define SD_REMOTE_VOICE_STATUS 0x80F0
#define SD_REMOTE_BLOCK_STATUS 0x8100

int sceSdRemoteInit(void);
/* arg, command, then the channel, the mode and up to three transfer words. */
int sceSdRemote(int arg, int command, ...);

#ifdef __cplusplus
}
#endif

#endif
