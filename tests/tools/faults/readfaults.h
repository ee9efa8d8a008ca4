// ksbrun's fault build: the switches of the other fault programs on its own reading of the
// .ksb and of the map (ksbrun has no host seam: it is built without the library). Included
// by ksbrun/main.cpp when KT_KSBRUN_FAULTS is defined; the shipped ksbrun has none of it.
//
//   KT_FAIL_IO=kind:N:errno[:s]  call N of open, pread, fopen or fread fails with errno (a
//                                number or EIO, ENOSPC, EACCES, EFBIG); ":s" makes it
//                                sticky. Several faults of different kinds split by commas
//   KT_FAIL_NEW=N                the Nth allocation of the C++ heap fails as on exhaustion
//   KT_KILL_AT=kind:N            call N of the kind is never made: the process ends there
//                                with SIGKILL
//   KT_COUNT=file                when the reading is done, appends "new <n>" and one
//                                "<kind> <n>" per kind: the counts so far; a fault that
//                                fires appends the count of its kind at once, so that a
//                                refused run shows that its fault was reached
//
// A malformed setting ends the run with status 3 before anything else happens.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faults/faultcommon.h"

namespace {

enum KrKind { kKrOpen, kKrPread, kKrFopen, kKrFread, kKrKinds };
const char* const kKrKindNames[kKrKinds] = {"open", "pread", "fopen", "fread"};

struct KrFault {
  long nth = 0;
  int err = 0;
  bool sticky = false;
};
KrFault gKrFaults[kKrKinds];
long gKrCalls[kKrKinds] = {};
int gKrKillKind = -1;
long gKrKillNth = 0;
const char* gKrCountFile = nullptr;
FILE* gKrFailedStream = nullptr;  // the stream whose fread a fault failed

// Appends "name n" to the count file with bare calls: it runs inside a failing allocation.
void KrAppendCount(const char* name, long n) {
  if (!gKrCountFile) return;
  char line[64];
  int len = std::snprintf(line, sizeof line, "%s %ld\n", name, n);
  int fd = open(gKrCountFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (len > 0) {
    ssize_t done = write(fd, line, static_cast<size_t>(len));
    static_cast<void>(done);
  }
  close(fd);
}

// Counts a call of the kind; true when it is to fail (errno set). Ends the process first
// when it is the call KT_KILL_AT names.
bool KrFails(KrKind kind) {
  const long n = ++gKrCalls[kind];
  if (kind == gKrKillKind && n == gKrKillNth) {
    std::fflush(stdout);
    raise(SIGKILL);
  }
  const KrFault& f = gKrFaults[kind];
  if (f.nth == 0 || n < f.nth || (n > f.nth && !f.sticky)) return false;
  KrAppendCount(kKrKindNames[kind], n);
  errno = f.err;
  return true;
}

int KrOpen(const char* path, int flags) { return KrFails(kKrOpen) ? -1 : open(path, flags); }
ssize_t KrPread(int fd, void* buf, size_t n, off_t at) {
  return KrFails(kKrPread) ? -1 : pread(fd, buf, n, at);
}
FILE* KrFopen(const char* path, const char* mode) {
  return KrFails(kKrFopen) ? nullptr : std::fopen(path, mode);
}
// A failed read leaves its stream in error, as a read error of the host does.
size_t KrFread(void* buf, size_t size, size_t n, FILE* s) {
  if (!KrFails(kKrFread)) return std::fread(buf, size, n, s);
  gKrFailedStream = s;
  return 0;
}
bool KrFerror(FILE* s) { return std::ferror(s) != 0 || s == gKrFailedStream; }

void KrReadingDone() {
  KrAppendCount("new", gNewCount);
  for (int k = 0; k < kKrKinds; ++k) KrAppendCount(kKrKindNames[k], gKrCalls[k]);
}

int KrKindOf(const std::string& name) {
  for (int k = 0; k < kKrKinds; ++k) {
    if (name == kKrKindNames[k]) return k;
  }
  return -1;
}

bool KrArmFault(const std::string& setting) {
  FaultSetting f;
  if (!ParseFaultSetting(setting, true, &f)) return false;
  const int kind = KrKindOf(f.kind);
  if (kind < 0) return false;
  gKrFaults[kind] = {f.nth, f.err, f.sticky};
  return true;
}

bool KrArmKill(const std::string& setting) {
  FaultSetting f;
  if (!ParseFaultSetting(setting, false, &f)) return false;
  gKrKillKind = KrKindOf(f.kind);
  gKrKillNth = f.nth;
  return gKrKillKind >= 0;
}

[[noreturn]] void KrBadSetting(const char* var, const char* value) {
  std::fprintf(stderr, "ksbrun_faults: bad %s \"%s\"\n", var, value);
  _exit(kBadSetting);
}

// Arms the switches before main runs, so that every call of the run is counted.
struct KrArmed {
  KrArmed() {
    if (const char* io = std::getenv("KT_FAIL_IO")) {
      if (!ArmEach(io, KrArmFault)) KrBadSetting("KT_FAIL_IO", io);
    }
    if (const char* kill = std::getenv("KT_KILL_AT")) {
      if (!KrArmKill(kill)) KrBadSetting("KT_KILL_AT", kill);
    }
    if (const char* n = std::getenv("KT_FAIL_NEW")) {
      gFailNew = ParseCount(n);
      if (gFailNew < 0) KrBadSetting("KT_FAIL_NEW", n);
    }
    const char* count = std::getenv("KT_COUNT");
    if (count && *count) gKrCountFile = count;
    gOnNewFault = [] { KrAppendCount("new", gNewCount); };
    gCountNew = true;
  }
} const gKrArmed;

}  // namespace
