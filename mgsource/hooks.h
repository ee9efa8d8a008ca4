// Placeholder hooks of facilities that a larger host would provide: zone locks, set-up
// callbacks, preferences and text destinations. The library calls them; these programs
// give them nothing to do.
#pragma once

#include <cstdint>

// The kinds of preference PrefLookup is asked for: the form of its value.
enum : int32_t {
  kPrefFlag = 3,   // a 32-bit flag
  kPrefInt32 = 4,  // a 32-bit integer
  kPrefPath = 5,   // a Path, filled in place
};
// A lookup's answer that tells its caller to give up: the path lookup then answers
// memory full.
inline constexpr int32_t kPrefGiveUpErr = 22;

// Answers 0: no zone is ever locked here. Defined here so that the two calls around every
// memory operation cost nothing.
inline int32_t ZoneHook(int32_t /*zoneLock*/) { return 0; }
void InitHook();
// Knows no preferences: answers kNoPrefErr and leaves *value untouched.
int32_t PrefLookup(int32_t kind, const uint8_t* key, void* value);
// Text destination writer; in this program a stub that ends with "Called a stub".
[[noreturn]] void TWrite(void* dest, const char* text, int32_t len);
