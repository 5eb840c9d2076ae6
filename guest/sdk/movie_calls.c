/* Plays a movie file of the host root through the SDK's MPEG calls: the
   file is handed to the demultiplexer from the program's own buffer, an
   audio stream callback counts the audio packets, and every picture is
   printed with its frame index, size and the CRC-32 of the image buffer. */
#include <stdio.h>
#include <string.h>

#include "image_crc.h"
#include "libmpeg.h"
#include "sifdev.h"

#define FILE_MAX (1 << 20)
#define IMAGE_MAX (640 * 480 * 4)

static unsigned char file[FILE_MAX];
static unsigned char image[IMAGE_MAX] __attribute__((aligned(64)));
static unsigned char work[0x2000] __attribute__((aligned(64)));
static sceMpeg mpeg;
static int audioPackets, audioBytes;

static int onAudio(sceMpeg* mp, sceMpegCbDataStr* data, void* any) {
  ++audioPackets;
  audioBytes += data->len;
  return 1;
}

int main(int argc, char** argv) {
  char path[128];
  strcpy(path, "host0:");
  strcat(path, argc > 1 ? argv[1] : "movie.pss");
  int fd = sceOpen(path, SCE_RDONLY);
  if (fd < 0) return 1;
  int size = sceRead(fd, file, FILE_MAX);
  sceClose(fd);
  sceMpegInit();
  if (!sceMpegCreate(&mpeg, work, sizeof work)) return 2;
  sceMpegAddStrCallback(&mpeg, sceMpegStrPCM, 0, onAudio, 0);
  int offset = 0;
  while (!sceMpegIsEnd(&mpeg)) {
    while (offset < size && sceMpegIsRefBuffEmpty(&mpeg)) {
      int n = size - offset < 4096 ? size - offset : 4096;
      offset += sceMpegDemuxPss(&mpeg, file + offset, n);
    }
    /* Drained: only the last picture's display time is left to run out. */
    if (offset >= size && sceMpegIsRefBuffEmpty(&mpeg)) continue;
    sceMpegGetPicture(&mpeg, image, 0);
    int bytes = ((mpeg.width + 15) / 16) * ((mpeg.height + 15) / 16) * 16 * 64;
    printf("picture %d %dx%d crc %08x\n", mpeg.frameCount, mpeg.width, mpeg.height, imageCrc32(image, bytes));
  }
  printf("end %d audio %d packets %d bytes\n", sceMpegIsEnd(&mpeg), audioPackets, audioBytes);
  sceMpegDelete(&mpeg);
  return 0;
}
