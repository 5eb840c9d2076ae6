/* CRC-32 (the zlib polynomial) of a guest buffer: the movie programs print
   it for each picture the host wrote. */
#ifndef VELQUOR_GUEST_IMAGE_CRC_H
#define VELQUOR_GUEST_IMAGE_CRC_H

unsigned imageCrc32(const unsigned char* p, int n);

#endif
