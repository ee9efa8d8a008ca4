// The host seam of the file manager: every call that the file manager (and the resource
// manager's safe write-back) makes to the host goes through the table here, in the manner
// of a syscall table. Tests replace an entry with HIOSetCall, or make the Nth call of a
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

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The kinds of host call, one per entry of the table.
enum HIOKind : int32_t {
  kHIOOpen,         // open(path, flags, mode)
  kHIOClose,        // close(fd)
  kHIOFdopen,       // fdopen(fd, mode)
  kHIOFclose,       // fclose(stream)
  kHIOFread,        // fread(buf, 1, n, stream)
  kHIOFwrite,       // fwrite(buf, 1, n, stream)
  kHIOFseek,        // fseeko(stream, offset, whence)
  kHIOFtell,        // ftello(stream)
  kHIOFflush,       // fflush(stream)
  kHIOFtruncate,    // ftruncate(fd, length)
  kHIOLock,         // fcntl(fd, F_SETLK, &flock): byte-range record locks
  kHIOStat,         // stat(path, &st)
  kHIOOpendir,      // opendir(path)
  kHIOReaddir,      // readdir(dir); nullptr with errno unchanged at the end
  kHIOClosedir,     // closedir(dir)
  kHIORename,       // rename(from, to)
  kHIOUnlink,       // unlink(path)
  kHIOMkdir,        // mkdir(path, mode)
  kHIORmdir,        // rmdir(path)
  kHIOChdir,        // chdir(path)
  kHIOGetcwd,       // getcwd(buf, size)
  kHIOStatvfs,      // statvfs(path, &st)
  kHIOUmask,        // umask(mask); cannot fail on the host, an injected fault is ignored
  kHIOChmod,        // chmod(path, mode)
  kHIOUtimes,       // utimes(path, times)
  kHIOProgramPath,  // the running program's file: readlink of the process's own image
  kHIOGetenv,       // getenv(name); an injected fault answers "not set"
  kHIOReadlink,     // readlink(path, buf, size): what a symbolic link names
  kHIOKindCount
};

// The table. Every entry has the host's own signature (the program-path entry has
// readlink's), so that a test can put a fake in any slot.
struct HIOCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  FILE* (*fdopen)(int fd, const char* mode);
  int (*fclose)(FILE* stream);
  size_t (*fread)(void* buf, size_t size, size_t n, FILE* stream);
  size_t (*fwrite)(const void* buf, size_t size, size_t n, FILE* stream);
  int (*fseek)(FILE* stream, off_t offset, int whence);
  off_t (*ftell)(FILE* stream);
  int (*fflush)(FILE* stream);
  int (*ftruncate)(int fd, off_t length);
  int (*lock)(int fd, struct flock* fl);
  int (*stat)(const char* path, struct stat* st);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buf, size_t size);
  int (*statvfs)(const char* path, struct statvfs* st);
  mode_t (*umask)(mode_t mask);
  int (*chmod)(const char* path, mode_t mode);
  int (*utimes)(const char* path, const struct timeval times[2]);
  ssize_t (*programPath)(char* buf, size_t size);
  char* (*getenv)(const char* name);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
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

int HIOOpen(const char* path, int flags, mode_t mode = 0);
int HIOClose(int fd);
FILE* HIOFdopen(int fd, const char* mode);
int HIOFclose(FILE* stream);
size_t HIOFread(void* buf, size_t n, FILE* stream);
size_t HIOFwrite(const void* buf, size_t n, FILE* stream);
int HIOFseek(FILE* stream, off_t offset, int whence);
off_t HIOFtell(FILE* stream);
int HIOFflush(FILE* stream);
int HIOFtruncate(int fd, off_t length);
// Sets (type F_RDLCK/F_WRLCK) or clears (F_UNLCK) a record lock on len bytes from start,
// without waiting.
int HIOLock(int fd, short type, off_t start, off_t len);
int HIOStat(const char* path, struct stat* st);
DIR* HIOOpendir(const char* path);
struct dirent* HIOReaddir(DIR* dir);
int HIOClosedir(DIR* dir);
int HIORename(const char* from, const char* to);
int HIOUnlink(const char* path);
int HIOMkdir(const char* path, mode_t mode);
int HIORmdir(const char* path);
int HIOChdir(const char* path);
char* HIOGetcwd(char* buf, size_t size);
int HIOStatvfs(const char* path, struct statvfs* st);
mode_t HIOUmask(mode_t mask);
int HIOChmod(const char* path, mode_t mode);
int HIOUtimes(const char* path, const struct timeval times[2]);
// Writes the host path of the running program into buf (no terminator, as readlink) and
// answers its length, or -1.
ssize_t HIOProgramPath(char* buf, size_t size);
const char* HIOGetenv(const char* name);
// What the symbolic link path names (no terminator, as readlink); -1 with EINVAL when
// path is no link.
ssize_t HIOReadlink(const char* path, char* buf, size_t size);

// Stream indicators. Not counted and never faulted: they only read back what a read or
// write left behind, an injected failure included.
int HIOFerror(FILE* stream);
int HIOFeof(FILE* stream);
void HIOClearerr(FILE* stream);
int HIOFileno(FILE* stream);
