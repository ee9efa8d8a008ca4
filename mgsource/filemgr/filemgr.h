// The file manager: the Path record and its text syntax, path operations and the
// flattened form, open files, whole files, directories and volumes, DOS name rules and
// file types.
//
// Files are never named by text between operations: a Path names them. Inside the system
// the path syntax is DOS's (drive letter, colon, backslashes); the host is POSIX, seen
// through the DOS view of platform/hostpath.h (one drive C, whose root C:\ is /). Every
// host call goes through the seam of platform/hostio.h, so tests can make any of them fail.
//
// Path, a handle of the application zone, in the host's byte order:
//   OFFSET  SIZE      MEANING
//   0       2         kind: 0 absolute, 1 relative, 2 not a path (signed 16)
//   2       2         count: number of components (signed 16, >= 0)
//   4       variable  count components packed, each an SStr; length 0 is a parent ("..")
// The record is 4 + sum(length + 1) bytes; the handle normally has exactly that size
// (only the older flattened form leaves spare bytes behind it). The first component of an
// absolute path is its volume ("C"). Components keep their case and are compared with
// ASCII case ignored.
//
// Open files are nonzero 32-bit tokens (FileRef) naming an entry of the manager's table of
// open streams; 0 is none. Results are the library's codes of mgtypes.h.
#pragma once

#include <cstdint>
#include <string>

#include "../mgtypes.h"
#include "../support/fmtargs.h"

// A Path is a handle holding the record above.
using Path = Handle;

// The reference to an open file: a token of the open-file table, 0 for none.
using FileRef = uint32_t;

// Kinds of a Path.
inline constexpr int16_t kPathAbsolute = 0;
inline constexpr int16_t kPathRelative = 1;
inline constexpr int16_t kPathNotAPath = 2;

// Record offsets.
inline constexpr int32_t kPathKindOffset = 0;
inline constexpr int32_t kPathCountOffset = 2;
inline constexpr int32_t kPathHeaderSize = 4;

// Above this many characters the native text of a path is cut by changing the current
// directory (FPathToNative alone; the operations use whole host paths).
inline constexpr int32_t kNativeLimit = 60;
// Size of a native text buffer: 255 characters and the terminating zero.
inline constexpr int32_t kNativeBufSize = 256;

// ---- Path model ---------------------------------------------------------------------------

// Validity tests, each 1 or 0. A handle that is not a valid handle of the application
// zone, or whose block is smaller than the 4-byte header, is no record at all.
int32_t FIsPath(Path p);        // kind 0 or 1, count >= 0
int32_t FIsPathRecord(Path p);  // FIsPath, or kind 2
int32_t FIsPathOfKind(Path p, int32_t kind);
int32_t FPathIsEmpty(Path p);  // FIsPath and count 0

// Makes p (or, with p none, a new zero-filled handle) the empty path: kind 0, count 0,
// 4 bytes. Answers the handle, or none when memory fails.
Path FEmptyPath(Path p);
// The same with kind 2 (not a path).
Path FMakeNotAPath(Path p);

// Builds a path of kind from the SStr components of list, which ends at its first null
// pointer, into p (resized) or into a new zero-filled handle when p is none. Answers none
// when p fails FIsPathRecord, kind is not 0 to 2, or memory fails. An absolute path whose
// first component is a parent frees the handle (the caller's p included) and answers none.
Path FBuildPathList(Path p, int32_t kind, const uint8_t* const* list);
// FBuildPath(p, kind, c1, c2, ..., nullptr): the components as arguments; the first null
// ends them (the trailing nullptr may be left out).
template <typename... C>
Path FBuildPath(Path p, int32_t kind, C... comps) {
  const uint8_t* list[] = {static_cast<const uint8_t*>(comps)..., nullptr};
  return FBuildPathList(p, kind, list);
}

// Frees the path's handle; the memory manager's result.
int32_t FFreePath(Path p);
// Replaces *p by a new copy of its handle (the old one is left to its other owners).
// The memory manager's result; 1 when *p fails FIsPathRecord.
int32_t FDupPath(Path* p);
// Gives dst src's handle size and bytes; 1 when src fails FIsPathRecord.
int32_t FCopyPath(Path dst, Path src);
// dst none: a new copy of src; otherwise FCopyPath(dst, src) and dst. None on failure.
Path FAssignPath(Path dst, Path src);

