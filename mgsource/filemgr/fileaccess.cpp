// File access: set-up, the error mapping, native text, and the open-file table with the
// operations on open files. Every host call goes through the seam of platform/hostio.h.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "filemgr/filemgr_internal.h"
#include "platform/hosterr.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"
#include "support/strutil.h"
#include "support/textfmt.h"

namespace {

enum : int32_t { kOpNone = 0, kOpRead = 1, kOpWrite = 2 };

FOpenFile* EntryOf(FileRef f) {
  std::vector<FOpenFile>& files = FState().files;
  if (f == 0 || f > files.size() || !files[f - 1].stream) return nullptr;
  return &files[f - 1];
}

// Puts the stream in the table, in the lowest free slot; answers its token.
FileRef AddStream(FILE* stream, int32_t writable) {
  std::vector<FOpenFile>& files = FState().files;
  size_t i = 0;
  while (i < files.size() && files[i].stream) ++i;
  if (i == files.size()) files.emplace_back();
  files[i] = FOpenFile();
  files[i].stream = stream;
  files[i].writable = writable;
  return static_cast<FileRef>(i + 1);
}

// C streams need a positioning call between a write and a following read (and back).
void TurnAround(FOpenFile* e, int32_t op) {
  if (e->lastOp != kOpNone && e->lastOp != op) HIOFseek(e->stream, 0, SEEK_CUR);
  e->lastOp = op;
}

// Opens the host path with flags and wraps a stream of mode over the descriptor. Answers
// the stream, or nullptr with errno set by the failing call; *opened (when given) tells
// whether the open itself succeeded.
FILE* OpenStream(const std::string& host, int flags, mode_t perm, const char* mode,
                 bool* opened = nullptr) {
  int fd = HIOOpen(host.c_str(), flags | O_CLOEXEC, perm);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return nullptr;
  FILE* s = HIOFdopen(fd, mode);
  if (!s) {
    int err = errno;
    HIOClose(fd);
    errno = err;
  }
  return s;
}

// Checks the arguments shared by FMOpen and FMCreate.
bool ModesOk(Path p, int32_t openMode, int32_t shareMode) {
  return FIsPathOfKind(p, kPathAbsolute) && shareMode >= 0 && shareMode <= 2 && openMode >= 0 &&
         openMode <= 2;
}

// The code after a failed read or write: the host's error, and both indicators cleared.
int32_t StreamResult(FILE* s) {
  int32_t err = kNoErr;
  if (HIOFerror(s)) {
    err = FFailure(0);
  } else if (HIOFeof(s)) {
    err = kEofErr;
  }
  if (err != kNoErr) HIOClearerr(s);
  return err;
}

// The stream's position and length, in 64 bits.
int32_t TellPos(FILE* s, off_t* pos) {
  *pos = HIOFtell(s);
  return *pos < 0 ? FFailure(0) : kNoErr;
}

int32_t SeekTo(FILE* s, off_t off, int whence) {
  return HIOFseek(s, off, whence) != 0 ? FFailure(0) : kNoErr;
}

// The longest forward step that FMSeek takes by reading through the stream's buffer.
constexpr int32_t kSkipLimit = 512;

// Sequential entries need a seek only to where the stream already is, or a few pad bytes
// further on. Both are done without a positioning call, which would throw the buffer away
// and ask the host for the file's length: a target at the position stays there, and a
// short step forward right after a read is read through, which proves the target lies
// inside the file. Answers 0 when the stream is at the target, -1 when the full seek has
// to decide (the position is then anywhere from pos to target), or the code of a failed
// read, which would have failed the read that follows the seek just as well.
int32_t SeekForward(FOpenFile* e, off_t pos, int64_t target) {
  if (target == pos) return kNoErr;
  if (target < pos || target - pos > kSkipLimit || e->lastOp != kOpRead) return -1;
  char skip[kSkipLimit];
  size_t want = static_cast<size_t>(target - pos);
  if (HIOFread(skip, want, e->stream) == want) return kNoErr;
  int32_t err = HIOFerror(e->stream) ? FFailure(0) : -1;
  HIOClearerr(e->stream);
  errno = 0;
  return err;
}

}  // namespace

FMState& FState() {
  static FMState state;
  return state;
}

FILE* FStreamOf(FileRef f) {
  FOpenFile* e = EntryOf(f);
  return e ? e->stream : nullptr;
}

// The host has no text mode: every stream is binary already, so nothing is switched.
// What is left to set up is the formatted text engine's %z, which prints Paths.
void FInit() { SetPathTextProc(FPathTextForFormat); }

