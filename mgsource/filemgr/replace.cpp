// Safe replace: a new file written beside its target and renamed over it when complete.
// The new file's name is short and of fixed length, so that it fits wherever the target's
// name fits; suffixes added to the target's own name cannot promise that near the host's
// 255-byte limit.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "filemgr/filemgr_internal.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"

namespace {

// Names tried before giving up: another run would have to hold every one of them.
constexpr int32_t kMaxNameTries = 100;

// The folder part of an absolute host path, with its closing '/'.
std::string FolderOf(const std::string& host) { return host.substr(0, host.rfind('/') + 1); }

// Follows host through every symbolic link to the file it names (which need not exist).
int32_t FollowLinks(const std::string& host, std::string* resolved) {
  int err = HIOFollowLinks(host, resolved);
  if (err == 0) return kNoErr;
  if (err == ELOOP || err == ENAMETOOLONG) return kIoErr;
  errno = err;
  return FFailure(0);
}

// A name for the new file: ".~kt" and eight hexadecimal digits, different for every
// process and every try.
std::string BesideName(int32_t attempt) {
  static uint32_t sequence = 0;
  uint32_t v = static_cast<uint32_t>(getpid()) * 2654435761u;
  v ^= (++sequence + static_cast<uint32_t>(attempt)) * 40503u;
  v ^= v >> 15;
  char name[kBesideNameLength + 1];
  std::snprintf(name, sizeof name, ".~kt%08x", v);
  return name;
}

// The files beside their targets that this process has made and not yet renamed or
// removed, for FDiscardAllBeside. Each name is copied whole when it is made, so that the
// removal at the end allocates nothing.
std::vector<std::string>& LiveBeside() {
  static std::vector<std::string> names;
  return names;
}

bool IsLive(const std::string& name) {
  for (const std::string& n : LiveBeside()) {
    if (n == name) return true;
  }
  return false;
}

void Forget(const std::string& name) {
  auto& live = LiveBeside();
  for (size_t i = 0; i < live.size(); ++i) {
    if (live[i] == name) {
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Puts what the host holds of the open file host on the disk: opened for the purpose,
// since the writer may have closed it.
int32_t SyncFile(const std::string& host, FileRef open) {
  FILE* s = open ? FStreamOf(open) : nullptr;
  errno = 0;
  if (s) return HIOFsync(HIOFileno(s)) == 0 ? kNoErr : FFailure(0);
  int fd = HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FFailure(0);
  int32_t err = HIOFsync(fd) == 0 ? kNoErr : FFailure(0);
  HIOClose(fd);
  return err;
}

}  // namespace

int32_t FCreateBeside(Path target, int32_t permissions, FBeside* b) {
  *b = FBeside();
  if (!FIsPathOfKind(target, kPathAbsolute) || FCountOf(AZDeref(target)) < 2) return kBadArgErr;
  std::string host;
  int32_t err = FPathToHostText(target, &host);
  if (err != kNoErr) return err;
  return FCreateBesideHost(host, permissions, b);
}

int32_t FCreateBesideHost(const std::string& host, int32_t permissions, FBeside* b) {
  *b = FBeside();
  if (host.empty() || host[0] != '/') return kBadArgErr;
  std::string resolved;
  int32_t err = FollowLinks(host, &resolved);
  if (err != kNoErr) return err;
  if (resolved == "/" || resolved.back() == '/') return kBadArgErr;
  struct stat st;
  errno = 0;
  mode_t bits = 0;
  if (HIOStat(resolved.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kAccessErr;
    bits = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    bits = static_cast<mode_t>(FDefaultPerm(permissions) & 0777);
  } else {
    return FFailure(0);
  }
  std::string folder = FolderOf(resolved);
  for (int32_t attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::string name = folder + BesideName(attempt);
    b->hostNew = name;
    b->hostTarget = resolved;
    // Known before the file exists, so that a run ended at any allocation from here on
    // removes it. The name is this process's own (its number is in it), so no other
    // run's file is ever taken for it.
    LiveBeside().push_back(name);
    FileRef f = 0;
    bool opened = false;
    err = FOpenHostFile(name, O_RDWR | O_CREAT | O_EXCL, 0600, "w+", 1, &f, &opened);
    if (err == kExistsErr && !opened) {
      Forget(name);
      continue;
    }
    if (err != kNoErr) {
      // The name was free: whatever the failed open made under it is its own.
      if (opened) HIOUnlink(name.c_str());
      Forget(name);
      *b = FBeside();
      return err;
    }
    b->file = f;
    // The file was made private; it takes the bits the target has or is to have.
    errno = 0;
    if (HIOChmod(name.c_str(), bits) != 0) {
      err = FFailure(0);
      FDiscardBeside(b);
      return err;
    }
    return kNoErr;
  }
  *b = FBeside();
  return kExistsErr;
}

int32_t FBesidePath(const FBeside& b, Path* p) {
  if (b.hostNew.empty()) return kBadArgErr;
  std::string dos;
  int32_t err = HPHostToDos(b.hostNew, "/", &dos);
  if (err == kNoErr) err = FTextToPath(dos, p);
  return err;
}

int32_t FCommitBeside(FBeside* b) {
  if (b->hostNew.empty()) return kBadArgErr;
  int32_t err = b->file ? FMFlush(b->file) : kNoErr;
  // On the disk before it takes the target's name: after a power loss the name holds
  // the old file or the whole new one, never an empty or partial file. A target that is
  // itself a file this process is still writing beside its own target (a write-back of
  // the working file) needs none: the last rename, over the real target, syncs the file
  // the name names by then, and the folder they share.
  const bool working = IsLive(b->hostTarget);
  if (err == kNoErr && !working) err = SyncFile(b->hostNew, b->file);
  errno = 0;
  if (err == kNoErr && HIORename(b->hostNew.c_str(), b->hostTarget.c_str()) != 0) {
    err = FFailure(0);
  }
  if (err != kNoErr) {
    FDiscardBeside(b);
    return err;
  }
  Forget(b->hostNew);
  b->hostNew.clear();
  if (working) return kNoErr;
  // The rename is on the disk once the folder is. The file is in place whatever this
  // answers, so a failure here is not the commit's: the data itself is already safe.
  HIOSyncFolderOf(b->hostTarget);
  return kNoErr;
}

void FDiscardBeside(FBeside* b) {
  if (b->file) FMClose(b->file);
  b->file = 0;
  if (!b->hostNew.empty()) {
    HIOUnlink(b->hostNew.c_str());
    Forget(b->hostNew);
  }
  b->hostNew.clear();
  b->hostTarget.clear();
}

void FDiscardAllBeside() {
  for (const std::string& name : LiveBeside()) HIOUnlink(name.c_str());
  LiveBeside().clear();
}

int32_t FLockForUpdate(Path target, FUpdateLock* lock) {
  FUnlock(lock);
  std::string host, resolved;
  int32_t err = FPathToHostText(target, &host);
  if (err == kNoErr) err = FollowLinks(host, &resolved);
  if (err != kNoErr) return err;
  // The lock is on the file, and a run that holds it replaces the file by a rename: a
  // run that waited holds the old one then, so it locks again what the name names now.
  for (int32_t tries = 0; tries < kMaxNameTries; ++tries) {
    struct stat st;
    errno = 0;
    if (HIOStat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNoErr;
    // Non-blocking: a pipe put there since the stat must not hold the open.
    int fd = HIOOpen(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? kNoErr : FFailure(0);
    struct stat held;
    int rc;
    do {
      errno = 0;
      rc = HIOFlock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || HIOFstat(fd, &held) != 0) {
      err = FFailure(0);
      HIOClose(fd);
      return err;
    }
    if (!S_ISREG(held.st_mode)) {
      HIOClose(fd);
      return kNoErr;
    }
    if (HIOStat(resolved.c_str(), &st) == 0 && st.st_dev == held.st_dev &&
        st.st_ino == held.st_ino) {
      lock->fd = fd;
      lock->dev = static_cast<uint64_t>(held.st_dev);
      lock->ino = static_cast<uint64_t>(held.st_ino);
      lock->host = resolved;
      return kNoErr;
    }
    HIOClose(fd);
  }
  return kIoErr;
}

int32_t FLockedFileReplaced(const FUpdateLock& lock) {
  if (lock.fd < 0) return 0;
  struct stat st;
  if (HIOStat(lock.host.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_dev) != lock.dev ||
         static_cast<uint64_t>(st.st_ino) != lock.ino;
}

void FUnlock(FUpdateLock* lock) {
  // Closing the one descriptor of the open file drops its lock.
  if (lock->fd >= 0) HIOClose(lock->fd);
  *lock = FUpdateLock();
}

int32_t FSameFile(Path a, Path b) {
  std::string ha, hb;
  if (FPathToHostText(a, &ha) != kNoErr || FPathToHostText(b, &hb) != kNoErr) return 0;
  struct stat sa, sb;
  if (HIOStat(ha.c_str(), &sa) != 0 || HIOStat(hb.c_str(), &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
