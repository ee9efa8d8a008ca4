// Safe replace: a new file written beside its target and renamed over it when complete.
// The new file's name is short and of fixed length, so that it fits wherever the target's
// name fits; suffixes added to the target's own name cannot promise that near the host's
// 255-byte limit.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filemgr/filemgr_internal.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"

namespace {

// Links followed before the chain counts as a loop, as the host's own limit.
constexpr int32_t kMaxLinks = 40;
// Names tried before giving up: another run would have to hold every one of them.
constexpr int32_t kMaxNameTries = 100;

// The folder part of an absolute host path, with its closing '/'.
std::string FolderOf(const std::string& host) { return host.substr(0, host.rfind('/') + 1); }

// Follows host through every symbolic link to the file it names (which need not exist).
int32_t FollowLinks(std::string host, std::string* resolved) {
  for (int32_t i = 0; i < kMaxLinks; ++i) {
    std::string buf(4096, '\0');
    errno = 0;
    ssize_t n = HIOReadlink(host.c_str(), buf.data(), buf.size());
    if (n < 0) {
      // No link, or nothing there yet: host itself is the file.
      if (errno == EINVAL || errno == ENOENT) {
        *resolved = host;
        return kNoErr;
      }
      return FFailure(0);
    }
    if (static_cast<size_t>(n) >= buf.size()) return kIoErr;
    buf.resize(static_cast<size_t>(n));
    host = !buf.empty() && buf[0] == '/' ? buf : FolderOf(host) + buf;
  }
  return kIoErr;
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
    FileRef f = 0;
    bool opened = false;
    err = FOpenHostFile(name, O_RDWR | O_CREAT | O_EXCL, 0600, "w+", 1, &f, &opened);
    if (err == kExistsErr && !opened) continue;
    if (err != kNoErr) {
      // The name was free: whatever the failed open made under it is its own.
      if (opened) HIOUnlink(name.c_str());
      return err;
    }
    b->file = f;
    b->hostNew = name;
    b->hostTarget = resolved;
    // The file was made private; it takes the bits the target has or is to have.
    errno = 0;
    if (HIOChmod(name.c_str(), bits) != 0) {
      err = FFailure(0);
      FDiscardBeside(b);
      return err;
    }
    return kNoErr;
  }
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
  errno = 0;
  if (err == kNoErr && HIORename(b->hostNew.c_str(), b->hostTarget.c_str()) != 0) {
    err = FFailure(0);
  }
  if (err != kNoErr) {
    FDiscardBeside(b);
    return err;
  }
  b->hostNew.clear();
  return kNoErr;
}

void FDiscardBeside(FBeside* b) {
  if (b->file) FMClose(b->file);
  b->file = 0;
  if (!b->hostNew.empty()) HIOUnlink(b->hostNew.c_str());
  b->hostNew.clear();
  b->hostTarget.clear();
}

int32_t FSameFile(Path a, Path b) {
  std::string ha, hb;
  if (FPathToHostText(a, &ha) != kNoErr || FPathToHostText(b, &hb) != kNoErr) return 0;
  struct stat sa, sb;
  if (HIOStat(ha.c_str(), &sa) != 0 || HIOStat(hb.c_str(), &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
