/* The example built natively (gcc -m32): plain host functions in place of the loader's
   services, and main in place of the loader, printing what ksbrun prints around a run. */
#include <stdio.h>

#include "ksbrun.h"

long KrsbMain(void);

long PrintTxt(const char *text) {
  long n = 0;
  while (text[n] != 0) ++n;
  printf("%s\n", text);
  return n;
}

long PrintNum(long n) {
  printf("%ld\n", n);
  return n;
}

long HostNum(void) { return 1000; }

long AddNums(long a, long b) { return a + b; }

long KrsbStrLen(const char *text) {
  long n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int main(void) {
  long r = KrsbMain();
  printf("ksbrun: \"real\" returned %ld\n", r);
  return 0;
}
