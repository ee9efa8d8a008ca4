/* Stand-in for the host library that the link file names: the routines that code
   resources may call, the length of a zero-terminated text, and on the free route the
   five that compilers emit calls to in freestanding code (struct copies, zeroing loops):
   memcpy, memmove, memset, memcmp and strlen. The Watcom route takes those from the
   Watcom C library.

   KRLIB_NAME gives the routines other names, so that a host program can test them beside
   the host's own. */
#include "ksbrun.h"

#ifndef KRLIB_NAME
#define KRLIB_NAME(name) name
#endif

long KrsbStrLen(const char *text) {
  long n = 0;
  while (text[n] != 0) ++n;
  return n;
}

#ifndef __WATCOMC__
#include <stddef.h>

/* The compiler must not turn these loops back into calls of themselves. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

/* The string instructions copy and fill at any alignment; the direction flag, clear
   again afterwards as the calling convention requires, makes the copy run backwards when
   the target overlaps the source from above. */
void *KRLIB_NAME(memcpy)(void *dst, const void *src, size_t n) {
  void *d = dst;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void *KRLIB_NAME(memmove)(void *dst, const void *src, size_t n) {
  if (n == 0) return dst;
  if ((const char *)dst <= (const char *)src || (const char *)dst >= (const char *)src + n) {
    return KRLIB_NAME(memcpy)(dst, src, n);
  }
  void *d = (char *)dst + n - 1;
  const void *s = (const char *)src + n - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void *KRLIB_NAME(memset)(void *dst, int c, size_t n) {
  void *d = dst;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

int KRLIB_NAME(memcmp)(const void *a, const void *b, size_t n) {
  const unsigned char *p = (const unsigned char *)a;
  const unsigned char *q = (const unsigned char *)b;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return 0;
}

size_t KRLIB_NAME(strlen)(const char *text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
#endif
