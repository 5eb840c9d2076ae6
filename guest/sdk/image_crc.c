/*
 * Computes the CRC bit by bit, lowest bit first, without a table.
 */
#include "image_crc.h"

unsigned imageCrc32(const unsigned char* p, int n) {
  unsigned c = 0xFFFFFFFFu;
  for (int k = 0; k < n; ++k) {
    c ^= p[k];
    for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return ~c;
}
