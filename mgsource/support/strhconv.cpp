// Line-end conversion of text in a handle of either zone.
#include "support/strhconv.h"

#include "memory/memory.h"
#include "support/report.h"

namespace {

constexpr uint8_t kCR = 13, kLF = 10;

bool IsLineEnd(uint8_t c) { return c == kCR || c == kLF; }

// True when the handle or its master pointer is none.
bool IsNullHandle(Handle h) { return !h || AZDeref(h) == nullptr; }

int32_t GetSize(Handle h, int32_t inAppZone) {
  return inAppZone ? AZGetHandleSize(h) : DSGetHandleSize(h);
}

int32_t SetSize(Handle h, int32_t n, int32_t inAppZone) {
  return inAppZone ? AZSetHandleSize(h, n) : DSSetHandleSize(h, n);
}

}  // namespace

int32_t StrHConvertToNative(Handle h, int32_t start, int32_t inAppZone) {
  if (IsNullHandle(h)) MG_ASSERT("NULL handle in StrHConvertToNative");
  if (start < 0) return kBadArgErr;
  int32_t size = GetSize(h, inAppZone);
  const uint8_t* p = AZDeref(h);
  // First pass: each line end of one byte needs one byte more.
  int64_t singles = 0;
  for (int32_t i = start; i < size;) {
    if (!IsLineEnd(p[i])) {
      ++i;
    } else if (i + 1 < size && IsLineEnd(p[i + 1]) && p[i + 1] != p[i]) {
      i += 2;
    } else {
      ++singles;
      ++i;
    }
  }
  if (size + singles > INT32_MAX) return kMemFullErr;
  int32_t newSize = static_cast<int32_t>(size + singles);
  if (int32_t e = SetSize(h, newSize, inAppZone)) return e;

  // Second pass, from the end backward so that no byte is overwritten before it is read.
  // Pairing from this end gives the same line ends: in a run of alternating line-end
  // bytes either way makes (L + 1) / 2 of them.
  uint8_t* q = AZDeref(h);
  int32_t src = size - 1;
  int32_t dst = newSize - 1;
  while (src >= start) {
    uint8_t c = q[src];
    if (!IsLineEnd(c)) {
      q[dst--] = q[src--];
      continue;
    }
    src -= (src - 1 >= start && IsLineEnd(q[src - 1]) && q[src - 1] != c) ? 2 : 1;
    q[dst--] = kLF;
    q[dst--] = kCR;
  }
  return kNoErr;
}

int32_t StrHConvertFromNative(Handle h, int32_t start, int32_t inAppZone) {
  if (IsNullHandle(h)) MG_ASSERT("NULL handle in StrHConvertFromNative");
  if (start < 0) return kBadArgErr;
  int32_t size = GetSize(h, inAppZone);
  uint8_t* p = AZDeref(h);
  int32_t dst = start;
  int32_t pairs = 0;
  for (int32_t src = start; src < size;) {
    uint8_t c = p[src];
    if (!IsLineEnd(c)) {
      p[dst++] = p[src++];
      continue;
    }
    if (src + 1 < size && IsLineEnd(p[src + 1]) && p[src + 1] != c) {
      ++pairs;
      src += 2;
    } else {
      ++src;
    }
    p[dst++] = kLF;
  }
  return SetSize(h, size - pairs, inAppZone);
}
