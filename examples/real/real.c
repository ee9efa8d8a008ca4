/* The example code resource "real": the parts of real.h run in turn, each printing what
   it computed, and the answer combines their results. */
#include "ksbrun.h"
#include "real.h"

long KrsbMain(void) {
  long a = Arith();
  long t = Tables();
  long m = ArenaCheck();
  long b = BlobSum();
  PrintTxt("done");
  return a + t + m + b + KrsbStrLen("seven..");
}
