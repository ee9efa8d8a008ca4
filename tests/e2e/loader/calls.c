/* Calls subroutines that the user's services library and a stub provide, with a text on
   its own stack for PrintTxt. */
#include "ksbrun.h"

#ifdef __WATCOMC__
#pragma aux (KrsbService) Twice;
#pragma aux (KrsbService) Greet;
#pragma aux (KrsbService) Answer;
#endif

long Twice(long a, long b); /* from the services library: 2 * (a + b) */
long Greet(long n);         /* from the services library: prints a line, answers n + 1 */
long Answer(void);          /* a stub */

long KrsbMain(void) {
  char text[8];
  text[0] = 'o';
  text[1] = 'n';
  text[2] = '\t';
  text[3] = 's';
  text[4] = 't';
  text[5] = 'a';
  text[6] = 'k';
  text[7] = 0;
  PrintTxt(text);
  return Twice(3, 4) + Greet(41) + Answer();
}
