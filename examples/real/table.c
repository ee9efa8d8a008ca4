/* Control and data as real code has them: a switch dense enough for a jump table, a
   table of function pointers that includes a service, struct copies and memset. */
#include <string.h>

#include "ksbrun.h"
#include "real.h"

struct Record {
  long key;
  long values[14];
  char tag[8];
};

long counter = 7;     /* initialised data */
long scratch[16];     /* zeroed data */
static struct Record saved;

static long Twice(long x) { return 2 * x; }
static long Negate(long x) { return -x; }
static long (*const ops[])(long) = {Twice, PrintNum, Negate, PrintNum};

static long Classify(long n) {
  switch (n) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 59;
    case 5: return 61;
    case 6: return 73;
    case 7: return 89;
    case 8: return 97;
    default: return -1;
  }
}

static struct Record Make(long key) {
  struct Record r;
  long i;
  memset(&r, 0, sizeof r);
  r.key = key;
  for (i = 0; i < 14; ++i) r.values[i] = key * i;
  r.tag[0] = 'r';
  return r;
}

long Tables(void) {
  long sum = 0, i;
  struct Record copy;
  for (i = -1; i <= 9; ++i) sum = sum * 3 + Classify(i);
  PrintNum(sum);
  for (i = 0; i < 4; ++i) sum += ops[i](counter + i);
  saved = Make(counter);
  copy = saved;
  copy.values[13] += 1;
  PrintNum(copy.values[13] - saved.values[13]);
  memset(scratch, 0x5a, sizeof scratch);
  for (i = 0; i < 16; ++i) sum += scratch[i] & 0xff;
  PrintNum(memcmp(&copy, &saved, sizeof copy) > 0);
  counter += 1;
  return sum + copy.key + counter;
}
