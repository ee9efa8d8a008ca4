#include "support/numtext.h"

#include <cstring>

#include "diagnostics.h"

namespace {

// Room for the widest integer text (32 binary digits) and its terminator.
constexpr int32_t kIntTextRoom = 33;

// Builds the digits of v in the given power-of-two or decimal base right-aligned in a
// scratch buffer, then moves them with a terminator to dst. Answers the digit count.
int32_t UIntToBaseText(uint32_t v, uint32_t base, char* dst) {
  static const char kDigits[] = "0123456789ABCDEF";
  char scratch[kIntTextRoom];
  int32_t pos = kIntTextRoom;
  do {
    scratch[--pos] = kDigits[v % base];
    v /= base;
  } while (v != 0);
  int32_t len = kIntTextRoom - pos;
  std::memcpy(dst, scratch + pos, static_cast<size_t>(len));
  dst[len] = 0;
  return len;
}

}  // namespace

int32_t IntToDecText(int32_t v, char* dst) {
  if (v >= 0) return UIntToDecText(static_cast<uint32_t>(v), dst);
  // The magnitude in unsigned arithmetic, so that -2147483648 has one too.
  dst[0] = '-';
  return 1 + UIntToDecText(0u - static_cast<uint32_t>(v), dst + 1);
}

int32_t UIntToDecText(uint32_t v, char* dst) { return UIntToBaseText(v, 10, dst); }
int32_t UIntToHexText(uint32_t v, char* dst) { return UIntToBaseText(v, 16, dst); }
int32_t UIntToOctText(uint32_t v, char* dst) { return UIntToBaseText(v, 8, dst); }
int32_t UIntToBinText(uint32_t v, char* dst) { return UIntToBaseText(v, 2, dst); }

int32_t ScanInt(const char** cursor, int32_t len) {
  const char* p = *cursor;
  const char* end = p + (len > 0 ? len : 0);
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint32_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  *cursor = p;
  return static_cast<int32_t>(negative ? 0u - v : v);
}

int32_t NumToInt32(int32_t code, const void* value) {
  if (value == nullptr) return 0;
  switch (code) {
    case kTypeIB: {
      int8_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeIW: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeUB: {
      uint8_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeUW: {
      uint16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeIL:
    case kTypeIQ:
    case kTypeUL:
    case kTypeUQ: {
      // The first 32 bits: for the 64-bit types the low half on this little-endian host.
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default:
      MG_ASSERT("NumToInt32: type code not supported");
  }
}

// The integer codes make at most 33 characters; they are built in a scratch buffer so
// that a small destination gets the overflow report instead of a write past its end.
int32_t NumToText(const void* value, int32_t typeCode, int32_t code, char* dst, int32_t capacity) {
  typeCode &= 0xF;
  if (code < kNumTextDec || code > kNumTextBin) MG_ASSERT("NumToText: conversion not supported");
  int32_t v = NumToInt32(typeCode, value);
  uint32_t u = static_cast<uint32_t>(v);
  if (code >= kNumTextHex) {
    if (typeCode == kTypeIB || typeCode == kTypeUB) u &= 0xFFu;
    if (typeCode == kTypeIW || typeCode == kTypeUW) u &= 0xFFFFu;
  }
  bool isUnsignedType = typeCode >= kTypeUB && typeCode <= kTypeUQ;
  char text[kIntTextRoom];
  int32_t len = 0;
  switch (code) {
    case kNumTextDec:
      len = isUnsignedType ? UIntToDecText(u, text) : IntToDecText(v, text);
      break;
    case kNumTextUDec:
      len = UIntToDecText(u, text);
      break;
    case kNumTextHex:
      len = UIntToHexText(u, text);
      break;
    case kNumTextOct:
      len = UIntToOctText(u, text);
      break;
    default:
      len = UIntToBinText(u, text);
      break;
  }
  if (dst == nullptr || len >= capacity) MG_ASSERT("buffer overflow");
  std::memcpy(dst, text, static_cast<size_t>(len) + 1);
  return len;
}
