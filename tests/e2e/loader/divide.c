/* Divides by zero. */
#include "fault.h"

static volatile long zero;

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  return 1000 / zero;
}
