/* Never returns. */
#include "fault.h"

/* Being volatile, the counter keeps the compiler from dropping the loop. */
static volatile long ticks;

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  for (;;) ++ticks;
}
