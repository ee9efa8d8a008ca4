/* Stores far behind its memory, into the loader's guard. */
#include "fault.h"

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  *(volatile long *)0x8000 = 1;
  return 0;
}