// Stores the kind and answers 0; for a non-record stores 2 and answers 1.
int32_t FGetPathKind(Path p, int32_t* kind);
// Sets kind 0 or 1 of a path (FIsPath); 1 for anything else.
int32_t FSetPathKind(Path p, int32_t kind);
// count, or -1 when p fails FIsPath.
int32_t FPathDepth(Path p);
// The record's size, found by walking the components. A non-record, or a record whose
// components run past its handle, ends the program with the assertion "bad path".
int32_t FPathSize(Path p);

// Turns length bytes of DOS text into a path in *p (a new handle when *p is none; else
// *p is resized). Any text gives a path, the empty path or not a path. Answers 0, or 2
// when memory fails (then *p is unchanged).
int32_t FTextToPath(const char* text, int32_t length, Path* p);
// FTextToPath over the bytes of text.
int32_t FTextToPath(const std::string& text, Path* p);
// FTextToPath over the bytes of the LStr handle s.
int32_t FLStrToPath(Handle s, Path* p);
// Path text a user gave (on a command line): DOS text as typed, else a host path, taken
// against the directory the program was started in (HPPinStartDir) when it is relative.
// *p as for FTextToPath. 0, 2, or 1 when the text names no path; a name it cannot hold
// whole (a NUL byte) is refused, never cut.
int32_t FUserTextToPath(const std::string& text, Path* p);
// Removes every named component followed by a parent component, shrinks the handle to
// the record, and makes an absolute path that climbs above the empty path not a path.
// Does nothing to a non-record.
void FNormalizePath(Path p);

// buf is LStr-shaped: a 32-bit count, then characters. A negative count on entry asks
// only for the length (measure mode); otherwise the text is written behind the count,
// which must leave room for the measured length. Answers 0, or 1 for a non-record.
int32_t FPathToText(Path p, uint8_t* buf);
// The path's text into the LStr handle *h (a new one when *h is none) of the application
// zone or of DSMemZone. 0, 2 when the allocation fails, the resize's result, or 1.
int32_t FPathToAZLStr(Path p, Handle* h);
int32_t FPathToDSLStr(Path p, Handle* h);
// Prints one line about p through the message printer ("path = ...", "null Path",
// " not a path", " bad path").
void FDumpPath(Path p);

// The formatted text engine's %z (installed by FInit) prints the text of the Path whose
// address is the slot, "<path too long>" for a text over this many characters, and
// nothing for a value that is not a path record.
inline constexpr int32_t kPathTextFormatLimit = 252;

// ---- Path operations and flattened form -----------------------------------------------------

// Appends the SStr name as a new last component (an empty name appends a parent); the
// handle grows from its present size. 0, 1 (p fails FIsPath), or 2.
int32_t FAppendName(Path p, const uint8_t* name);
// out becomes p without its last component; out may be p. 0, 1 (no component), or 2.
int32_t FDirName(Path p, Path out);
// The last component as an SStr into the handle h (resized to length + 1). 0, 1 or 2.
int32_t FLastName(Path p, Handle h);
// The last component as an SStr into a 256-byte buffer. 0 or 1.
int32_t FLastNameCopy(Path p, uint8_t* buf);
// out becomes the absolute path of p's volume alone; out may be p. 0, 1 or 2.
int32_t FVolumePath(Path p, Path out);
// out becomes the path that the relative rel names from the absolute base; out may be
// base or rel. A rel that climbs above everything base holds (more leading parents than
// base has components) makes out not a path. 0, 1, or the resize's result.
int32_t FJoinPath(Path base, Path rel, Path out);
// out becomes the relative path from the absolute base to the absolute target; out may
// be either. 0, 1, or the resize's result.
int32_t FMakeRelative(Path base, Path target, Path out);
// -1 when the kinds differ, 0 when equal (case ignored), else the 1-based position of the
// first differing component (a missing one differs).
int32_t FComparePaths(Path a, Path b);

