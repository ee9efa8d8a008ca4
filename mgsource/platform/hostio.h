// The host seam: every call that the file manager, the resource manager's safe write-back
// and the programs' own file access (a ksbpack description, linkgen's directive file and
// outputs) make to the host goes through the table here, in the manner of a syscall
// table. Tests replace an entry with HIOSetCall, or make the Nth call of a
// kind fail with a chosen errno through HIOFailCall, so that every error path of the file
// manager can be reached even when the tests run as root.
//
// The functions take host paths (POSIX text, '/' between names); the mapping from the
// DOS view is in hostpath.h. A call that fails sets errno and answers the host's usual
// failure value (-1, nullptr, or a short count for fread/fwrite).
//
// A failed fread or fwrite, real or injected, leaves the stream's error indicator set as
// HIOFerror reports it; HIOClearerr clears it. This lets an injected read fault look to
// the file manager exactly like a real one.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The host calls, one row each: X(wrapper, Name, field, Ret, (params), (args), fail,
// hostDefault). Name gives the kind kHIO<Name> and the call HIO<Name>; field is the
// table's entry, of the host's own signature Ret (*)(params); fail is what an injected
// fault answers; hostDefault is the host's own function. wrapper G: HIO<Name> is made
// from the row; H: it is written by hand (a signature or a fault of its own). The kinds,
// the table, its defaults and the kind names all come from this one list, so an entry
// out of step with another cannot compile.
#define KT_HIO_CALLS(X)                                                                            \
  /* open(path, flags, mode) */                                                                    \
  X(H, Open, open, int, (const char* path, int flags, mode_t mode), (path, flags, mode), -1,       \
    RealOpen)                                                                                      \
  /* close(fd) */                                                                                  \
  X(G, Close, close, int, (int fd), (fd), -1, ::close)                                             \
  /* fdopen(fd, mode) */                                                                           \
  X(G, Fdopen, fdopen, FILE*, (int fd, const char* mode), (fd, mode), nullptr, ::fdopen)           \
  /* fclose(stream) */                                                                             \
  X(H, Fclose, fclose, int, (FILE * stream), (stream), EOF, ::fclose)                              \
  /* fread(buf, 1, n, stream) */                                                                   \
  X(H, Fread, fread, size_t, (void* buf, size_t size, size_t n, FILE* stream),                     \
    (buf, size, n, stream), 0, RealFread)                                                          \
  /* fwrite(buf, 1, n, stream) */                                                                  \
  X(H, Fwrite, fwrite, size_t, (const void* buf, size_t size, size_t n, FILE* stream),             \
    (buf, size, n, stream), 0, RealFwrite)                                                         \
  /* fseeko(stream, offset, whence) */                                                             \
  X(G, Fseek, fseek, int, (FILE * stream, off_t offset, int whence), (stream, offset, whence), -1, \
    RealFseek)                                                                                     \
  /* ftello(stream) */                                                                             \
  X(G, Ftell, ftell, off_t, (FILE * stream), (stream), -1, RealFtell)                              \
  /* fflush(stream) */                                                                             \
  X(G, Fflush, fflush, int, (FILE * stream), (stream), EOF, ::fflush)                              \
  /* ftruncate(fd, length) */                                                                      \
  X(G, Ftruncate, ftruncate, int, (int fd, off_t length), (fd, length), -1, ::ftruncate)           \
  /* fcntl(fd, F_SETLK, &flock): byte-range record locks */                                        \
  X(H, Lock, lock, int, (int fd, struct flock* fl), (fd, fl), -1, RealLock)                        \
  /* stat(path, &st) */                                                                            \
  X(G, Stat, stat, int, (const char* path, struct stat* st), (path, st), -1, RealStat)             \
  /* opendir(path) */                                                                              \
  X(G, Opendir, opendir, DIR*, (const char* path), (path), nullptr, ::opendir)                     \
  /* readdir(dir); nullptr with errno unchanged at the end */                                      \
  X(G, Readdir, readdir, struct dirent*, (DIR * dir), (dir), nullptr, ::readdir)                   \
  /* closedir(dir) */                                                                              \
  X(H, Closedir, closedir, int, (DIR * dir), (dir), -1, ::closedir)                                \
  /* rename(from, to) */                                                                           \
  X(G, Rename, rename, int, (const char* from, const char* to), (from, to), -1, ::rename)          \
  /* unlink(path) */                                                                               \
  X(G, Unlink, unlink, int, (const char* path), (path), -1, ::unlink)                              \
  /* mkdir(path, mode) */                                                                          \
  X(G, Mkdir, mkdir, int, (const char* path, mode_t mode), (path, mode), -1, ::mkdir)              \
  /* rmdir(path) */                                                                                \
  X(G, Rmdir, rmdir, int, (const char* path), (path), -1, ::rmdir)                                 \
  /* chdir(path) */                                                                                \
  X(G, Chdir, chdir, int, (const char* path), (path), -1, ::chdir)                                 \
  /* getcwd(buf, size) */                                                                          \
  X(G, Getcwd, getcwd, char*, (char* buf, size_t size), (buf, size), nullptr, ::getcwd)            \
  /* statvfs(path, &st) */                                                                         \
  X(G, Statvfs, statvfs, int, (const char* path, struct statvfs* st), (path, st), -1, RealStatvfs) \
  /* umask(mask); cannot fail on the host, an injected fault is ignored */                         \
  X(H, Umask, umask, mode_t, (mode_t mask), (mask), 0, ::umask)                                    \
  /* chmod(path, mode) */                                                                          \
  X(G, Chmod, chmod, int, (const char* path, mode_t mode), (path, mode), -1, ::chmod)              \
  /* utimes(path, times) */                                                                        \
  X(G, Utimes, utimes, int, (const char* path, const struct timeval times[2]), (path, times), -1,  \
    ::utimes)                                                                                      \
  /* the running program's file: readlink of the process's own image */                            \
  X(G, ProgramPath, programPath, ssize_t, (char* buf, size_t size), (buf, size), -1,               \
    RealProgramPath)                                                                               \
  /* getenv(name); an injected fault answers "not set" */                                          \
  X(H, Getenv, getenv, char*, (const char* name), (name), nullptr, RealGetenv)                     \
  /* readlink(path, buf, size): what a symbolic link names */                                      \
  X(G, Readlink, readlink, ssize_t, (const char* path, char* buf, size_t size), (path, buf, size), \
    -1, RealReadlink)                                                                              \
  /* clock_gettime(clock, &ts): the clock, so that a test can fix the time */                      \
  X(G, ClockGettime, clockGettime, int, (clockid_t clock, struct timespec * ts), (clock, ts), -1,  \
    ::clock_gettime)                                                                               \
  /* read(fd, buf, n) on a bare descriptor */                                                      \
  X(G, Read, read, ssize_t, (int fd, void* buf, size_t n), (fd, buf, n), -1, ::read)               \
  /* pread(fd, buf, n, at): a read at an offset, the descriptor's position untouched */            \
  X(G, Pread, pread, ssize_t, (int fd, void* buf, size_t n, off_t at), (fd, buf, n, at), -1,       \
    ::pread)                                                                                       \
  /* write(fd, buf, n) on a bare descriptor */                                                     \
  X(G, Write, write, ssize_t, (int fd, const void* buf, size_t n), (fd, buf, n), -1, ::write)      \
  /* fstat(fd, &st) */                                                                             \
  X(G, Fstat, fstat, int, (int fd, struct stat* st), (fd, st), -1, RealFstat)                      \
  /* fsync(fd): the file's data (or a folder's names) on the disk */                               \
  X(G, Fsync, fsync, int, (int fd), (fd), -1, ::fsync)                                             \
  /* flock(fd, op): a whole-file lock of the open file, kept across other descriptors' closes */   \
  X(G, Flock, flock, int, (int fd, int op), (fd, op), -1, ::flock)                                 \
  /* sync_file_range(fd, at, n, flags): starts putting a range of the file on the disk */          \
  X(G, SyncFileRange, syncFileRange, int, (int fd, off_t at, off_t n, unsigned int flags),         \
    (fd, at, n, flags), -1, ::sync_file_range)

