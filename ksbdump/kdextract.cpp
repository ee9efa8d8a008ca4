// --extract: one resource's data bytes, fetched through the resource manager, written to a
// file (beside it first, then renamed over it) or to standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "memory/memory.h"
#include "platform/hosterr.h"
#include "platform/hostio.h"
#include "resource/resource.h"
#include "support/strutil.h"

namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    errno = 0;
    ssize_t n = HIOWrite(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes data to the file: a regular file (or a new one) through a file beside it that is
// renamed over it when complete (FCreateBeside), so that a failed write leaves the old
// file; a device or a pipe directly. false with *why on failure.
bool WriteOut(const KdFileArg& out, const std::string& data, std::string* why) {
  struct stat st;
  bool exists = HIOStat(out.host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *why = "is a directory";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    errno = 0;
    int fd = HIOOpen(out.host.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && WriteAll(fd, data);
    int err = ok ? 0 : errno;
    if (fd >= 0 && HIOClose(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    // A write that moved nothing leaves errno alone: a device that takes no more is full.
    if (!ok) *why = std::string("cannot be written: ") + HostErrorText(err ? err : ENOSPC);
    return ok;
  }
  Path p;
  FBeside b;
  int32_t e = FTextToPath(out.dos, &p);
  if (e == kNoErr) e = FCreateBeside(p, 0666, &b);
  if (p) FFreePath(p);
  if (e != kNoErr) {
    *why = "cannot be created: " + KdErrText(e);
    return false;
  }
  int32_t actual = 0;
  int32_t n = static_cast<int32_t>(data.size());
  e = FMWrite(b.file, n, &actual, data.data());
  if (e == kNoErr && actual != n) e = kIoErr;
  if (e == kNoErr) e = FCommitBeside(&b);
  FDiscardBeside(&b);
  if (e != kNoErr) *why = "cannot be written: " + KdErrText(e);
  return e == kNoErr;
}

// The resource's bytes through the resource manager. 0, or its code.
int32_t FetchData(const KdFileArg& file, OSType type, int32_t id, std::string* data,
                  int32_t* openErr) {
  Path p;
  int32_t e = FTextToPath(file.dos, &p);
  FileRef ref = 0;
  if (e == kNoErr) e = ROpenFile(p, kRsrcReadOnly, &ref, nullptr, nullptr);
  *openErr = e;
  if (e == kNoErr) {
    Handle h;
    e = RGetByID(ref, type, id, &h);
    int32_t size = 0;
    if (e == kNoErr) e = RSize(h, &size);
    if (e == kNoErr) {
      const uint8_t* bytes = AZDeref(h);
      if (bytes) data->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
      RRelease(h);
    }
    RCloseFile(ref);
  }
  if (p) FFreePath(p);
  return e;
}

}  // namespace

bool KdParseTypeId(const std::string& text, OSType* type, int32_t* id) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string four;
  const char* cursor = text.data();
  const char* end = text.data() + colon;
  while (cursor < end && four.size() <= 4) {
    four.push_back(static_cast<char>(DecodeEscapedChar(&cursor, end)));
  }
  if (four.empty() || four.size() > 4) return false;
  four.resize(4, ' ');
  const char* digits = text.c_str() + colon + 1;
  char* stop = nullptr;
  errno = 0;
  long long v = std::strtoll(digits, &stop, 10);
  if (errno != 0 || *stop != 0 || stop == digits || v < INT32_MIN || v > INT32_MAX) return false;
  // strtoll takes leading blanks; an id is the number alone.
  if (*digits == ' ' || *digits == '\t' || *digits == '\n') return false;
  *type = KdTypeCode(four);
  *id = static_cast<int32_t>(v);
  return true;
}

int KdExtract(const KdFileArg& file, OSType type, int32_t id, const KdFileArg& out,
              std::string* err) {
  std::string who = KdFormat("%s id %ld", KdQuote(KdTypeText(type), '\'').c_str(), id);
  if (file.nameErr != kNoErr) {
    *err = file.display + ": names no file on drive C: " + KdErrText(file.nameErr);
    return kKdExitFailed;
  }
  // Writing the file that is read would put one resource's bytes in its place.
  if (out.display != "-" && out.nameErr == kNoErr && KdSameFile(file.host, out.host)) {
    *err = out.display + ": is the resource file it is extracted from";
    return kKdExitFailed;
  }
  // The resource manager would block on a pipe: such a file goes no further.
  struct stat st;
  if (HIOStat(file.host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *err = file.display + (S_ISDIR(st.st_mode) ? ": is a directory" : ": is not a regular file");
    return kKdExitFailed;
  }
  std::string data;
  int32_t openErr = kNoErr;
  int32_t e = FetchData(file, type, id, &data, &openErr);
  if (openErr != kNoErr) {
    // The raw reader says why the file was refused, when it can read it at all.
    std::vector<uint8_t> bytes;
    std::string why;
    if (KdReadFile(file.host, &bytes, &why) != kNoErr) {
      *err = file.display + ": " + why;
    } else {
      KdRaw raw;
      KdParseRaw(bytes.data(), static_cast<int64_t>(bytes.size()), &raw);
      *err = file.display + ": " + KdErrText(openErr) +
             (raw.problems.empty() ? "" : ": " + raw.problems[0]);
    }
    return kKdExitFailed;
  }
  if (e == kRsrcNotFoundErr) {
    *err = file.display + ": there is no resource " + who;
    return kKdExitFailed;
  }
  if (e != kNoErr) {
    *err = file.display + ": " + who + " cannot be loaded: " + KdErrText(e);
    return kKdExitFailed;
  }
  if (out.display == "-") {
    bool ok =
        std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0;
    if (!ok) *err = "the standard output cannot be written";
    return ok ? kKdExitDone : kKdExitFailed;
  }
  std::string why;
  if (out.nameErr != kNoErr) {
    why = "names no file on drive C: " + KdErrText(out.nameErr);
  } else if (WriteOut(out, data, &why)) {
    return kKdExitDone;
  }
  *err = out.display + ": " + why;
  return kKdExitFailed;
}