// PTH0 flattened form, every integer big-endian:
//   OFFSET  SIZE   MEANING
//   0       4      tag 'P' 'T' 'H' '0'
//   4       4      N: the Path handle's size (0: no path)
//   8       2      kind
//   10      2      count
//   12      N - 4  the components as in the record, and any spare bytes
// Without a path: the tag, N = 0 and four zero bytes (12 bytes).
inline constexpr int32_t kFlatTagSize = 4;
inline constexpr int32_t kFlatHeaderSize = 8;
inline constexpr int32_t kFlatNoPathSize = 12;

// Writes p's flattened form to buf (nothing when buf is null) and answers its size:
// 8 + the handle's size, or 12 without a path.
int32_t FPathToFlat(Path p, uint8_t* buf);
// Reads a flattened path (either form) from the length bytes at buf into *p (a new
// handle, or none; the former value of *p is neither used nor freed). Answers the bytes
// the record takes. Nothing beyond length bytes is read: a short or damaged record (a
// kind out of range, components that run past the record's size) stores none and answers
// 0. A PTH0 record of size 0 stores none and answers 12; sizes 1 to 3 store none too.
int32_t FFlatToPath(const uint8_t* buf, int32_t length, Path* p);
// The reader of the older untagged form (called by FFlatToPath), every integer big-endian:
//   OFFSET  SIZE      MEANING
//   0       4         S: the size of the handle to make
//   4       4         K: components stored (a relative path's empty first one included)
//   8       variable  K components, each an SStr with a zero fill byte when its size is odd
// It prints "unflattening oldstyle flattened path". Answers the bytes read, 8 (S < 4) or 4
// (no memory), with *p none in both; damaged or short: none and 0.
int32_t FOldFlatToPath(const uint8_t* buf, int32_t length, Path* p);

// ---- File access ----------------------------------------------------------------------------

// Open modes: read/write, read only, and read/write when opening or write only when
// creating. Share modes: exclusive, others may read, shared. Sharing modes have no POSIX
// equivalent: they are checked for range and not enforced.
enum : int32_t {
  kFMReadWrite = 0,
  kFMReadOnly = 1,
  kFMWriteOnly = 2,
};
enum : int32_t {
  kFMShareExclusive = 0,
  kFMShareRead = 1,
  kFMShareAll = 2,
};
// Where an FMSeek offset counts from.
enum : int32_t {
  kFMFromEnd = 0,  // any mode other than the two below counts from the end
  kFMFromStart = 1,
  kFMFromCurrent = 3,
};

// Makes binary mode the default for every file opened from now on (the host has no other)
// and installs the formatted text engine's %z printer of Paths.
void FInit();
// The code for errno; creating nonzero when the failed call created a file (then a
// missing directory gives 1 rather than 7).
int32_t FMapSysError(int32_t creating);
// Writes the native (DOS) text of the absolute path p, with at least one component, into
// buf (kNativeBufSize bytes). Past 60 characters the text so far becomes the current
// directory and the rest is written relative to it. 0, 1 (also for a name holding a NUL
// byte), or the code of a failed chdir. It is the one call that changes the current
// directory: every other operation hands the host whole paths and leaves it alone.
int32_t FPathToNative(Path p, char* buf);
// The host path of native text made by FPathToNative: kBadArgErr for a name holding '/' or
// a NUL byte, kNotFoundErr for a drive other than C.
int32_t FNativeToHost(const char* native, std::string* host);
// The whole host path of the absolute path p (no current-directory rule), for callers
// that hand it to the seam themselves (the resource manager's rename). 0, 1 or 7.
int32_t FPathToHostPath(Path p, std::string* host);

// Opens the existing file p. *f is 0 first and the token on success.
int32_t FMOpen(FileRef* f, Path p, int32_t openMode, int32_t shareMode);
// Creates p (emptying an existing one when replace is nonzero, else 10) and opens it;
// only the nine permission bits are used, for a new file.
int32_t FMCreate(FileRef* f, Path p, int32_t permissions, int32_t openMode, int32_t shareMode,
                 int32_t replace);
int32_t FMCreateNew(FileRef* f, Path p, int32_t permissions, int32_t openMode, int32_t shareMode);
int32_t FMCreateReplace(FileRef* f, Path p, int32_t permissions, int32_t openMode,
                        int32_t shareMode);
