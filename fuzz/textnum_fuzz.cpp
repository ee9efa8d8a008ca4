// Fuzz target: arbitrary text to TextToNum for every type code, and the number text
// scanners beneath it. The first byte picks the conversion code; the rest is the text,
// copied into a block of exactly its length so that a read past it is caught.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/decrec.h"
#include "support/numtype.h"
#include "support/textnum.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The conversion codes worth telling apart: the integer readers and a spread of
// floating codes (any non-integer code reads the same way).
int32_t CodeOf(uint8_t b) {
  static const int32_t kCodes[] = {64, 65, 66, 67, 68, 1, 17, 0, -2, -64, 102, -101, 3, 69};
  return kCodes[b % (sizeof kCodes / sizeof kCodes[0])];
}

// Formats an extended value with every kind of floating code; the text must stay within
// the record's bound.
void FormatAll(long double x) {
  char buf[kDecTextMax];
  for (int32_t n : {1, 5, 17, 18, 0, -3, -20, -64}) {
    DecRec rec;
    std::memset(&rec, 0, sizeof rec);
    ExtToDecRec(x, n, &rec);
    Check(DecRecToText(&rec, n, buf) <= kDecTextMax);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static bool ready = false;
  if (!ready) {
    SupportInit();
    ready = true;
  }
  int32_t code = CodeOf(data[0]);
  int32_t len = static_cast<int32_t>(size - 1);
  std::unique_ptr<char[]> text(new char[size - 1 + 1]);  // +1: never empty for new[]
  std::memcpy(text.get(), data + 1, size - 1);
  const char* t = text.get();

  for (int32_t type = 0; type < 16; ++type) {
    bool intCode = code >= 64 && code <= 68;
    int32_t cls = NumTypeClass(type);
    // An integer code with no type or a complex type is a contract violation.
    if (intCode && (cls == kClassNone || cls == kClassComplex)) continue;
    if (!intCode && cls == kClassNone) continue;
    int32_t bytes = NumTypeSize(type);
    std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
    std::memset(out.get(), 0, static_cast<size_t>(bytes));
    int32_t r = TextToNum(t, len, type, out.get(), code);
    Check(r == 0 || r == 1);
    if (type == kTypeFX && r == 1) {
      long double x = 0;
      std::memcpy(&x, out.get(), 10);
      FormatAll(x);
    }
  }

  const char* end = NumTextEnd(t, len);
  Check(end >= t && end <= t + len);
  DecRec rec;
  if (TextToDecRec(t, len, &rec)) FormatAll(DecRecToExt(&rec));
  if (end > t) {
    Check(TextToDecRec(t, static_cast<int32_t>(end - t), &rec) == 1);
  }

  const char* p = t;
  long double v = 0;
  int32_t found = ScanExt(&p, len, &v);
  Check(found ? p == end : p == t);
  p = t;
  double d = 0;
  ScanNum(&p, len, kTypeFD, &d);
  for (auto scan : {ScanUDec, ScanHex, ScanOct, ScanBin}) {
    p = t;
    scan(&p, len);
    Check(p >= t && p <= t + len);
  }
  return 0;
}
