/* The SDK MPEG library (libmpeg), by the console SDK's names. Bodies run on
   the host: pictures come decoded, paced and in 16x16 macroblock strips. */
#ifndef VELQUOR_LIBMPEG_H
#define VELQUOR_LIBMPEG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int width;
  int height;
  int frameCount;
  int reserved0;
  long long timeStamps[6];
  void* sys; /* the aligned work area */
  int reserved1[15];
} sceMpeg;

/* What a stream callback receives. */
typedef struct {
  unsigned type; /* 0 video, 1 and 2 audio */
  unsigned reserved;
  unsigned char* data;
  unsigned len;
  long long pts;
  long long dts;
} sceMpegCbDataStr;

typedef int (*sceMpegCallback)(sceMpeg* mp, sceMpegCbDataStr* data, void* anyData);

enum { sceMpegStrM2V = 0, sceMpegStrIPU = 1, sceMpegStrPCM = 1, sceMpegStrADPCM = 2 };

int sceMpegInit(void);
void* sceMpegCreate(sceMpeg* mp, void* work, int workSize);
int sceMpegDelete(sceMpeg* mp);
int sceMpegReset(sceMpeg* mp);
int sceMpegAddStrCallback(sceMpeg* mp, int type, int channel, sceMpegCallback cb, void* anyData);
int sceMpegAddCallback(sceMpeg* mp, int type, sceMpegCallback cb, void* anyData);
int sceMpegDemuxPss(sceMpeg* mp, unsigned char* pss, int size);
int sceMpegDemuxPssRing(sceMpeg* mp, unsigned char* pss, int size, unsigned char* ring, int ringSize);
int sceMpegAddBs(sceMpeg* mp, unsigned char* bs, int size);
int sceMpegGetPicture(sceMpeg* mp, void* image, int mbCount);
int sceMpegIsEnd(sceMpeg* mp);
int sceMpegIsRefBuffEmpty(sceMpeg* mp);
int sceMpegClearRefBuff(sceMpeg* mp);
int sceMpegSetDecodeMode(sceMpeg* mp, int ni, int np, int nb);
int sceMpegGetDecodeMode(sceMpeg* mp);
int sceMpegSetImageBuff(sceMpeg* mp, void* buffer);
int sceMpegDispWidth(sceMpeg* mp);
int sceMpegDispHeight(sceMpeg* mp);

#ifdef __cplusplus
}
#endif

#endif