namespace {

// The code for the host error err, as FMapSysError answers it.
int32_t FMapErrno(int err, int32_t creating) {
  switch (err) {
    case 0:
      return kNoErr;
    case ENOENT:
    case ENOTDIR:
      return creating ? kBadArgErr : kNotFoundErr;
    case EBADF:
    case EINVAL:
      return kBadArgErr;
    case ENOMEM:
      return kMemFullErr;
    case EACCES:
    case EPERM:
      return kAccessErr;
    case EEXIST:
      return kExistsErr;
    case EMFILE:
    case ENFILE:
      return kTooManyFilesErr;
    case ENOSPC:
    case EDQUOT:
      return kDiskFullErr;
    default:
      return kIoErr;
  }
}

}  // namespace

int32_t FMapSysError(int32_t creating) {
  int32_t code = FMapErrno(errno, creating);
  // The words of a code 6 come from the host error behind it (a read-only file system).
  if (errno != 0) HostNoteUnmappedError(code == kIoErr ? errno : 0);
  return code;
}

int32_t FFailure(int32_t creating) {
  int32_t err = FMapSysError(creating);
  if (err != kNoErr) return err;
  HostNoteUnmappedError(0);  // no host error behind it to put in words
  return kIoErr;
}

int32_t FNativeToHost(const char* native, std::string* host) {
  if (!native) return kBadArgErr;
  return HPDosToHost(native, host);
}

// The text is built piece by piece; a piece that would take the text past the limit
// ends the text so far, which becomes the current directory. A parent component is
// written "..", as the host's directory calls take it.
int32_t FPathToNativeRel(Path p, char* buf, bool* relative) {
  *relative = false;
  if (!FIsPathOfKind(p, kPathAbsolute) || FCountOf(AZDeref(p)) < 1) return kBadArgErr;
  const uint8_t* d = AZDeref(p);
  int32_t count = FCountOf(d), off = kPathHeaderSize;
  int32_t volLen = d[off];
  if (volLen + 2 > kNativeBufSize) return kNotFoundErr;  // no such drive can exist
  if (std::memchr(d + off + 1, 0, static_cast<size_t>(volLen))) return kBadArgErr;
  std::memcpy(buf, d + off + 1, static_cast<size_t>(volLen));
  int32_t n = volLen;
  buf[n++] = ':';
  int32_t total = volLen + 1;
  off += volLen + 1;
  for (int32_t i = 1; i < count; ++i) {
    int32_t len = d[off];
    const char* c = len ? reinterpret_cast<const char*>(d + off + 1) : "..";
    int32_t clen = len ? len : 2;
    // A NUL would end the text early and name another file.
    if (std::memchr(c, 0, static_cast<size_t>(clen))) return kBadArgErr;
    total += clen + 1;
    if (total > kNativeLimit) {
      buf[n] = 0;
      // The directory is given as an absolute text; the first chdir of a path names the
      // volume's root (on DOS "D:" alone would keep that drive's current directory).
      std::string host;
      std::string dir = *relative ? ".\\" + std::string(buf) : std::string(buf);
      int32_t err = FNativeToHost(dir.c_str(), &host);
      if (err != kNoErr) return err;
      errno = 0;
      if (HIOChdir(host.c_str()) != 0) return FFailure(0);
      *relative = true;
      n = 0;
      total = clen + 1;
    } else {
      buf[n++] = '\\';
    }
    std::memcpy(buf + n, c, static_cast<size_t>(clen));
    n += clen;
    off += len + 1;
  }
  buf[n] = 0;
  return kNoErr;
}

int32_t FPathToNative(Path p, char* buf) {
  bool relative = false;
  return FPathToNativeRel(p, buf, &relative);
}

// The host takes whole paths of any length, so no operation needs the current-directory
// rule of FPathToNative: a relative name given later still means the directory the
// program was started in.
int32_t FPathToHostText(Path p, std::string* host) {
  if (!FIsPathOfKind(p, kPathAbsolute) || FCountOf(AZDeref(p)) < 1) return kBadArgErr;
  const uint8_t* d = AZDeref(p);
  int32_t count = FCountOf(d), off = kPathHeaderSize;
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = d[off];
    if (i > 0) text += '\\';
    text.append(len ? reinterpret_cast<const char*>(d + off + 1) : "..",
                static_cast<size_t>(len ? len : 2));
    if (i == 0) text += ':';
    off += len + 1;
  }
  // The whole text goes on, a NUL byte included, so that such a name is refused.
  return HPDosToHost(text, host);
}

int32_t FPathToHostPath(Path p, std::string* host) { return FPathToHostText(p, host); }

