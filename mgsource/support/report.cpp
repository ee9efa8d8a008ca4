#include "support/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/textfmt.h"

MsgState gMsg;

namespace {

// Formats into msgBuf, cut at its 512 characters, and terminates the text.
void FormatIntoMsgBuf(const char* fmt, FmtArgCursor& args) {
  int32_t len = fmt ? static_cast<int32_t>(std::strlen(fmt)) : 0;
  int32_t n = PrintfCore(gMsg.msgBuf, kMsgBufSize, fmt, len, args);
  gMsg.msgBuf[n] = 0;
}

// The common end of both fatal reports: one line, then the normal exit with status 1 so
// that the registered exit routines still run.
[[noreturn]] void FatalReport(const char* fmt, FmtArgCursor& args) {
  FormatIntoMsgBuf(fmt, args);
  PutLine(gMsg.msgBuf);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

int32_t MsgPrintfArgs(const char* fmt, FmtArgCursor& args) {
  if (!gMsg.msgEnabled || gMsg.msgBusy) return gMsg.msgCount;
  gMsg.msgBusy = 1;
  FormatIntoMsgBuf(fmt, args);
  gMsg.msgBusy = 0;
  PutLine(gMsg.msgBuf);
  return ++gMsg.msgCount;
}

char* MsgPrintfBufArgs(const char* fmt, FmtArgCursor& args) {
  FormatIntoMsgBuf(fmt, args);
  PutLine(gMsg.msgBuf);
  return gMsg.msgBuf;
}

void PutLine(const char* text) { std::printf("%s\n", text); }

const char* MgSourceName(const char* path) {
  static char name[64];
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  // Only the last extension goes: "a.b.cpp" names itself "a.b".
  const char* dot = std::strrchr(base, '.');
  size_t n = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
  if (n >= sizeof name) n = sizeof name - 1;
  std::memcpy(name, base, n);
  name[n] = 0;
  return name;
}

int32_t ReportMgErr(const char* file, int32_t line, int32_t code, const char* msg) {
  if (code == 0) return 0;
  auto slots = PackFmtArgs(msg ? msg : "", code, line, MgSourceName(file));
  FmtArgCursor cur(slots);
  FatalReport("MGERR %s,%ld: line %ld, %s", cur);
}

void ReportAssert(const char* file, int32_t line, const char* msg) {
  auto slots = PackFmtArgs(msg ? msg : "", line, MgSourceName(file));
  FmtArgCursor cur(slots);
  FatalReport("ASSERT %s: line %ld, %s", cur);
}

void MsgSetEnabled(bool on) { gMsg.msgEnabled = on ? 1 : 0; }
