// Placeholder hooks of facilities that a larger host would provide: zone locks, set-up
// callbacks, preferences and text destinations. The library calls them; these programs
// give them nothing to do.
#pragma once

#include <cstdint>

int32_t ZoneHook(int32_t zoneLock);
void InitHook();
// Knows no preferences: answers kNoPrefErr and leaves *value untouched.
int32_t PrefLookup(int32_t kind, const uint8_t* key, void* value);
// Text destination writer; in this program a stub that ends with "Called a stub".
[[noreturn]] void TWrite(void* dest, const char* text, int32_t len);
