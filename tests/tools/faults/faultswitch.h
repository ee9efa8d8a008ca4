// The test switches of every program's fault build, armed from the environment; the
// shipped programs have none of them. Included by exactly one file of each fault program
// (it replaces the C++ heap's operator new).
//
//   KT_FAIL_ALLOC=N              the Nth counted allocation of the memory manager fails
//   KT_FAIL_NEW=N                the Nth allocation of the C++ heap (operator new, counted
//                                from the start of the run) fails as on exhaustion
//   KT_FAIL_IO=kind:N:errno[:s]  call N of a host-call kind ("fwrite", "rename", ... as
//                                HIOKindName spells them) fails with errno (a number or
//                                EIO, ENOSPC, EACCES, EFBIG); ":s" makes it sticky. Several
//                                faults of different kinds go in a list split by commas
//   KT_KILL_AT=kind:N            call N of a host-call kind (open, fread, fwrite, write,
//                                fseek, fflush, fsync, fclose, rename, chmod or unlink) is
//                                never made: the process ends there with SIGKILL
//   KT_COUNT=file                at exit, however the run ends, writes to file one line
//                                "alloc <n>", one "new <n>" and one "<kind> <n>" per
//                                host-call kind: the counts of this run, so that a sweep
//                                knows its range
//
// A malformed setting ends the run with status 3 before anything else happens, so that a
// sweep can never mistake a switch it did not arm for a fault that did no harm.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "memory/memtest.h"
#include "platform/hostio.h"

namespace {

constexpr int kBadSetting = 3;

// KT_FAIL_NEW: the C++ heap's allocation that fails, counted from the start of the run.
long gFailNew = 0;
long gNewCount = 0;
bool gCountNew = false;  // from the start of the run: the start-up's own are not swept

std::string gCountFile;

// Writes the counts of the run; registered with atexit so that the fatal reports, which
// end the program through exit, are counted too.
void WriteCounts() {
  FILE* f = std::fopen(gCountFile.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "alloc %d\n", MTestAllocCount());
  std::fprintf(f, "new %ld\n", gNewCount);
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
ssize_t KillWrite(int fd, const void* buf, size_t n) {
  KillAt(kHIOWrite);
  return HIODefaultCalls().write(fd, buf, n);
}
int KillFsync(int fd) {
  KillAt(kHIOFsync);
  return HIODefaultCalls().fsync(fd);
}
int KillUnlink(const char* path) {
  KillAt(kHIOUnlink);
  return HIODefaultCalls().unlink(path);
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
      {kHIOWrite, [](HIOCalls& c) { c.write = KillWrite; }},
      {kHIOFsync, [](HIOCalls& c) { c.fsync = KillFsync; }},
      {kHIOUnlink, [](HIOCalls& c) { c.unlink = KillUnlink; }},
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

// The C++ heap as the standard library's own operator new, with the count and the fault:
// a failed allocation goes to the installed new handler, as on real exhaustion.
void* operator new(std::size_t size) {
  if (gCountNew) ++gNewCount;
  bool fail = gCountNew && gFailNew > 0 && gNewCount == gFailNew;
  for (;;) {
    void* p = fail ? nullptr : std::malloc(size ? size : 1);
    if (p) return p;
    fail = false;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}
void* operator new[](std::size_t size) { return operator new(size); }
// The forms that answer nullptr instead of throwing go through the same count, so that
// every form's memory is freed by the delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Arms the switches from the environment and runs the program's whole run. The program's
// heap-exhaustion handler (installed by run's caller, as in the shipped program) answers
// a KT_FAIL_NEW fault.
int KtRunWithFaults(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  const char* alloc = std::getenv("KT_FAIL_ALLOC");
  const char* io = std::getenv("KT_FAIL_IO");
  const char* count = std::getenv("KT_COUNT");
  if (alloc) {
    long n = ParseCount(alloc);
    if (n < 0) {
      std::fprintf(stderr, "%s: bad KT_FAIL_ALLOC \"%s\"\n", tool, alloc);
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
        std::fprintf(stderr, "%s: bad KT_FAIL_IO \"%s\"\n", tool, io);
        return kBadSetting;
      }
      at = comma + 1;
    }
  }
  const char* kill = std::getenv("KT_KILL_AT");
  if (kill && !ArmKill(kill)) {
    std::fprintf(stderr, "%s: bad KT_KILL_AT \"%s\"\n", tool, kill);
    return kBadSetting;
  }
  if (const char* n = std::getenv("KT_FAIL_NEW")) {
    gFailNew = ParseCount(n);
    if (gFailNew < 0) {
      std::fprintf(stderr, "%s: bad KT_FAIL_NEW \"%s\"\n", tool, n);
      return kBadSetting;
    }
  }
  if (count && *count) {
    gCountFile = count;
    std::atexit(WriteCounts);
  }
  gCountNew = true;
  int status = run(argc, argv);
  std::fflush(stdout);
  return status;
}
