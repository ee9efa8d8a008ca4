/* Runs an instruction the processor refuses (ud2). */
#include "fault.h"

#ifdef __WATCOMC__
void Refused(void);
#pragma aux Refused = 0x0f 0x0b;
#else
static void Refused(void) { __asm__ volatile("ud2"); }
#endif

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  Refused();
  return 0;
}
