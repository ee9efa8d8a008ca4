/* A services library of the user's, built 32-bit and shared: each function answers from
   its stack arguments in EAX. */
#include <stdio.h>

long Twice(long a, long b) { return 2 * (a + b); }

long Greet(long n) {
  printf("greetings from the services library, %ld\n", n);
  return n + 1;
}
