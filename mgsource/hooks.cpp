// Placeholder hooks: the places where a larger host would lock zones, run set-up
// callbacks or answer preferences. In these programs none of them has work to do.
#include "hooks.h"

#include "mgtypes.h"

void InitHook() {}

int32_t PrefLookup(int32_t /*kind*/, const uint8_t* /*key*/, void* /*value*/) { return kNoPrefErr; }
