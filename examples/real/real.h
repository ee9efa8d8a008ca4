/* The parts of the example code resource "real", each in a source of its own, as a C
   library's would be. They print through the loader's services and their own
   formatting: a code resource has no host C library, so no printf and no malloc. */
#ifndef REAL_H
#define REAL_H

#include <stddef.h>

/* fmt.c: writes a number as decimal text into a buffer of the image's data and prints
   it; the service prints only text that lies in the image. */
void PrintU64(unsigned long long n);
void PrintI64(long long n);

/* arena.c: a static arena of 1 MiB of zeroed memory in place of malloc. */
void *ArenaAlloc(size_t bytes);
long ArenaCheck(void);

/* arith.c: 64-bit division and remainder, floating point. */
long Arith(void);

/* table.c: a jump table, a table of function pointers with a service in it, struct
   copies, memset, initialised and zeroed globals. */
long Tables(void);

/* blob.c: read-only data that makes the image larger than 1 MiB. */
long BlobSum(void);

#endif