// Reads up to count bytes; 4 when the end was reached (even with bytes delivered).
// *actual (when given) is the number of bytes read.
int32_t FMRead(FileRef f, int32_t count, int32_t* actual, void* buf);
// Reads up to count bytes at offset without moving the position (bytes the stream still
// buffers for writing are pushed out first); 4 when the end came first, as FMRead. Short
// reads go through a window of the file kept with the token until the next write.
int32_t FMReadAt(FileRef f, int32_t offset, int32_t count, int32_t* actual, void* buf);
// Writes count bytes; *actual (when given) is the number written.
int32_t FMWrite(FileRef f, int32_t count, int32_t* actual, const void* buf);
// mode kFMFromStart, kFMFromCurrent, any other from the end. A target past
// the end answers 4 with the position at the end; a negative one 4 with the position 0.
int32_t FMSeek(FileRef f, int32_t offset, int32_t mode);
int32_t FMGetPos(FileRef f, int32_t* pos);
int32_t FGetEOF(FileRef f, int32_t* size);
// Makes the file exactly size bytes long; a position beyond moves to the new end.
int32_t FSetEOF(FileRef f, int32_t size);
// Closes the file and frees its token. FMClose(0) answers 0.
int32_t FMClose(FileRef f);
// Positions as FMSeek(f, offset, mode), then locks (lock nonzero) or unlocks count bytes
// from there with a POSIX record lock, without waiting.
int32_t FMLockRange(FileRef f, int32_t mode, int32_t offset, int32_t count, int32_t lock);
// permissions with the bits of the process's file-creation mask cleared.
int32_t FDefaultPerm(int32_t permissions);
// Pushes the stream's buffered bytes to the host; FMapSysError(0) on failure.
int32_t FMFlush(FileRef f);
// Starts putting what the host holds of f on the disk, without waiting for it, so that
// the sync before the file replaces another finds most of it there. A hint: nothing is
// reported, and bytes the stream still buffers are left for the sync.
void FMStartWriteOut(FileRef f);
// Makes the token f name the stream of the token from (closing f's own stream first) and
// frees from, so that a file written beside and renamed over keeps its token. 0, 1 for a
// token that is not open, or the close's code (f then names from's stream all the same).
int32_t FMReplaceOpenFile(FileRef f, FileRef from);
// Open files in the table (for tests: nothing must leak).
int32_t FMOpenFileCount();

// ---- Safe replace --------------------------------------------------------------------------
//
// Every file a tool writes is written beside its target and renamed over it only when
// complete, so that a failed or killed run leaves the target as it was:
//   FBeside b;
//   FCreateBeside(target, perm, &b);   // a new, empty file, open read-write as b.file
//   ... FMWrite(b.file, ...) ...       // or FMClose(b.file), b.file = 0, and work on the
//                                       // file through FBesidePath's Path
//   FCommitBeside(&b);                 // flush to disk, rename over the target (and put
//                                       // the folder on disk): b.file names it now
//   ... or FDiscardBeside(&b);         // close and remove; the target is untouched
// The new file lies in the folder of the file the target names (symbolic links followed,
// so a link stays a link and the file it names is replaced; a hard-linked file is
// replaced, not changed through its other names), under a name of kBesideNameLength
// characters made exclusively, so any name the target can have works. It gets the
// target's permission bits when the target exists, else the permissions given (less the
// creation mask). Only a killed process leaves such a file behind.

// ".~kt" and eight hexadecimal digits.
inline constexpr int32_t kBesideNameLength = 12;

struct FBeside {
  FileRef file = 0;        // the new file, open read-write (openMode 0); the caller may
                           // close it and set 0; after a commit it names the target
  std::string hostNew;     // the new file's host path; empty when there is none
  std::string hostTarget;  // the file it replaces, links followed
};

