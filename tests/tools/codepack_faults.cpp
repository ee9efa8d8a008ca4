// codepack with the test switches of tests/tools/faults/faultswitch.h, for the fault
// sweeps of the end-to-end tests.
#include "codepack.h"
#include "faults/faultswitch.h"
#include "filemgr/filemgr.h"
#include "toolinfo.h"

int main(int argc, char** argv) {
  static const KtToolInfo tool{"codepack", PrintUsage, kExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  return KtRunWithFaults("codepack_faults", CPMain, argc, argv);
}
