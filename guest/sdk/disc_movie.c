/* Plays a movie file of the disc through the SDK's MPEG calls fed by a CD
   stream: sceCdStStart on the file hands its bytes to the decoder, so the
   program only asks for pictures. Each picture is printed with its frame
   index, size and the CRC-32 of the image buffer. With "late" the decoder
   is created after the stream has started (its first bytes wait for it); with
   "drain" the program first reads the stream to the file's end, ahead of
   the decoder. */
#include <stdio.h>
#include <string.h>

#include "libcdvd.h"
#include "image_crc.h"
#include "libmpeg.h"

#define IMAGE_MAX (640 * 480 * 4)

static unsigned char image[IMAGE_MAX] __attribute__((aligned(64)));
static unsigned char work[0x2000] __attribute__((aligned(64)));
static sceMpeg mpeg;

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "cdrom0:\\MOVIE.PSS;1";
  const int late = argc > 2 && strcmp(argv[2], "late") == 0;
  sceCdInit(0);
  sceCdlFILE file;
  if (!sceCdSearchFile(&file, name)) return 1;
  sceCdRMode mode = {0, 0, 0, 0};
  sceCdStInit(64, 4, 0x100000);
  sceMpegInit();
  if (!late && !sceMpegCreate(&mpeg, work, sizeof work)) return 2;
  if (!sceCdStStart(file.lsn, &mode)) return 3;
  if (late && !sceMpegCreate(&mpeg, work, sizeof work)) return 2;
  if (argc > 2 && strcmp(argv[2], "drain") == 0) {
    static unsigned char ring[16 * 2048];
    unsigned error = 0;
    while (sceCdStRead(16, ring, SCECdStreamBlocking, &error) > 0 && !error) {
    }
  }
  int pictures = 0;
  while (!sceMpegIsEnd(&mpeg)) {
    /* Past the last picture the call returns without writing the image
       until that picture's display time has run out: a marker no
       picture holds tells those returns apart. */
    memset(image, 0xA5, 64);
    if (sceMpegGetPicture(&mpeg, image, 0) < 0) return 4;
    if (image[0] == 0xA5 && image[3] == 0xA5 && image[63] == 0xA5) continue;
    int bytes = ((mpeg.width + 15) / 16) * ((mpeg.height + 15) / 16) * 16 * 64;
    printf("picture %d %dx%d crc %08x\n", mpeg.frameCount, mpeg.width, mpeg.height, imageCrc32(image, bytes));
    ++pictures;
  }
  printf("end %d after %d pictures\n", sceMpegIsEnd(&mpeg), pictures);
  sceCdStStop();
  sceMpegDelete(&mpeg);
  return 0;
}