int32_t FOpenHostFile(const std::string& host, int flags, mode_t perm, const char* mode,
                      int32_t writable, FileRef* f, bool* opened) {
  *f = 0;
  errno = 0;
  FILE* s = OpenStream(host, flags, perm, mode, opened);
  if (!s) return FFailure((flags & O_CREAT) != 0);
  *f = AddStream(s, writable);
  return kNoErr;
}

int32_t FMOpen(FileRef* f, Path p, int32_t openMode, int32_t shareMode) {
  *f = 0;
  if (!ModesOk(p, openMode, shareMode)) return kBadArgErr;
  int flags = openMode == 1 ? O_RDONLY : O_RDWR;
  const char* mode = openMode == 1 ? "r" : "r+";
  // A lone volume is no file, whether or not the host has that volume.
  if (FCountOf(AZDeref(p)) == 1) return kBadArgErr;
  errno = 0;
  std::string host;
  int32_t err = FPathToHostText(p, &host);
  if (err != kNoErr) return err;
  struct stat st;
  if (HIOStat(host.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kNotFoundErr : FFailure(0);
  }
  if (S_ISDIR(st.st_mode)) return kAccessErr;  // a directory is no file to open, as on DOS
  // Nor is a named pipe or a socket: opening a pipe would wait for a writer without end.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kAccessErr;
  FILE* s = OpenStream(host, flags, 0, mode);
  if (!s) return FFailure(0);
  *f = AddStream(s, openMode != 1);
  return kNoErr;
}

int32_t FMCreate(FileRef* f, Path p, int32_t permissions, int32_t openMode, int32_t shareMode,
                 int32_t replace) {
  *f = 0;
  if (!ModesOk(p, openMode, shareMode)) return kBadArgErr;
  if (FCountOf(AZDeref(p)) == 1) return kBadArgErr;  // a volume is no file
  errno = 0;
  std::string host;
  int32_t err = FPathToHostText(p, &host);
  if (err != kNoErr) return err;
  struct stat st;
  bool exists = HIOStat(host.c_str(), &st) == 0;
  if (!replace && exists) return kExistsErr;
  // A folder where the file belongs is refused as FMOpen refuses it.
  if (exists && S_ISDIR(st.st_mode)) return kAccessErr;
  errno = 0;
  static const int kAccess[3] = {O_RDWR, O_RDONLY, O_WRONLY};
  static const char* const kModes[3] = {"w+", "r", "w"};
  // O_EXCL keeps a file made between the test and the open from being emptied. A file
  // that is empty already is not truncated: ext4 takes a truncation for the replacing of
  // a file and makes its last close wait for the disk (a new output beside its target is
  // made empty first, then written as a resource file).
  bool empty = exists && S_ISREG(st.st_mode) && st.st_size == 0;
  int flags = kAccess[openMode] | O_CREAT | (empty ? 0 : O_TRUNC) | (replace ? 0 : O_EXCL);
  bool opened = false;
  FILE* s =
      OpenStream(host, flags, static_cast<mode_t>(permissions & 0777), kModes[openMode], &opened);
  if (!s) {
    err = FFailure(1);
    // The open made the file (or emptied the one it replaces); with no stream to write
    // it, what it left is no file anyone asked for.
    if (opened) HIOUnlink(host.c_str());
    return err;
  }
  *f = AddStream(s, openMode != 1);
  return kNoErr;
}

int32_t FMCreateNew(FileRef* f, Path p, int32_t permissions, int32_t openMode, int32_t shareMode) {
  return FMCreate(f, p, permissions, openMode, shareMode, 0);
}

int32_t FMCreateReplace(FileRef* f, Path p, int32_t permissions, int32_t openMode,
                        int32_t shareMode) {
  return FMCreate(f, p, permissions, openMode, shareMode, 1);
}

int32_t FMRead(FileRef f, int32_t count, int32_t* actual, void* buf) {
  if (actual) *actual = 0;
  FOpenFile* e = EntryOf(f);
  if (!e || count < 0 || (count > 0 && !buf)) return kBadArgErr;
  errno = 0;
  TurnAround(e, kOpRead);
  size_t n = count > 0 ? HIOFread(buf, static_cast<size_t>(count), e->stream) : 0;
  if (actual) *actual = static_cast<int32_t>(n);
  return StreamResult(e->stream);
}

namespace {

// FMReadAt's window: as large as the stream's own buffer, so that reads in file order
// cost a host call per window as the stream's would.
constexpr int32_t kReadWindow = 4096;

// Reads count bytes at offset straight from the descriptor; *got is how many came.
int32_t PreadAll(int fd, int64_t offset, int32_t count, uint8_t* to, int32_t* got) {
  *got = 0;
  while (*got < count) {
    errno = 0;
    ssize_t k = HIOPread(fd, to + *got, static_cast<size_t>(count - *got),
                         static_cast<off_t>(offset + *got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return FFailure(0);
    if (k == 0) break;
    *got += static_cast<int32_t>(k);
  }
  return kNoErr;
}

}  // namespace

// A read where the bytes lie, without the stream's seek, which asks the host for the
// file's length and refills the buffer: reads that pick entries from all over a file (the
// resource manager loading resources) cost one host call each, reads in file order one a
// window.
int32_t FMReadAt(FileRef f, int32_t offset, int32_t count, int32_t* actual, void* buf) {
  if (actual) *actual = 0;
  FOpenFile* e = EntryOf(f);
  if (!e || offset < 0 || count < 0 || (count > 0 && !buf)) return kBadArgErr;
  errno = 0;
  if (e->lastOp == kOpWrite && HIOFflush(e->stream) != 0) return FFailure(0);
  uint8_t* to = static_cast<uint8_t*>(buf);
  int64_t have = static_cast<int64_t>(e->window.size());
  bool inWindow = offset >= e->windowAt && offset + int64_t{count} <= e->windowAt + have;
  int32_t got = 0;
  if (!inWindow && count < kReadWindow) {
    e->window.resize(kReadWindow);
    int32_t err = PreadAll(HIOFileno(e->stream), offset, kReadWindow, e->window.data(), &got);
    e->window.resize(err == kNoErr ? static_cast<size_t>(got) : 0);
    e->windowAt = offset;
    if (err != kNoErr) return err;
    inWindow = true;
    have = got;
  }
  if (inWindow) {
    got = static_cast<int32_t>(std::min<int64_t>(count, e->windowAt + have - offset));
    if (got > 0)
      std::memcpy(to, e->window.data() + (offset - e->windowAt), static_cast<size_t>(got));
  } else if (int32_t err = PreadAll(HIOFileno(e->stream), offset, count, to, &got)) {
    if (actual) *actual = got;
    return err;
  }
  if (actual) *actual = got;
  return got == count ? kNoErr : kEofErr;
}

int32_t FMWrite(FileRef f, int32_t count, int32_t* actual, const void* buf) {
  if (actual) *actual = 0;
  FOpenFile* e = EntryOf(f);
  if (!e || count < 0 || (count > 0 && !buf)) return kBadArgErr;
  errno = 0;
  e->window.clear();
  TurnAround(e, kOpWrite);
  size_t n = count > 0 ? HIOFwrite(buf, static_cast<size_t>(count), e->stream) : 0;
  if (actual) *actual = static_cast<int32_t>(n);
  int32_t err = kNoErr;
  if (HIOFerror(e->stream) || n != static_cast<size_t>(count)) {
    err = FFailure(0);
    HIOClearerr(e->stream);
  }
  return err;
}

int32_t FMSeek(FileRef f, int32_t offset, int32_t mode) {
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  if (offset == 0 && mode == kFMFromCurrent) return kNoErr;
  errno = 0;
  off_t cur = 0, len = 0;
  int32_t err = kNoErr;
  if ((mode == kFMFromStart || mode == kFMFromCurrent) &&
      (err = TellPos(e->stream, &cur)) != kNoErr)
    return err;
  int64_t target = offset;
  if (mode == kFMFromCurrent) target += cur;
  if (mode == kFMFromStart || mode == kFMFromCurrent) {
    if ((err = SeekForward(e, cur, target)) != -1) return err;
    err = kNoErr;
  }
  e->lastOp = kOpNone;
  if ((err = SeekTo(e->stream, 0, SEEK_END)) != kNoErr) return err;
  if ((err = TellPos(e->stream, &len)) != kNoErr) return err;
  if (mode != kFMFromStart && mode != kFMFromCurrent) target += len;
  if (target > len) return kEofErr;
  if (target < 0) {
    err = SeekTo(e->stream, 0, SEEK_SET);
    return err != kNoErr ? err : kEofErr;
  }
  return SeekTo(e->stream, static_cast<off_t>(target), SEEK_SET);
}

int32_t FMGetPos(FileRef f, int32_t* pos) {
  *pos = -1;
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  errno = 0;
  off_t p = 0;
  int32_t err = TellPos(e->stream, &p);
  if (err != kNoErr) return err;
  if (p > INT32_MAX) {
    errno = EOVERFLOW;
    return FFailure(0);
  }
  *pos = static_cast<int32_t>(p);
  return kNoErr;
}

int32_t FGetEOF(FileRef f, int32_t* size) {
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  errno = 0;
  e->lastOp = kOpNone;
  off_t cur = 0, len = 0;
  int32_t err = kNoErr;
  if ((err = TellPos(e->stream, &cur)) != kNoErr) return err;
  if ((err = SeekTo(e->stream, 0, SEEK_END)) != kNoErr) return err;
  if ((err = TellPos(e->stream, &len)) != kNoErr) return err;
  if ((err = SeekTo(e->stream, cur, SEEK_SET)) != kNoErr) return err;
  if (len > INT32_MAX) {
    errno = EOVERFLOW;
    return FFailure(0);
  }
  *size = static_cast<int32_t>(len);
  return kNoErr;
}

// Buffered bytes are pushed out first: written later, they would lengthen the file again.
int32_t FSetEOF(FileRef f, int32_t size) {
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  errno = 0;
  if (HIOFflush(e->stream) != 0) return FFailure(0);
  e->window.clear();
  if (HIOFtruncate(HIOFileno(e->stream), size) != 0) {
    return errno != 0 ? FMapSysError(0) : kAccessErr;
  }
  int32_t len = 0, pos = 0;
  int32_t err = FGetEOF(f, &len);
  if (err != kNoErr) return err;
  if (len != size) return kAccessErr;
  if ((err = FMGetPos(f, &pos)) != kNoErr) return err;
  return pos > size ? FMSeek(f, size, kFMFromStart) : kNoErr;
}

int32_t FMClose(FileRef f) {
  if (f == 0) return kNoErr;
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  FILE* s = e->stream;
  *e = FOpenFile();
  errno = 0;
  return HIOFclose(s) != 0 ? FFailure(0) : kNoErr;
}

// Record locks are exclusive for a file open for writing and shared otherwise (POSIX
// refuses a write lock on a read-only descriptor). A count of 0 or less is refused: the
// host would read 0 as "to the end of the file and beyond".
int32_t FMLockRange(FileRef f, int32_t mode, int32_t offset, int32_t count, int32_t lock) {
  FOpenFile* e = EntryOf(f);
  if (!e || count <= 0) return kBadArgErr;
  int32_t err = FMSeek(f, offset, mode);
  if (err != kNoErr) return err;
  errno = 0;
  off_t pos = 0;
  if ((err = TellPos(e->stream, &pos)) != kNoErr) return err;
  short type = lock ? (e->writable ? F_WRLCK : F_RDLCK) : F_UNLCK;
  if (HIOLock(HIOFileno(e->stream), type, pos, count) != 0) {
    if (errno == EAGAIN) errno = EACCES;  // another process holds the range
    return FFailure(0);
  }
  return kNoErr;
}

int32_t FDefaultPerm(int32_t permissions) {
  mode_t mask = HIOUmask(0);
  HIOUmask(mask);
  return permissions & ~static_cast<int32_t>(mask);
}

int32_t FMFlush(FileRef f) {
  FOpenFile* e = EntryOf(f);
  if (!e) return kBadArgErr;
  errno = 0;
  return HIOFflush(e->stream) != 0 ? FFailure(0) : kNoErr;
}

void FMStartWriteOut(FileRef f) {
  FOpenFile* e = EntryOf(f);
  int saved = errno;
  if (e) HIOSyncFileRange(HIOFileno(e->stream), 0, 0, SYNC_FILE_RANGE_WRITE);
  errno = saved;
}

int32_t FMReplaceOpenFile(FileRef f, FileRef from) {
  FOpenFile* dst = EntryOf(f);
  FOpenFile* src = EntryOf(from);
  if (!dst || !src || f == from) return kBadArgErr;
  FILE* old = dst->stream;
  *dst = *src;
  *src = FOpenFile();
  errno = 0;
  return HIOFclose(old) != 0 ? FFailure(0) : kNoErr;
}

int32_t FMOpenFileCount() {
  int32_t n = 0;
  for (const FOpenFile& e : FState().files) n += e.stream != nullptr;
  return n;
}

int32_t FMPrintfArgs(FileRef f, const char* fmt, FmtArgCursor& args) {
  int32_t len = fmt ? AscStrLen(fmt) : 0;
  int32_t n = PrintfCore(nullptr, 0, fmt, len, args);
  if (n == 0) return 0;
  Handle h = AZNewHandle(n);
  if (!h) return -1;
  args.Restart();
  int32_t written = PrintfCore(reinterpret_cast<char*>(AZDeref(h)), n, fmt, len, args);
  int32_t actual = 0;
  int32_t err = FMWrite(f, written, &actual, AZDeref(h));
  AZFreeHandle(h);
  return err == kNoErr && actual == written ? written : -1;
}
