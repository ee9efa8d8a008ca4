// Fuzz target: arbitrary values to NumToText for every type code and conversion code,
// and to the engine's numeric conversions.
//
//   BYTE   MEANING
//   0      type code (low 4 bits); bit 4 also runs the engine formats
//   1-2    conversion code, little-endian, folded into -200 .. 259 (every code of the
//          table and the codes around it, which act as the nearest code of their kind)
//   3..    the value's bytes (20 of them, zero-filled when the input is shorter)
//
// Every text must be terminated at its length and fit the capacity; the texts that have
// a contract beyond that are checked too: 17 exponent digits of a double read back to
// the same double, an engineering exponent is a multiple of 3, and the same text comes
// out when the capacity is just large enough.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/decrec.h"
#include "support/numtext.h"
#include "support/numtype.h"
#include "support/textfmt.h"
#include "support/textnum.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int32_t kCap = 256;

// The text of the value for the code, with its general checks.
int32_t Format(const uint8_t* value, int32_t type, int32_t code, char* buf) {
  std::memset(buf, '#', kCap);
  int32_t n = NumToText(value, type, code, buf, kCap);
  Check(n >= 0 && n < kCap && buf[n] == 0 && std::strlen(buf) == static_cast<size_t>(n));
  return n;
}

bool IsEngineering(int32_t code) { return code >= kNumTextEng && code < kNumTextEng + 100; }

void CheckCode(const uint8_t* value, int32_t type, int32_t code) {
  char buf[kCap];
  int32_t n = Format(value, type, code, buf);
  if (!IsEngineering(code)) {
    // Exactly enough room gives the same text.
    char tight[kCap];
    Check(NumToText(value, type, code, tight, n + 1) == n && std::memcmp(tight, buf, n + 1) == 0);
  } else if (NumTypeClass(type) != kClassComplex) {
    const char* e = std::strchr(buf, 'E');
    if (e != nullptr) Check(std::atoi(e + 1) % 3 == 0);
  }
  if ((type & 0xF) == kTypeFD && code == 17) {
    double x;
    std::memcpy(&x, value, sizeof x);
    if (std::isfinite(x)) {
      double back = 0;
      Check(TextToNum(buf, n, kTypeFD, &back, 17) == 1 && back == x);
    }
  }
}

// The engine's numeric conversions over the value; measuring and writing must agree.
void CheckEngine(const uint8_t* value, int32_t type, double d) {
  static const char* const kFormats[] = {
      "%{*}e|%{*}f", "%.3{*}f %12.5{*}E", "%-20.0{*}F|", "%030.64{*}f", "%{*}d %{*}x %{*}b",
  };
  char out[2048];
  for (const char* fmt : kFormats) {
    int32_t measured = SPrintf(nullptr, fmt, type, value, type, value, type, value);
    Check(measured >= 0 && measured < static_cast<int32_t>(sizeof out));
    Check(SPrintf(out, fmt, type, value, type, value, type, value) == measured);
  }
  int32_t measured = SPrintf(nullptr, "%e %.17e %f %9.2f %.70f", d, d, d, d, d);
  Check(measured < static_cast<int32_t>(sizeof out));
  Check(SPrintf(out, "%e %.17e %f %9.2f %.70f", d, d, d, d, d) == measured);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static bool ready = false;
  if (!ready) {
    SupportInit();
    ready = true;
  }
  int32_t type = data[0] & 0xF;
  int32_t raw = data[1] | data[2] << 8;
  int32_t code = raw % 460 - 200;
  uint8_t value[20] = {};
  std::memcpy(value, data + 3, size - 3 < sizeof value ? size - 3 : sizeof value);

  CheckCode(value, type, code);
  for (int32_t c : {17, 1, 0, -2, -64, 100, 102, 116, -101, -83, kNumTextDec, kNumTextBin}) {
    CheckCode(value, type, c);
  }
  if (data[0] & 0x10) {
    double d;
    std::memcpy(&d, value, sizeof d);
    CheckEngine(value, type, d);
  }
  return 0;
}
