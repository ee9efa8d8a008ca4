/* Decimal text of 64-bit numbers, written into a buffer of initialised data and handed to
   PrintTxt. */
#include "ksbrun.h"
#include "real.h"

static char text[24] = "0";

static void PrintDecimal(unsigned long long n, int negative) {
  char digits[24];
  int count = 0, at = 0;
  do {
    digits[count++] = (char)('0' + (int)(n % 10));
    n /= 10;
  } while (n != 0);
  if (negative) text[at++] = '-';
  while (count > 0) text[at++] = digits[--count];
  text[at] = 0;
  PrintTxt(text);
}

void PrintU64(unsigned long long n) { PrintDecimal(n, 0); }

void PrintI64(long long n) {
  if (n < 0) {
    PrintDecimal(0 - (unsigned long long)n, 1);
  } else {
    PrintDecimal((unsigned long long)n, 0);
  }
}