// Makes the new file beside target (an absolute Path naming a file, which need not exist).
// 0, or 1 (not a file's Path), 8 (the target is a folder or no regular file), 10 (no free
// name), or the host's code; nothing is left then and *b holds nothing.
int32_t FCreateBeside(Path target, int32_t permissions, FBeside* b);
// The same for a target given as its host path (FPathToHostPath's answer), for a caller
// that keeps no Path in the zone; 1 for a text that is no absolute host path.
int32_t FCreateBesideHost(const std::string& host, int32_t permissions, FBeside* b);
// A new Path naming the new file into *p (the caller frees it). 0, 1 (nothing beside), 2.
int32_t FBesidePath(const FBeside& b, Path* p);
// Flushes b.file (when open), puts the new file on the disk (fsync) and renames it over
// the target, then puts the folder on the disk. 0, or the code of the step that failed
// before the rename; the new file is then discarded and the target unchanged. A folder
// that cannot be synced after the rename is no failure: the file is in place.
int32_t FCommitBeside(FBeside* b);
// Closes b.file (when open) and removes the new file (when not committed). Never fails;
// a removal the host refuses leaves the file.
void FDiscardBeside(FBeside* b);
// Removes every new file of this process not yet committed or discarded, allocating
// nothing: for a program that must end at once (its heap exhausted).
void FDiscardAllBeside();

// ---- Updates in place ----------------------------------------------------------------------
//
// A run that reads a file, changes it and renames the new content over it holds the
// file's update lock from before the first read until after the rename:
//   FUpdateLock lock;
//   FLockForUpdate(target, &lock);     // waits while another run holds it
//   ... read the target, write beside, FCommitBeside ...
//   FUnlock(&lock);
// A second run waits, then locks the file the name names by then (the first run's
// result), so two updates at once both land, one on the other's result. The lock is an
// advisory whole-file lock of its own open file (flock), which other descriptors of the
// same process opening and closing the target do not drop.
struct FUpdateLock {
  int fd = -1;       // the locked open file, -1 when none is held
  uint64_t dev = 0;  // the file locked, to see whether a rename has replaced it
  uint64_t ino = 0;
  std::string host;  // the name it was locked under, links followed
};
// Locks the file target names (links followed). 0 also when there is no regular file
// there (nothing is held then, and the update's own open says why it cannot go on), or
// the host's code of a failed open or lock.
int32_t FLockForUpdate(Path target, FUpdateLock* lock);
// 1 when the name the lock was taken under now names another file than the locked one
// (the update's rename has happened), else 0.
int32_t FLockedFileReplaced(const FUpdateLock& lock);
// Drops the lock (when one is held).
void FUnlock(FUpdateLock* lock);

// 1 when a and b name the same existing file (same device and inode, links followed),
// else 0: a missing file is the same as nothing.
int32_t FSameFile(Path a, Path b);

// FMPrintf(f, fmt, ...): formats fmt and writes the text with FMWrite. Answers the text
// length when all of it was written, else -1 (also when no memory for the text).
int32_t FMPrintfArgs(FileRef f, const char* fmt, FmtArgCursor& args);
template <typename... A>
int32_t FMPrintf(FileRef f, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return FMPrintfArgs(f, fmt, cur);
}

// ---- Names, patterns and file types ----------------------------------------------------------

// NameCheckBits: 0 for a valid DOS name.
inline constexpr int32_t kNameTooLong = 1;
inline constexpr int32_t kNameEmpty = 2;
inline constexpr int32_t kNameExtTooLong = 4;
inline constexpr int32_t kNameBadChar = 8;
inline constexpr int32_t kNameReserved = 16;

// Checks the SStr name against the DOS rules (a volume name for its length only).
// badChars (zero-filled, name length + 2 bytes) receives the characters not allowed,
// from the end of the name to its start; extOut (zero-filled, 12 bytes) an extension that
// is too long. Neither gets a terminator.
int32_t FCheckDOSName(const uint8_t* name, int32_t isVolume, char* badChars, char* extOut);
// 1 when the name matches the DOS wildcard pattern ('*', '?', '\' to quote): a pattern
// without '.' acts as "pattern.*", a name without '.' as "name.". Lengths at most 253.
int32_t FNameMatches(const char* pattern, const char* name, int32_t patternLength,
                     int32_t nameLength);
// The matcher behind FNameMatches, without its DOS adjustments.
int32_t FMatchPattern(const char* pattern, const char* name, int32_t patternLength,
                      int32_t nameLength);

// TypeExtTable, a handle of the caller:
//   OFFSET  SIZE  MEANING
//   0       4     n: number of entries (signed 32, host order)
//   4       8n    entries: type (4 characters), extension (1 to 3 characters, zero-ended)
inline constexpr int32_t kTypeExtEntrySize = 8;

