/* Stores through a null pointer. */
#include "fault.h"

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  *(volatile long *)0 = 1;
  return 0;
}
