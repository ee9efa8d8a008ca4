/* 64-bit division and remainder, signed and unsigned, and floating point to integer:
   the helpers the compilers call for them come from each route's libraries. */
#include "ksbrun.h"
#include "real.h"

static volatile unsigned long long big = 0x0123456789abcdefULL;
static volatile long long neg = -9000000000123LL;
static volatile unsigned long long divisor = 1000003ULL;
static volatile double scale = 1.5;

long Arith(void) {
  unsigned long long q = big / divisor, r = big % divisor;
  long long sq = neg / 7, sr = neg % 7;
  double d = 1.0;
  long i, truncated, negative;
  PrintU64(q);
  PrintU64(r);
  PrintI64(sq);
  PrintI64(sr);
  PrintU64(big * 3 + (big >> 5));
  for (i = 0; i < 10; ++i) d = d * scale + 0.25;
  truncated = (long)(d * 8.0);
  negative = (long)(-d);
  PrintNum(truncated);
  PrintNum(negative);
  PrintU64((unsigned long long)(d * 1048576.0));
  return (long)(r & 0x7fff) + truncated;
}
