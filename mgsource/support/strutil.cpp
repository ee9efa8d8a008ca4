// Strings and byte utilities. Everything here is stateless except the one shared buffer
// of AscStrToTempSStr, and nothing allocates.
#include "support/strutil.h"

#include <cstring>

namespace {

// Hex digit value of c for the escape codec: 0-9 and upper-case A-F only, else -1.
int32_t EscapeHexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Decodes one character: a plain byte, a backslash followed by a control letter or any
// byte standing for itself, or a backslash and one or two upper-case hex digits. A
// backslash that is the last byte stands for itself. An empty range answers 0 and leaves
// the cursor where it is, so that nothing is read past end.
int32_t DecodeEscapedChar(const char** cursor, const char* end) {
  const char* p = *cursor;
  if (p >= end) return 0;
  uint8_t c = static_cast<uint8_t>(*p++);
  if (c != '\\' || p == end) {
    *cursor = p;
    return c;
  }
  c = static_cast<uint8_t>(*p++);
  int32_t value = EscapeHexValue(c);
  if (value >= 0) {
    if (p < end) {
      int32_t second = EscapeHexValue(static_cast<uint8_t>(*p));
      if (second >= 0) {
        value = value * 16 + second;
        ++p;
      }
    }
  } else {
    switch (c) {
      case 'b': value = 8; break;
      case 'f': value = 12; break;
      case 'n': value = 10; break;
      case 'r': value = 13; break;
      case 's': value = 32; break;
      case 't': value = 9; break;
      default: value = c; break;
    }
  }
  *cursor = p;
  return value;
}

// Encodes b so that DecodeEscapedChar gives it back: named control letters and a doubled
// backslash take 2 bytes, other printable bytes 1, everything else a backslash and two
// upper-case hex digits.
int32_t EncodeEscapedChar(char** cursor, uint8_t b) {
  char out[3];
  int32_t n;
  char named = 0;
  switch (b) {
    case 8: named = 'b'; break;
    case 9: named = 't'; break;
    case 10: named = 'n'; break;
    case 12: named = 'f'; break;
    case 13: named = 'r'; break;
    case 32: named = 's'; break;
    case '\\': named = '\\'; break;
    default: break;
  }
  if (named) {
    out[0] = '\\';
    out[1] = named;
    n = 2;
  } else if (b >= 33 && b <= 126) {
    out[0] = static_cast<char>(b);
    n = 1;
  } else {
    out[0] = '\\';
    out[1] = kHexDigits[b >> 4];
    out[2] = kHexDigits[b & 15];
    n = 3;
  }
  if (cursor) {
    std::memcpy(*cursor, out, static_cast<size_t>(n));
    *cursor += n;
  }
  return n;
}

int32_t ToLowerChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return (low >= 'A' && low <= 'Z') ? c + 32 : c;
}

int32_t ToUpperChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return (low >= 'a' && low <= 'z') ? c - 32 : c;
}

// memmove already copies downward when the destination lies above an overlapping source.
void MoveBytes(const void* src, void* dst, int32_t count) {
  if (count <= 0 || src == dst) return;
  std::memmove(dst, src, static_cast<size_t>(count));
}

void ClearBytes(void* p, int32_t count) {
  if (count <= 0) return;
  std::memset(p, 0, static_cast<size_t>(count));
}
