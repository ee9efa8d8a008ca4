// Host services that codepack never needs. Reaching one is a program fault.
#include "diagnostics.h"

void TWrite(void* /*dest*/, const char* /*text*/, int32_t /*len*/) { MG_ASSERT("Called a stub"); }
