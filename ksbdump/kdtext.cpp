// Text helpers of ksbdump: formatted text into strings, quoting of file bytes for the text
// listing and for JSON, and the short texts of result codes (the library's table).
#include <climits>
#include <cstring>

#include "ksbdump.h"
#include "support/errtext.h"
#include "support/strutil.h"

void KdAppendArgs(std::string& out, const char* fmt, FmtArgCursor& args) {
  int32_t n = SPrintfArgs(nullptr, fmt, args);
  args.Restart();
  size_t at = out.size();
  // SPrintf stores a zero behind the text: room for it, then cut it off again.
  out.resize(at + static_cast<size_t>(n) + 1);
  SPrintfArgs(out.data() + at, fmt, args);
  out.resize(at + static_cast<size_t>(n));
}

// Printable ASCII stays as it is, so that names read as they are; everything else takes
// the encoder's form, and the quote and the backslash a backslash, so that the text
// decodes back to the bytes.
std::string KdQuote(const std::string& bytes, char quote) {
  std::string s(1, quote);
  for (char ch : bytes) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b == static_cast<uint8_t>(quote)) {
      s += '\\';
      s += quote;
    } else if (b >= 32 && b <= 126 && b != '\\') {
      s += ch;
    } else {
      char form[3];
      char* cursor = form;
      int32_t n = EncodeEscapedChar(&cursor, b);
      s.append(form, static_cast<size_t>(n));
    }
  }
  s += quote;
  return s;
}

std::string KdJsonString(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "\"";
  for (char ch : bytes) {
    uint8_t b = static_cast<uint8_t>(ch);
    switch (b) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (b < 32 || b > 126) {
          s += "\\u00";
          s += kHex[b >> 4];
          s += kHex[b & 15];
        } else {
          s += ch;
        }
    }
  }
  s += '"';
  return s;
}

std::string KdErrText(int32_t code) {
  const char* text = ResultMeaningText(code);
  return text ? std::string(text) : KdFormat("error %ld", code);
}

std::string KdNum(int64_t v) { return std::to_string(v); }

std::string KdTypeText(OSType type) {
  char c[4];
  std::memcpy(c, &type, 4);
  return std::string(c, 4);
}

OSType KdTypeCode(const std::string& four) {
  OSType t = 0;
  std::memcpy(&t, four.data(), four.size() < 4 ? four.size() : 4);
  return t;
}
