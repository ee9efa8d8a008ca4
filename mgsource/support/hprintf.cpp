// The front ends of the text engine that format into handles: they size the handle
// through the memory manager from a first, measuring pass.
#include "support/hprintf.h"

#include <climits>
#include <cstring>

#include "hooks.h"
#include "memory/memory.h"
#include "support/report.h"
#include "support/strutil.h"
#include "support/textfmt.h"

namespace {

// The format's length, or 0 for none.
int32_t FormatLength(const char* fmt) { return fmt ? static_cast<int32_t>(std::strlen(fmt)) : 0; }

}  // namespace

Handle HPrintfArgs(Handle h, const char* fmt, FmtArgCursor& args) {
  int32_t len = FormatLength(fmt);
  int32_t n = PrintfCore(nullptr, 0, fmt, len, args);
  if (n == INT32_MAX) return h;  // no handle can take the text and its terminator
  if (!h) {
    h = AZNewHandle(n + 1);
    if (!h) return h;
  } else if (AZSetHandleSize(h, n + 1) != kNoErr) {
    return h;
  }
  args.Restart();
  char* buf = reinterpret_cast<char*>(AZDeref(h));
  int32_t nn = PrintfCore(buf, n, fmt, len, args);
  if (nn != n) MG_ASSERT("sprintf preflight failed in HPrintf");
  buf[n] = 0;
  return h;
}

int32_t LStrPrintfArgs(Handle h, const char* fmt, FmtArgCursor& args) {
  int32_t len = FormatLength(fmt);
  int32_t n = PrintfCore(nullptr, 0, fmt, len, args);
  if (AZGetHandleSize(h) < kLStrCountSize) return kBadArgErr;
  int32_t old = LStrLen(AZDeref(h));
  if (old < 0) return kBadArgErr;  // the text would land before the block
  int64_t size = int64_t{kLStrCountSize} + old + n;
  if (size > INT32_MAX) return kMemFullErr;
  int32_t err = AZSetHandleSize(h, static_cast<int32_t>(size));
  if (err != kNoErr) return err;
  args.Restart();
  uint8_t* l = AZDeref(h);
  int32_t nn = PrintfCore(reinterpret_cast<char*>(LStrBuf(l)) + old, n, fmt, len, args);
  if (nn != n) {
    MsgPrintf("n = %d, nn=%d", n, nn);
    MG_ASSERT("sprintf preflight failed in LStrPrintf (memory is probably hosed at this point)");
  }
  LStrSetLen(l, old + n);
  return kNoErr;
}

int32_t TPrintfArgs(void* dest, const char* fmt, FmtArgCursor& args) {
  int32_t len = FormatLength(fmt);
  int32_t n = PrintfCore(nullptr, 0, fmt, len, args);
  Handle t = AZNewHandle(n);
  if (!t) return 0;
  args.Restart();
  int32_t nn = PrintfCore(reinterpret_cast<char*>(AZDeref(t)), n, fmt, len, args);
  if (nn != n) {
    MsgPrintf("n = %d, nn=%d", n, nn);
    MG_ASSERT("sprintf preflight failed in TPrintf");
  }
  TWrite(dest, reinterpret_cast<const char*>(AZDeref(t)), n);
  AZFreeHandle(t);  // reached only where TWrite is a real writer
  return n;
}
