/* Makes a system call of its own (getpid, 20) with int 0x80. */
#include "fault.h"

#ifdef __WATCOMC__
long OwnCall(void);
#pragma aux OwnCall = "mov eax, 20" "int 80h" value [eax];
#else
static long OwnCall(void) {
  long r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(20));
  return r;
}
#endif

long KrsbMain(void) {
  BEFORE_THE_FAULT();
  return OwnCall();
}
