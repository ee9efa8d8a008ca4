#include <cstdio>

#include "ksbpack.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

int main(int argc, char** argv) {
  // Relative names mean the directory the run was started in, whatever happens later.
  HPPinStartDir();
  const KtToolInfo tool{"ksbpack", nullptr, kKpExitFailed};
  return KtFinishOutput(tool, KpMain(argc, argv));
}