// The kinds of host call, one per entry of the table.
enum HIOKind : int32_t {
#define KT_HIO_KIND(w, Name, field, Ret, params, args, fail, dflt) kHIO##Name,
  KT_HIO_CALLS(KT_HIO_KIND)
#undef KT_HIO_KIND
      kHIOKindCount
};

// The table. Every entry has the host's own signature (the program-path entry has
// readlink's), so that a test can put a fake in any slot.
struct HIOCalls {
#define KT_HIO_FIELD(w, Name, field, Ret, params, args, fail, dflt) Ret(*field) params;
  KT_HIO_CALLS(KT_HIO_FIELD)
#undef KT_HIO_FIELD
};

// The entries as the host provides them.
const HIOCalls& HIODefaultCalls();

// The table in force; tests change it through the setters below.
HIOCalls& HIOCurrentCalls();

// Puts every entry back to the host's own call and clears every fault and count.
void HIOReset();

// Makes call number nth (1 = the next one) of kind fail with err; with sticky nonzero
// that call and every later call of the kind fail. One fault per kind can be armed; a
// new one replaces the old. nth <= 0 disarms the kind.
void HIOFailCall(HIOKind kind, int32_t nth, int err, int32_t sticky = 0);

// Disarms every fault without touching the counts or the table.
void HIOClearFaults();

