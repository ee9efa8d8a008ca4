// ksbdump with the test switches of tests/tools/faults/faultswitch.h.
#include "faults/faultswitch.h"
#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

// Hands KdMain to KtRunWithFaults only after the heap-exhaustion callback, FDiscardAllBeside, and
// the start directory are set up; its result is the exit status.
int main(int argc, char** argv) {
  static const KtToolInfo tool{"ksbdump", nullptr, kKdExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  HPPinStartDir();
  return KtRunWithFaults("ksbdump_faults", KdMain, argc, argv);
}
