#include <cstdio>

#include "filemgr/filemgr.h"
#include "ksbpack.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

int main(int argc, char** argv) {
  // Relative names mean the directory the run was started in, whatever happens later.
  static const KtToolInfo tool{"ksbpack", nullptr, kKpExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  HPPinStartDir();
  return KtFinishOutput(tool, KpMain(argc, argv));
}
