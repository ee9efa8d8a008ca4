// Internals shared by the file manager's units: record field access, the record walk,
// and the native-text helpers of file access.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "support/strutil.h"

// The largest Path record: sizes in path operations are 16-bit quantities, so a record
// stays below 32,768 bytes (and its count always fits its 16-bit field).
inline constexpr int32_t kPathMaxSize = 32767;

inline int16_t FRdI16(const uint8_t* p) { return LoadHost<int16_t>(p); }
inline void FWrI16(uint8_t* p, int32_t v) { StoreHost(p, static_cast<int16_t>(v)); }
inline int32_t FKindOf(const uint8_t* d) { return FRdI16(d + kPathKindOffset); }
inline int32_t FCountOf(const uint8_t* d) { return FRdI16(d + kPathCountOffset); }
inline void FSetHeader(uint8_t* d, int32_t kind, int32_t count) {
  FWrI16(d + kPathKindOffset, kind);
  FWrI16(d + kPathCountOffset, count);
}

// The formatted text engine's %z printer, installed by FInit: the Path's text into buf
// when it has at most capacity (and at most kPathTextFormatLimit) characters; otherwise
// an answer above capacity and nothing written; -1 when addr is no Path record.
int32_t FPathTextForFormat(MAddr addr, char* buf, int32_t capacity);

// Bytes taken by the first n components starting at comps, or -1 when they run past
// limit bytes.
int32_t FWalkComponents(const uint8_t* comps, int32_t n, int32_t limit);

// Offset (from the record's start) of component i (0-based) of a checked record.
int32_t FComponentOffset(const uint8_t* d, int32_t i);

// The host path of an absolute Path with at least one component, the whole of it, with
// parent components written ".."; the codes of FNativeToHost.
int32_t FPathToHostText(Path p, std::string* host);

// Seconds of the host clock to manager time and back.
uint32_t FHostToManagerTime(int64_t t);
int64_t FManagerToHostTime(uint32_t t);

// The file manager's state: the open-file table, the installed type table and the
// resource manager's header hook.
struct FOpenFile {
  FILE* stream = nullptr;  // nullptr: the slot is free
  int32_t writable = 0;
  int32_t lastOp = 0;  // 1 read, 2 write: a change of direction needs a seek between
  // FMReadAt's own window of the file: bytes [windowAt, windowAt + window.size()) as last
  // read, given up by every write through the token.
  std::vector<uint8_t> window;
  int64_t windowAt = 0;
};
struct FMState {
  std::vector<FOpenFile> files;  // token t names files[t - 1]
  Handle typeTable;
  FRSetFileInfoHook rsetFileInfo = nullptr;
};
FMState& FState();

// The stream of an open token, or nullptr.
FILE* FStreamOf(FileRef f);

// FMapSysError for a call known to have failed: an errno the table does not know, or
// none at all, still gives an error (6), never success.
int32_t FFailure(int32_t creating);

// Opens the host path with flags (O_CLOEXEC added) and perm, wraps a stream of mode over
// it and puts it in the open-file table as *f. 0, or the host's code (creating: as for a
// create); *opened tells whether the open itself succeeded (a file may have been made).
int32_t FOpenHostFile(const std::string& host, int flags, mode_t perm, const char* mode,
                      int32_t writable, FileRef* f, bool* opened);

// The native text of p and whether the current-directory rule made it relative.
int32_t FPathToNativeRel(Path p, char* buf, bool* relative);
