/* Stand-in for the host library that the link file names: one routine that code
   resources may call, the length of a zero-terminated text. */
#include "ksbrun.h"

long KrsbStrLen(const char *text) {
  long n = 0;
  while (text[n] != 0) ++n;
  return n;
}
