/* What every faulting code resource of the tests does first: prints a line, which must
   reach the output before the fault's line. */
#include "ksbrun.h"

#define BEFORE_THE_FAULT() PrintTxt("printed before the fault")
