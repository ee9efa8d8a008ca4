// The LStr operations that take a handle: they ask the memory manager for the size.
#include "support/lstrhandle.h"

#include "memory/memory.h"
#include "support/strutil.h"

uint8_t* LStrHChars(Handle h, int32_t* len) {
  // The zone-level check walks only the master blocks, so any value of h is safe here.
  int32_t size = -1;
  if (MIsHandle(MAppZone(), h)) {
    size = MGetHandleSize(MAppZone(), h);
  } else if (MIsHandle(MDSZone(), h)) {
    size = MGetHandleSize(MDSZone(), h);
  }
  return LStrCharsWithin(size < 0 ? nullptr : AZDeref(h), size, len);
}

void LStrHToUpper(Handle h) {
  int32_t n;
  uint8_t* c = LStrHChars(h, &n);
  for (int32_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(ToUpperChar(c[i]));
}

void LStrHToLower(Handle h) {
  int32_t n;
  uint8_t* c = LStrHChars(h, &n);
  for (int32_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(ToLowerChar(c[i]));
}
