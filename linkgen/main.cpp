// linkgen: writes the linker directive file and the glue source of a code resource from
// a directive file. All the work is in lgcore; this is only the program's entry.
#include <cstdio>

#include "linkgen.h"
#include "platform/hostpath.h"
#include "toolinfo.h"

namespace {

LinkgenState* gRun = nullptr;

// A run that cannot go on leaves no output, as every failed run.
void RemoveOutputs() {
  if (gRun) LgRemoveOutputs(*gRun);
}

}  // namespace

int main(int argc, char** argv) {
  static const KtToolInfo tool{"linkgen", [] { std::fputs(LgUsageText(), stdout); }, 1};
  KtEndOnHeapExhaustion(tool, RemoveOutputs);
  int status = 0;
  if (argc > 1 && KtStandardOption(argv[1], tool, &status)) return status;
  // The directive file named by -f is taken against the directory linkgen was started in.
  HPPinStartDir();
  LinkgenState st;
  gRun = &st;
  return KtFinishOutput(tool, LinkgenMain(argc, argv, st));
}
