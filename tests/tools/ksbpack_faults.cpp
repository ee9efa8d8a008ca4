// ksbpack with the test switches of tests/tools/faults/faultswitch.h.
#include "faults/faultswitch.h"
#include "filemgr/filemgr.h"
#include "ksbpack.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

// Registers FDiscardAllBeside for heap exhaustion and pins the start directory before KpMain goes
// to KtRunWithFaults, so both are in place for the run.
int main(int argc, char** argv) {
  static const KtToolInfo tool{"ksbpack", nullptr, kKpExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  HPPinStartDir();
  return KtRunWithFaults("ksbpack_faults", KpMain, argc, argv);
}
