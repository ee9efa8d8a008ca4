// codepack with the test switches of the memory manager and the host seam armed from the
// environment, for the fault sweeps of the end-to-end tests. The shipped program has no
// such switches.
//
//   KT_FAIL_ALLOC=N              the Nth counted allocation of the run fails
//   KT_FAIL_IO=kind:N:errno[:s]  call N of a host-call kind ("fwrite", "rename", ... as
//                                HIOKindName spells them) fails with errno (a number or
//                                EIO, ENOSPC, EACCES, EFBIG); ":s" makes it sticky. Several
//                                faults of different kinds go in a list split by commas
//   KT_KILL_AT=kind:N            call N of a host-call kind (open, fread, fwrite, fseek,
//                                fflush, fclose, rename or chmod) is never made: the
//                                process ends there with SIGKILL, as when it is killed
//   KT_COUNT=file                at exit, however the run ends, writes to file one line
//                                "alloc <n>" and one line "<kind> <n>" per host-call kind:
//                                the counts of this run, so that a sweep knows its range
//
// A malformed setting ends the run with status 3 before anything else happens, so that a
// sweep can never mistake a switch it did not arm for a fault that did no harm.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codepack.h"
#include "memory/memtest.h"
#include "platform/hostio.h"

namespace {

constexpr int kBadSetting = 3;

std::string gCountFile;

// Writes the counts of the run; registered with atexit so that the fatal reports, which
// end the program through exit, are counted too.
void WriteCounts() {
  FILE* f = std::fopen(gCountFile.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "alloc %d\n", MTestAllocCount());
  for (int k = 0; k < kHIOKindCount; ++k) {
    HIOKind kind = static_cast<HIOKind>(k);
    std::fprintf(f, "%s %d\n", HIOKindName(kind), HIOCallCount(kind));
  }
  std::fclose(f);
}

// A positive decimal count, or -1.
long ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v > 0 ? v : -1;
}

int ParseErrno(const std::string& text) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EFBIG", EFBIG}};
  for (const auto& n : kNames) {
    if (text == n.name) return n.value;
  }
  return static_cast<int>(ParseCount(text));
}

// Arms the host-call fault described by "kind:N:errno[:s]". False when it is malformed.
bool ArmIoFault(const std::string& setting) {
  size_t a = setting.find(':');
  size_t b = a == std::string::npos ? a : setting.find(':', a + 1);
  if (b == std::string::npos) return false;
  size_t c = setting.find(':', b + 1);
  std::string kindName = setting.substr(0, a);
  long nth = ParseCount(setting.substr(a + 1, b - a - 1));
  int err = ParseErrno(setting.substr(b + 1, c == std::string::npos ? c : c - b - 1));
  bool sticky = c != std::string::npos && setting.substr(c + 1) == "s";
  if (c != std::string::npos && !sticky) return false;
  if (nth < 0 || err < 0) return false;
  for (int k = 0; k < kHIOKindCount; ++k) {
    if (kindName == HIOKindName(static_cast<HIOKind>(k))) {
      HIOFailCall(static_cast<HIOKind>(k), static_cast<int32_t>(nth), err, sticky);
      return true;
    }
  }
  return false;
}

// The call at which the process ends, for KT_KILL_AT.
HIOKind gKillKind = kHIOKindCount;
int32_t gKillNth = 0;

// Ends the process before call gKillNth of gKillKind is made. The seam counts a call
// before it reaches the table entry, so the count already includes this one.
void KillAt(HIOKind kind) {
  if (kind == gKillKind && HIOCallCount(kind) == gKillNth) {
    std::fflush(stdout);
    raise(SIGKILL);
  }
}

int KillOpen(const char* path, int flags, mode_t mode) {
  KillAt(kHIOOpen);
  return HIODefaultCalls().open(path, flags, mode);
}
size_t KillFread(void* buf, size_t size, size_t n, FILE* s) {
  KillAt(kHIOFread);
  return HIODefaultCalls().fread(buf, size, n, s);
}
size_t KillFwrite(const void* buf, size_t size, size_t n, FILE* s) {
  KillAt(kHIOFwrite);
  return HIODefaultCalls().fwrite(buf, size, n, s);
}
int KillFseek(FILE* s, off_t offset, int whence) {
  KillAt(kHIOFseek);
  return HIODefaultCalls().fseek(s, offset, whence);
}
int KillFflush(FILE* s) {
  KillAt(kHIOFflush);
  return HIODefaultCalls().fflush(s);
}
int KillFclose(FILE* s) {
  KillAt(kHIOFclose);
  return HIODefaultCalls().fclose(s);
}
int KillRename(const char* from, const char* to) {
  KillAt(kHIORename);
  return HIODefaultCalls().rename(from, to);
}
int KillChmod(const char* path, mode_t mode) {
  KillAt(kHIOChmod);
  return HIODefaultCalls().chmod(path, mode);
}

// Puts the killing entries into the seam's table for "kind:N". False when malformed.
bool ArmKill(const std::string& setting) {
  size_t colon = setting.find(':');
  if (colon == std::string::npos) return false;
  std::string kindName = setting.substr(0, colon);
  long nth = ParseCount(setting.substr(colon + 1));
  if (nth < 0) return false;
  HIOCalls& calls = HIOCurrentCalls();
  struct {
    HIOKind kind;
    void (*install)(HIOCalls&);
  } const kKinds[] = {
      {kHIOOpen, [](HIOCalls& c) { c.open = KillOpen; }},
      {kHIOFread, [](HIOCalls& c) { c.fread = KillFread; }},
      {kHIOFwrite, [](HIOCalls& c) { c.fwrite = KillFwrite; }},
      {kHIOFseek, [](HIOCalls& c) { c.fseek = KillFseek; }},
      {kHIOFflush, [](HIOCalls& c) { c.fflush = KillFflush; }},
      {kHIOFclose, [](HIOCalls& c) { c.fclose = KillFclose; }},
      {kHIORename, [](HIOCalls& c) { c.rename = KillRename; }},
      {kHIOChmod, [](HIOCalls& c) { c.chmod = KillChmod; }},
  };
  for (const auto& k : kKinds) {
    if (kindName == HIOKindName(k.kind)) {
      gKillKind = k.kind;
      gKillNth = static_cast<int32_t>(nth);
      k.install(calls);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* alloc = std::getenv("KT_FAIL_ALLOC");
  const char* io = std::getenv("KT_FAIL_IO");
  const char* count = std::getenv("KT_COUNT");
  if (alloc) {
    long n = ParseCount(alloc);
    if (n < 0) {
      std::fprintf(stderr, "codepack_faults: bad KT_FAIL_ALLOC \"%s\"\n", alloc);
      return kBadSetting;
    }
    MTestFailNthAlloc(static_cast<int32_t>(n));
  }
  if (io) {
    std::string list = io;
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      if (!ArmIoFault(list.substr(at, comma - at))) {
        std::fprintf(stderr, "codepack_faults: bad KT_FAIL_IO \"%s\"\n", io);
        return kBadSetting;
      }
      at = comma + 1;
    }
  }
  const char* kill = std::getenv("KT_KILL_AT");
  if (kill && !ArmKill(kill)) {
    std::fprintf(stderr, "codepack_faults: bad KT_KILL_AT \"%s\"\n", kill);
    return kBadSetting;
  }
  if (count && *count) {
    gCountFile = count;
    std::atexit(WriteCounts);
  }
  int status = CPMain(argc, argv);
  std::fflush(stdout);
  return status;
}
