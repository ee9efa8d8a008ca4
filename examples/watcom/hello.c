/* A code resource for the Watcom route: it reaches the loader's services through three
   subroutines, PrintTxt, HostNum and AddNums (which takes two arguments and returns
   their sum), and answers a number built from what they returned. */
#include "ksbrun.h"

static const char greeting[] = "hello from a code resource built with the Watcom tools";

long KrsbMain(void) {
  long sum = AddNums(HostNum(), 234);
  PrintTxt(greeting);
  return sum + KrsbStrLen("four");
}
