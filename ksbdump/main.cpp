#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

int main(int argc, char** argv) {
  static const KtToolInfo tool{"ksbdump", nullptr, kKdExitFailed};
  KtEndOnHeapExhaustion(tool, FDiscardAllBeside);
  // Relative names mean the directory the run was started in, whatever happens later.
  HPPinStartDir();
  return KdMain(argc, argv);
}
