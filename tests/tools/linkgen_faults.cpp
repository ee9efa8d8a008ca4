// linkgen with the test switches of tests/tools/faults/faultswitch.h.
#include "faults/faultswitch.h"
#include "linkgen.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

namespace {

// Keeps the run's state at file scope, so the heap-exhaustion callback hands LgRemoveOutputs the
// same state LinkgenMain works on.
LinkgenState gRun;

// Binds gRun, as KtRunWithFaults is given a function of argc and argv alone.
int Run(int argc, char** argv) { return LinkgenMain(argc, argv, gRun); }

}  // namespace

int main(int argc, char** argv) {
  static const KtToolInfo tool{"linkgen", [] { std::fputs(LgUsageText(), stdout); }, 1};
  KtEndOnHeapExhaustion(tool, [] { LgRemoveOutputs(gRun); });
  HPPinStartDir();
  return KtRunWithFaults("linkgen_faults", Run, argc, argv);
}
