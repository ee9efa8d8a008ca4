#include "toolinfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "ktversion.h"

const char* KtVersion() { return KT_VERSION_TEXT; }

bool KtStandardOption(const char* arg, const KtToolInfo& tool, int* status) {
  if (arg == nullptr) return false;
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    tool.printUsage();
  } else if (std::strcmp(arg, "--version") == 0) {
    std::printf("%s (korvane code tools) %s\n", tool.name, KtVersion());
  } else {
    return false;
  }
  *status = KtFinishOutput(tool, 0);
  return true;
}

int KtFinishOutput(const KtToolInfo& tool, int status) {
  // A full disk or a closed pipe shows only at the flush, or in the error flag of an
  // earlier write that the program did not look at.
  bool lost = std::fflush(stdout) != 0;
  lost = std::ferror(stdout) != 0 || lost;
  if (!lost) return status;
  std::fprintf(stderr, "%s: the standard output cannot be written\n", tool.name);
  // Said once: a later check of the same run finds nothing new to report.
  std::clearerr(stdout);
  return status == 0 ? tool.failStatus : status;
}

namespace {

const KtToolInfo* gExhaustedTool = nullptr;
void (*gExhaustedCleanup)() = nullptr;

// Runs where the allocation failed; it never returns, so nothing unwinds through code
// that cannot take an exception.
void OnHeapExhausted() {
  std::set_new_handler(nullptr);
  if (gExhaustedCleanup) gExhaustedCleanup();
  std::fflush(stdout);
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s: out of memory\n", gExhaustedTool->name);
  if (n > 0) {
    ssize_t done = write(2, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    static_cast<void>(done);
  }
  _exit(gExhaustedTool->failStatus);
}

}  // namespace

void KtEndOnHeapExhaustion(const KtToolInfo& tool, void (*cleanup)()) {
  gExhaustedTool = &tool;
  gExhaustedCleanup = cleanup;
  std::set_new_handler(OnHeapExhausted);
}
