/*
 * Turns an errno value into words by searching a fixed table before asking the C library, and
 * separately keeps one host error number for a later message.
 */
#include "platform/hosterr.h"

#include <cerrno>
#include <cstring>

namespace {

struct ErrText {
  int err;
  const char* text;
};

// Words a user acts on: "disk full" for both ways a disk fills (space and quota), as the
// library's own code for it says.
constexpr ErrText kErrTexts[] = {
    {ENOENT, "no such file or directory"},
    {ENOTDIR, "a part of the path is not a directory"},
    {EISDIR, "is a directory"},
    {EACCES, "permission denied"},
    {EPERM, "operation not permitted"},
    {EROFS, "read-only file system"},
    {ENOSPC, "disk full"},
    {EDQUOT, "disk full"},
    {EEXIST, "already exists"},
    {EMFILE, "too many files open"},
    {ENFILE, "too many files open"},
    {ENAMETOOLONG, "name too long"},
    {ELOOP, "too many levels of symbolic links"},
    {EIO, "input/output error"},
    {ENOMEM, "out of memory"},
    {EFBIG, "file too large"},
    {ETXTBSY, "file busy"},
    {EBUSY, "device or resource busy"},
    {EINVAL, "invalid argument"},
    {EBADF, "bad file descriptor"},
    {ENXIO, "no such device or address"},
    {ENODEV, "no such device"},
    {EAGAIN, "resource temporarily unavailable"},
    {EINTR, "interrupted"},
    {EPIPE, "broken pipe"},
};

}  // namespace

// Texts from the table are literals and last as long as the program; the text from strerror may be
// overwritten by a later strerror call, so use it at once.
const char* HostErrorText(int err) {
  for (const ErrText& e : kErrTexts) {
    if (e.err == err) return e.text;
  }
  return std::strerror(err);
}

namespace {
// One value for the whole process, not one per thread as errno is.
int gLastUnmapped = 0;
}  // namespace

// Replaces the earlier value, so passing 0 clears it; reading it does not.
void HostNoteUnmappedError(int err) { gLastUnmapped = err; }

int HostLastUnmappedError() { return gLastUnmapped; }
