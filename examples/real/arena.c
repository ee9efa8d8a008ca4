/* A bump allocator over 1 MiB of zeroed data: the loader gives the image's memory end,
   zeros included, so the whole arena reads as zero before it is used. */
#include "ksbrun.h"
#include "real.h"

#define ARENA_BYTES (1024L * 1024L)

static unsigned char arena[ARENA_BYTES];
static size_t used;

void *ArenaAlloc(size_t bytes) {
  void *p;
  bytes = (bytes + 7) & ~(size_t)7;
  if (bytes > ARENA_BYTES - used) return 0;
  p = arena + used;
  used += bytes;
  return p;
}

/* Sums the arena before and after filling it, so that every byte of it is touched. */
long ArenaCheck(void) {
  unsigned long before = 0, after = 0;
  long i;
  unsigned char *all;
  for (i = 0; i < ARENA_BYTES; ++i) before += arena[i];
  all = (unsigned char *)ArenaAlloc(ARENA_BYTES - 64);
  if (all == 0) return -1;
  for (i = 0; i < ARENA_BYTES - 64; ++i) all[i] = (unsigned char)(i * 7);
  for (i = 0; i < ARENA_BYTES; ++i) after += arena[i];
  PrintNum((long)before);
  PrintNum((long)after);
  PrintNum(ArenaAlloc(128) == 0); /* 64 bytes are left: this one does not fit */
  return (long)(after & 0xffff);
}
