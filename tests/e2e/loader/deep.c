/* Recurses without end until its stack runs out. */
#include "fault.h"

static long Deep(volatile long *n) {
  volatile long local[16];
  local[0] = *n + 1;
  return Deep(local) + local[1];
}

long KrsbMain(void) {
  long start = 0;
  BEFORE_THE_FAULT();
  return Deep(&start);
}