// Installs table (none for no table), replacing the former one; answers it.
Handle FSetTypeTable(Handle table);
// The type registered for the extension of p's last component, or 0. p must be absolute
// with a component, else the assertion "path must be absolute". 0 without a table.
OSType FTypeOfPath(Path p);
// The type of an SStr name, of n characters at ext; 0 when none (or no table).
OSType FTypeOfName(const uint8_t* name);
OSType FTypeOfExt(const char* ext, int32_t n);
// Appends '.' and type's extension to the SStr name (256-byte buffer). 0, or 1.
int32_t FAddTypeExt(uint8_t* name, OSType type);
// Removes the name's extension and '.' when registered for type; answers the number of
// characters removed, or 0. A name ending in '.' is left alone.
int32_t FStripTypeExt(uint8_t* name, OSType type);

// ---- Files, directories and volumes ------------------------------------------------------------

// Manager time: seconds since 1 January 1904 = host time + this.
inline constexpr uint32_t kManagerTimeOffset = 2082844800u;
// The buffer FCopyFile moves a file through.
inline constexpr int32_t kCopyChunk = 51200;

struct FileInfo {
  OSType fileType;      // registered type of the extension, or "????"
  OSType creator;       // KRNX with a registered type, else "????"
  int32_t permissions;  // files: the nine permission bits; directories 0
  int32_t size;         // files: bytes; directories: entries; the volume list: volumes
  int32_t reserved1;
  uint32_t created;   // manager time, the same as modified
  uint32_t modified;  // manager time of the last change
  int32_t isDirectory;
  int32_t reserved2;
  uint32_t reserved3;
  uint8_t owner[256];  // an SStr, always empty
  uint8_t group[256];
};

// NameList: a handle holding a 32-bit count and that many SStr names, packed.
// DirEntryInfo: a handle of 8-byte records, one per name:
//   OFFSET  SIZE  MEANING
//   0       4     flags: 0 directory or volume, 1 file, 3 file with a known type
//   4       4     the type code (when flags has 2)
inline constexpr int32_t kDirEntryInfoSize = 8;

struct VolumeSpace {
  int32_t total;  // bytes; every value capped at 2,147,483,647
  int32_t used;
  int32_t free;
};

int32_t FGetFileInfo(Path p, FileInfo* info);
// Applies fileType and creator (to a resource file's header), permissions and modified.
int32_t FSetFileInfo(Path p, const FileInfo* info);
// 2 directory (or the empty path), 1 file, 0 nothing / not absolute / not convertible.
int32_t FPathExists(Path p);
int32_t FGetPermissions(Path p, uint8_t* owner, uint8_t* group, int32_t* permissions);
int32_t FSetPermissions(Path p, const uint8_t* owner, const uint8_t* group,
                        const int32_t* permissions);
// Lists the directory p (the volumes for the empty path) into names and, when infos is
// given, infos; sorted, without "." and "..". p must be able to grow.
int32_t FReadDirectory(Path p, Handle names, Handle infos);
int32_t FSortDirList(Handle names, Handle infos);
int32_t FListVolumes(Handle names, Handle infos);
// Cuts p to its volume and fills space from the host's statvfs of /.
int32_t FGetVolumeSpace(Path p, VolumeSpace* space);
int32_t FDelete(Path p);
int32_t FMakeDir(Path p);
int32_t FMoveFile(Path src, Path dst);
int32_t FCopyFile(Path src, Path dst);
int32_t FCurrentDir(Path* p);
int32_t FTempDir(Path* p);
// 0 when p names a directory, 1 when it names something else, else FGetFileInfo's code.
int32_t FCheckIsDir(Path p);
int32_t FProgramPath(Path p);
int32_t FProgramDir(Path p);
// fallback: none, or an operation that fills the path and answers 0 on success.
using FDirFallback = int32_t (*)(Path p);
int32_t FFindDirectory(const uint8_t* key, FDirFallback fallback, Path* p);

// The resource manager's RSetFileInfo(path, fileType, creator), through which
// FSetFileInfo writes a resource file's header. Until the resource manager installs it,
// the hook answers "not a resource file" (13). Installing none restores that default.
using FRSetFileInfoHook = int32_t (*)(Path p, OSType fileType, OSType creator);
void FSetRSetFileInfoHook(FRSetFileInfoHook hook);
