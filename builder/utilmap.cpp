#include "utilmap.h"

#include "diagnostics.h"

void MapUtilStubA() { MG_ASSERT("Called a stub"); }

void MapUtilStubB() { MG_ASSERT("Called a stub"); }
