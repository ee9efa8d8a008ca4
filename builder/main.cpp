#include "codepack.h"
#include "filemgr/filemgr.h"
#include "toolinfo.h"

int main(int argc, char** argv) {
  static const KtToolInfo tool{"codepack", CPPrintHelp, kExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  // --help (-h) and --version are answered where an option may stand; as the value of an
  // option (-c --help) they stay values.
  for (int i = 1; i < argc; i += 2) {
    int status = 0;
    if (KtStandardOption(argv[i], tool, &status)) return status;
  }
  return KtFinishOutput(tool, CPMain(argc, argv));
}
