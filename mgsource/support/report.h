// The message printer, the fatal reports and the line output beneath them.
//
// Every line a program prints, from its driver and the manager library alike, goes
// through MsgPrintf. Broken invariants end the program through MG_ASSERT / MG_ERR,
// which name the source file (base name, no extension) and line of the check.
#pragma once

#include <cstdint>

#include "fmtargs.h"

inline constexpr int32_t kMsgBufSize = 512;

// Shared message state, one instance for the whole program.
struct MsgState {
  char msgBuf[kMsgBufSize + 1];
  int32_t msgBusy = 0;     // set while MsgPrintf formats; a nested message is dropped
  int32_t msgCount = 0;    // messages printed by MsgPrintf
  int32_t msgEnabled = 1;  // MsgPrintf prints only while set
};
extern MsgState gMsg;

// Turns message lines on or off (fatal reports always print). For programs whose
// standard output carries a document of their own, such as a JSON listing.
void MsgSetEnabled(bool on);

// Formats into msgBuf (cut at 512 characters) and prints it as one line, unless
// printing is disabled or another message is being formatted. Answers msgCount.
int32_t MsgPrintfArgs(const char* fmt, FmtArgCursor& args);
template <typename... A>
int32_t MsgPrintf(const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return MsgPrintfArgs(fmt, cur);
}

// As MsgPrintf, but ignores msgEnabled and msgBusy and does not count; answers msgBuf.
char* MsgPrintfBufArgs(const char* fmt, FmtArgCursor& args);
template <typename... A>
char* MsgPrintfBuf(const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return MsgPrintfBufArgs(fmt, cur);
}

// Code 0: answers 0. Otherwise prints "MGERR msg,code: line N, file" and ends with 1.
int32_t ReportMgErr(const char* file, int32_t line, int32_t code, const char* msg);
// Prints "ASSERT msg: line N, file" and ends the program with status 1.
[[noreturn]] void ReportAssert(const char* file, int32_t line, const char* msg);
// Writes text and a line end to standard output.
void PutLine(const char* text);

// The name a fatal report gives for a source file: no directory, no extension.
// The result is a small static copy; reports call it only on their way out.
const char* MgSourceName(const char* path);

#define MG_ASSERT(msg) ReportAssert(__FILE__, __LINE__, (msg))
#define MG_ERR(code, msg) ReportMgErr(__FILE__, __LINE__, (code), (msg))
