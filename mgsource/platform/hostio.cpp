// The host seam of the file manager: the call table, its fault switch and the calls.
#include "platform/hostio.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealFseek(FILE* s, off_t off, int whence) { return ::fseeko(s, off, whence); }
off_t RealFtell(FILE* s) { return ::ftello(s); }
int RealLock(int fd, struct flock* fl) { return ::fcntl(fd, F_SETLK, fl); }
int RealStat(const char* path, struct stat* st) { return ::stat(path, st); }
int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int RealStatvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
size_t RealFread(void* buf, size_t size, size_t n, FILE* s) { return ::fread(buf, size, n, s); }
size_t RealFwrite(const void* buf, size_t size, size_t n, FILE* s) {
  return ::fwrite(buf, size, n, s);
}
ssize_t RealProgramPath(char* buf, size_t size) { return ::readlink("/proc/self/exe", buf, size); }
char* RealGetenv(const char* name) { return std::getenv(name); }
ssize_t RealReadlink(const char* path, char* buf, size_t size) {
  return ::readlink(path, buf, size);
}

const HIOCalls kDefaultCalls = {
#define KT_HIO_DEFAULT(w, Name, field, Ret, params, args, fail, dflt) .field = dflt,
    KT_HIO_CALLS(KT_HIO_DEFAULT)
#undef KT_HIO_DEFAULT
};

const char* const kKindNames[kHIOKindCount] = {
#define KT_HIO_NAME(w, Name, field, Ret, params, args, fail, dflt) #field,
    KT_HIO_CALLS(KT_HIO_NAME)
#undef KT_HIO_NAME
};

struct Fault {
  int32_t nth = 0;  // 0: disarmed; otherwise the call number (since arming) that fails
  int32_t seen = 0;
  int err = 0;
  int32_t sticky = 0;
};

// The seam's state: the table, the faults and counts, and the streams whose error
// indicator an injected fault has set.
struct HIOState {
  HIOCalls calls = kDefaultCalls;
  Fault faults[kHIOKindCount];
  int32_t counts[kHIOKindCount] = {};
  std::set<FILE*> errStreams;
};

HIOState& State() {
  static HIOState state;
  return state;
}

// Counts the call and answers true when an armed fault says it must fail; errno is then
// set to the chosen value.
bool Fails(HIOKind kind) {
  HIOState& s = State();
  s.counts[kind]++;
  Fault& f = s.faults[kind];
  if (f.nth <= 0) return false;
  f.seen++;
  if (f.seen < f.nth) return false;
  if (f.seen == f.nth || f.sticky) {
    errno = f.err;
    if (!f.sticky) f.nth = 0;
    return true;
  }
  return false;
}

}  // namespace

const HIOCalls& HIODefaultCalls() { return kDefaultCalls; }
HIOCalls& HIOCurrentCalls() { return State().calls; }

void HIOReset() {
  HIOState& s = State();
  s.calls = kDefaultCalls;
  HIOClearFaults();
  for (int32_t& c : s.counts) c = 0;
  s.errStreams.clear();
}

void HIOFailCall(HIOKind kind, int32_t nth, int err, int32_t sticky) {
  if (kind < 0 || kind >= kHIOKindCount) return;
  Fault& f = State().faults[kind];
  f = Fault();
  if (nth <= 0) return;
  f.nth = nth;
  f.err = err;
  f.sticky = sticky;
}

void HIOClearFaults() {
  for (Fault& f : State().faults) f = Fault();
}

int32_t HIOCallCount(HIOKind kind) {
  if (kind < 0 || kind >= kHIOKindCount) return 0;
  return State().counts[kind];
}

const char* HIOKindName(HIOKind kind) {
  if (kind < 0 || kind >= kHIOKindCount) return "?";
  return kKindNames[kind];
}

int HIOOpen(const char* path, int flags, mode_t mode) {
  if (Fails(kHIOOpen)) return -1;
  return State().calls.open(path, flags, mode);
}

// An injected fclose failure still closes the stream, as a real one does (POSIX leaves
// the stream unusable after a failed fclose), so that no descriptor leaks.
int HIOFclose(FILE* stream) {
  State().errStreams.erase(stream);
  if (Fails(kHIOFclose)) {
    int err = errno;
    State().calls.fclose(stream);
    errno = err;
    return EOF;
  }
  return State().calls.fclose(stream);
}

size_t HIOFread(void* buf, size_t n, FILE* stream) {
  if (Fails(kHIOFread)) {
    State().errStreams.insert(stream);
    return 0;
  }
  return State().calls.fread(buf, 1, n, stream);
}

size_t HIOFwrite(const void* buf, size_t n, FILE* stream) {
  if (Fails(kHIOFwrite)) {
    State().errStreams.insert(stream);
    return 0;
  }
  return State().calls.fwrite(buf, 1, n, stream);
}

int HIOLock(int fd, short type, off_t start, off_t len) {
  if (Fails(kHIOLock)) return -1;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return State().calls.lock(fd, &fl);
}

int HIOClosedir(DIR* dir) {
  if (Fails(kHIOClosedir)) {
    int err = errno;
    State().calls.closedir(dir);
    errno = err;
    return -1;
  }
  return State().calls.closedir(dir);
}

mode_t HIOUmask(mode_t mask) {
  Fails(kHIOUmask);  // counted only: the host's umask has no failure
  return State().calls.umask(mask);
}

const char* HIOGetenv(const char* name) {
  if (Fails(kHIOGetenv)) return nullptr;
  return State().calls.getenv(name);
}

// The calls made from their rows.
#define KT_HIO_WRAP_G(Name, field, Ret, params, args, fail) \
  Ret HIO##Name params {                                    \
    if (Fails(kHIO##Name)) return fail;                     \
    return State().calls.field args;                        \
  }
#define KT_HIO_WRAP_H(Name, field, Ret, params, args, fail)
#define KT_HIO_WRAP(w, Name, field, Ret, params, args, fail, dflt) \
  KT_HIO_WRAP_##w(Name, field, Ret, params, args, fail)
KT_HIO_CALLS(KT_HIO_WRAP)
#undef KT_HIO_WRAP
#undef KT_HIO_WRAP_H
#undef KT_HIO_WRAP_G

int HIOFerror(FILE* stream) {
  return State().errStreams.count(stream) != 0 || std::ferror(stream) != 0;
}

int HIOFeof(FILE* stream) { return std::feof(stream); }

void HIOClearerr(FILE* stream) {
  State().errStreams.erase(stream);
  std::clearerr(stream);
}

int HIOFileno(FILE* stream) { return ::fileno(stream); }

int HIOFollowLinks(std::string host, std::string* resolved) {
  // Links followed before the chain counts as a loop, as the host's own limit.
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::string buf(4096, '\0');
    errno = 0;
    ssize_t n = HIOReadlink(host.c_str(), buf.data(), buf.size());
    if (n < 0) {
      // No link, or nothing there yet: host itself is the file.
      if (errno == EINVAL || errno == ENOENT) {
        *resolved = host;
        return 0;
      }
      return errno ? errno : EIO;
    }
    if (static_cast<size_t>(n) >= buf.size()) return ENAMETOOLONG;
    buf.resize(static_cast<size_t>(n));
    host = !buf.empty() && buf[0] == '/' ? buf : host.substr(0, host.rfind('/') + 1) + buf;
  }
  return ELOOP;
}

void HIOSyncFolderOf(const std::string& host) {
  const std::string folder = host.substr(0, host.rfind('/') + 1);
  int fd = HIOOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    HIOFsync(fd);
    HIOClose(fd);
  }
}
