/* 1,100,000 bytes of read-only data: the image is larger than 1 MiB. */
#include "real.h"

static const unsigned char blob[1100000] = {3, 1, 4, 1, 5, 9, 2, 6};

long BlobSum(void) {
  long sum = 0, i;
  for (i = 0; i < (long)sizeof blob; i += 4096) sum += blob[i];
  return sum + blob[5] * 1000 + (long)sizeof blob;
}