// Calls of kind made since the last HIOReset (failed ones included).
int32_t HIOCallCount(HIOKind kind);

// The name of a kind ("open", "fread", ...), for test messages.
const char* HIOKindName(HIOKind kind);

// ---- The calls -------------------------------------------------------------------------
// Each counts the call, applies an armed fault (errno = the chosen value, the failure
// value answered, nothing done on the host), else calls the table's entry.

// The calls made from their rows (wrapper G).
#define KT_HIO_DECLARE_G(Name, Ret, params) Ret HIO##Name params;
#define KT_HIO_DECLARE_H(Name, Ret, params)
#define KT_HIO_DECLARE(w, Name, field, Ret, params, args, fail, dflt) \
  KT_HIO_DECLARE_##w(Name, Ret, params)
KT_HIO_CALLS(KT_HIO_DECLARE)
#undef KT_HIO_DECLARE
#undef KT_HIO_DECLARE_H
#undef KT_HIO_DECLARE_G

// The calls written by hand (wrapper H).
int HIOOpen(const char* path, int flags, mode_t mode = 0);
int HIOFclose(FILE* stream);
size_t HIOFread(void* buf, size_t n, FILE* stream);
size_t HIOFwrite(const void* buf, size_t n, FILE* stream);
// Sets (type F_RDLCK/F_WRLCK) or clears (F_UNLCK) a record lock on len bytes from start,
// without waiting.
int HIOLock(int fd, short type, off_t start, off_t len);
int HIOClosedir(DIR* dir);
mode_t HIOUmask(mode_t mask);
const char* HIOGetenv(const char* name);
// HIOProgramPath writes the host path of the running program into buf (no terminator, as
// readlink) and answers its length, or -1. HIOReadlink: what the symbolic link path names
// (no terminator); -1 with EINVAL when path is no link.

// The file that host names once every symbolic link on its way is followed (it need not
// exist): 0 with *resolved, else an errno value (ELOOP past 40 links, ENAMETOOLONG for a
// link text that does not fit). Through HIOReadlink, so faults reach it.
int HIOFollowLinks(std::string host, std::string* resolved);
// Puts the names of the folder of host (an absolute host path) on the disk, after a
// rename into it; best effort, as the renamed file is in place whatever happens here.
void HIOSyncFolderOf(const std::string& host);

// Stream indicators. Not counted and never faulted: they only read back what a read or
// write left behind, an injected failure included.
int HIOFerror(FILE* stream);
int HIOFeof(FILE* stream);
void HIOClearerr(FILE* stream);
int HIOFileno(FILE* stream);
