#include "output.h"

#include "diagnostics.h"

// The resource manager that writes the file is not part of the build yet; until it is,
// the output step says so and fails, so that no run reports an output it did not write.
int32_t WriteResourceFile(Handle, Handle, Handle) {
  MsgPrintf("the output step is not available yet");
  return 1;
}
