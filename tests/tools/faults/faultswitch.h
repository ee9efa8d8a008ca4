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

#include "faults/faultcommon.h"
#include "memory/memtest.h"
#include "platform/hostio.h"

namespace {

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

// Arms the host-call fault described by "kind:N:errno[:s]". False when it is malformed.
bool ArmIoFault(const std::string& setting) {
  FaultSetting f;
  if (!ParseFaultSetting(setting, true, &f)) return false;
  for (int k = 0; k < kHIOKindCount; ++k) {
    if (f.kind == HIOKindName(static_cast<HIOKind>(k))) {
      HIOFailCall(static_cast<HIOKind>(k), static_cast<int32_t>(f.nth), f.err, f.sticky);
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
  FaultSetting f;
  if (!ParseFaultSetting(setting, false, &f)) return false;
  const std::string& kindName = f.kind;
  const long nth = f.nth;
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
    if (!ArmEach(io, ArmIoFault)) {
      std::fprintf(stderr, "%s: bad KT_FAIL_IO \"%s\"\n", tool, io);
      return kBadSetting;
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
