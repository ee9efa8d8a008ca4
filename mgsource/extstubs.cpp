// Host services that these programs never need. Reaching one is a program fault.
#include "hooks.h"
#include "support/report.h"

void TWrite(void* /*dest*/, const char* /*text*/, int32_t /*len*/) { MG_ASSERT("Called a stub"); }
