#include "support/textfmt.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "support/numtext.h"
#include "support/numtype.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// Where the engine's characters go: a buffer of fixed capacity, or nowhere when it only
// measures. Put refuses once the buffer is full, which ends the whole format.
class TextOut {
 public:
  TextOut(char* buf, int32_t capacity) : buf_(buf), capacity_(capacity) {}
  bool Full() const { return buf_ != nullptr && count_ >= capacity_; }
  bool Put(char c) {
    if (Full()) return false;
    if (buf_ != nullptr) buf_[count_] = c;
    ++count_;
    return true;
  }
  // Puts as many of the n characters at s as fit, in one copy; false when not all did.
  bool PutRun(const char* s, int64_t n) {
    int64_t k = n;
    if (buf_ != nullptr) {
      if (k > capacity_ - count_) k = capacity_ - count_ > 0 ? capacity_ - count_ : 0;
      if (k > 0) std::memcpy(buf_ + count_, s, static_cast<size_t>(k));
    }
    count_ += k;
    return k == n;
  }
  // A measured count past 32 bits cannot be given back; it stops at the largest one.
  int32_t Count() const { return count_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count_); }

 private:
  char* buf_;
  int64_t capacity_;
  int64_t count_ = 0;
};

// Scratch room of one conversion: numbers, rectangles, points and path texts are built
// here, a path text behind its 32-bit count.
constexpr int32_t kScratchSize = 256;

PathTextProc gPathText = nullptr;        // set by the file manager at its set-up
HandleBytesProc gHandleBytes = nullptr;  // set by the memory manager when it starts

// Type modifier states of a conversion specification.
constexpr int32_t kNoModifier = 0;
constexpr int32_t kModifierFromSlot = -1;  // "{*}"
constexpr int32_t kModifierUnknown = -2;

// One conversion specification as read after its '%'.
struct FieldSpec {
  bool left = false;           // '-'
  bool zero = false;           // '0' right after '%' or '-'
  bool isLong = false;         // 'l'
  int32_t width = 0;           // signed 16-bit
  int32_t precision = -1;      // signed 16-bit; -1 when absent
  int32_t type = kNoModifier;  // a type code 1 to 14, or one of the modifier states
  char conv = 0;               // 0 when the format ended before the conversion character
};

// The type code written as the two characters at p (iB .. cX), or kModifierUnknown.
int32_t ModifierCode(const char* p, const char* end) {
  static const char kNames[] = "iBiWiLiQuBuWuLuQfSfDfXcScDcX";
  if (end - p < 2) return kModifierUnknown;
  for (int32_t i = 0; i < 14; ++i) {
    if (p[0] == kNames[2 * i] && p[1] == kNames[2 * i + 1]) return i + 1;
  }
  return kModifierUnknown;
}

// Reads decimal digits at *p into a signed 16-bit number, wrapping as a 16-bit field would.
int32_t ReadInt16(const char** p, const char* end) {
  int32_t v = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    v = static_cast<int16_t>(static_cast<uint16_t>(v * 10 + (*(*p)++ - '0')));
  }
  return v;
}

// Reads the conversion specification that starts at p (just behind the '%') and answers the
// position behind it. A type modifier is left as the conversion character '{'.
const char* ReadFieldSpec(const char* p, const char* end, FieldSpec* f) {
  if (p < end && *p == '-') {
    f->left = true;
    ++p;
  }
  if (p < end && *p == '0') f->zero = true;
  f->width = ReadInt16(&p, end);
  if (p < end && *p == '.') {
    ++p;
    f->precision = ReadInt16(&p, end);
  }
  if (p < end && *p == '{') {
    ++p;
    if (p < end && *p == '*') {
      f->type = kModifierFromSlot;
      ++p;
    } else {
      f->type = ModifierCode(p, end);
      if (f->type != kModifierUnknown) p += 2;
    }
    if (p < end && *p == '}') ++p;
  } else if (p < end && *p == 'l') {
    f->isLong = true;
    ++p;
  }
  if (p < end) f->conv = *p++;
  return p;
}

// Puts out a text field: padding to the width on the side away from the justification,
// then the len characters. A precision of 0 or more is a budget for the whole field,
// padding included; the field ends when it is used up.
void PutTextField(TextOut& out, const FieldSpec& f, const char* text, int64_t len) {
  int64_t budget = f.precision < 0 ? INT64_MAX : f.precision;
  auto put = [&](char c) {
    if (budget == 0) return false;
    --budget;
    return out.Put(c);
  };
  int64_t pad = f.width - len;
  if (!f.left) {
    for (int64_t i = 0; i < pad; ++i) {
      if (!put(f.zero ? '0' : ' ')) return;
    }
  }
  // The text itself in one copy, as far as the budget reaches.
  int64_t n = len < budget ? len : budget;
  if (!out.PutRun(text, n)) return;
  budget -= n;
  if (n < len) return;
  if (f.left) {
    for (int64_t i = 0; i < pad; ++i) {
      if (!put(' ')) return;
    }
  }
}

// Puts out a number field of max(width, len) characters. With zero padding a leading
// minus sign goes before the zeros.
void PutNumberField(TextOut& out, const FieldSpec& f, const char* text, int32_t len) {
  int32_t pad = f.width - len;
  int32_t start = 0;
  if (!f.left) {
    if (f.zero && len > 0 && text[0] == '-') {
      if (!out.Put('-')) return;
      start = 1;
    }
    for (int32_t i = 0; i < pad; ++i) {
      if (!out.Put(f.zero ? '0' : ' ')) return;
    }
  }
  if (start < len && !out.PutRun(text + start, len - start)) return;
  if (f.left) {
    for (int32_t i = 0; i < pad; ++i) {
      if (!out.Put(' ')) return;
    }
  }
}

// The counted text behind an SStr (count byte) or an LStr (32-bit count) pointer. A null
// pointer or a negative count is an empty text.
void CountedText(const void* p, bool longCount, const char** text, int64_t* len) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  *text = "";
  *len = 0;
  if (s == nullptr) return;
  if (longCount) {
    int32_t n = LStrLen(s);
    *text = reinterpret_cast<const char*>(LStrBuf(s));
    *len = n > 0 ? n : 0;
  } else {
    *text = reinterpret_cast<const char*>(s + 1);
    *len = s[0];
  }
}

// The zero-terminated text at s, no longer than a precision above 0 (so that no byte
// past the precision is read). A null pointer is an empty text.
int64_t AscTextLen(const char* s, int32_t precision) {
  if (s == nullptr) return 0;
  if (precision <= 0) return static_cast<int64_t>(std::strlen(s));
  const void* nul = std::memchr(s, 0, static_cast<size_t>(precision));
  return nul ? static_cast<const char*>(nul) - s : precision;
}

// The NumToText conversion code of an integer conversion character, or 0.
int32_t IntConversionCode(char conv) {
  switch (conv) {
    case 'd':
      return kNumTextDec;
    case 'u':
      return kNumTextUDec;
    case 'x':
      return kNumTextHex;
    case 'o':
      return kNumTextOct;
    case 'b':
      return kNumTextBin;
    default:
      return 0;
  }
}

// A conversion character or type modifier the engine does not know is a program fault.
[[noreturn]] void UnknownConversion() { MG_ASSERT("Unknown Conversion"); }

// Puts out a text unchanged: no field, no flags.
void PutPlain(TextOut& out, const char* text, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    if (!out.Put(text[i])) return;
  }
}

// The decimal text of a signed 16-bit number at dst; answers the position behind it.
char* PutInt16(char* dst, int16_t v) { return dst + IntToDecText(v, dst); }

// %r and %R: "(top, left, bottom, right)". A null pointer puts out nothing.
void PutRect(TextOut& out, const FieldSpec& f, const void* rect) {
  if (rect == nullptr) return;
  int16_t side[4];
  std::memcpy(side, rect, sizeof side);
  char text[kScratchSize];
  char* p = text;
  if (f.conv == 'R') p = std::strcpy(p, "tlbr") + 4;
  *p++ = '(';
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0) p = std::strcpy(p, ", ") + 2;
    p = PutInt16(p, side[i]);
  }
  *p++ = ')';
  PutPlain(out, text, static_cast<int32_t>(p - text));
}

// %q and %Q: "(high,low)" of the slot's two 16-bit halves.
void PutPoint(TextOut& out, const FieldSpec& f, int32_t v) {
  char text[kScratchSize];
  char* p = text;
  if (f.conv == 'Q') p = std::strcpy(p, "hv") + 2;
  *p++ = '(';
  p = PutInt16(p, static_cast<int16_t>(static_cast<uint32_t>(v) >> 16));
  *p++ = ',';
  p = PutInt16(p, static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
  *p++ = ')';
  PutPlain(out, text, static_cast<int32_t>(p - text));
}

// %z: the text of the Path whose address is the slot, through the printer the file
// manager installs; a text longer than the scratch room is never written.
void PutPath(TextOut& out, int32_t v) {
  if (!gPathText) return;
  // The room a path text had behind its count in the scratch buffer.
  constexpr int32_t kRoom = kScratchSize - kLStrCountSize;
  char text[kRoom];
  int32_t n = gPathText(static_cast<MAddr>(v), text, kRoom);
  if (n < 0) return;
  if (n > kRoom) {
    PutPlain(out, "<path too long>", 15);
    return;
  }
  PutPlain(out, text, n);
}

// The NumToText code of a floating conversion of the value (type, value).
int32_t FloatConversionCode(const FieldSpec& f, int32_t type, const void* value) {
  bool fixed = f.conv == 'f' || f.conv == 'F';
  if (fixed && NumFitsFixed(type, value, f.width > 0 ? f.width - 1 : 18)) {
    int32_t decimals = f.precision < 0 ? 6 : f.precision;
    return -(decimals < 64 ? decimals : 64);
  }
  int32_t digits = f.precision >= 0 ? f.precision + 1 : (f.width > 6 ? f.width - 5 : 7);
  return digits < 17 ? digits : 17;
}

// A number field of the value at value of type code type for the NumToText code.
void PutNumber(TextOut& out, const FieldSpec& f, const void* value, int32_t type, int32_t code) {
  char text[kScratchSize];
  int32_t len = NumToText(value, type, code, text, sizeof text);
  PutNumberField(out, f, text, len);
}

// Puts out one conversion, reading its slots from args.
void PutConversion(TextOut& out, const FieldSpec& given, FmtArgCursor& args) {
  FieldSpec f = given;
  if (f.type == kModifierUnknown) UnknownConversion();
  if (f.type == kModifierFromSlot) {
    f.type = static_cast<int32_t>(static_cast<uint32_t>(args.NextInt()) & 0xFFFFu);
  }
  bool typed = given.type != kNoModifier;
  if (f.conv == 'c') {
    int32_t v = args.NextInt();
    if (f.width == 2 || f.width == 4) {
      char bytes[4];
      std::memcpy(bytes, &v, sizeof bytes);  // memory order, low byte first
      PutTextField(out, f, bytes, f.width);
    } else {
      out.Put(static_cast<char>(v));
    }
  } else if (f.conv == 's') {
    const char* s = static_cast<const char*>(args.NextPtr());
    PutTextField(out, f, s ? s : "", AscTextLen(s, f.precision));
  } else if (f.conv == 'p' || f.conv == 'P') {
    const char* text;
    int64_t len;
    CountedText(args.NextPtr(), f.conv == 'P' || f.isLong || typed, &text, &len);
    PutTextField(out, f, text, len);
  } else if (f.conv == 'H') {
    Handle h(static_cast<MAddr>(args.NextInt()));
    int32_t size = 0;
    const uint8_t* block = gHandleBytes ? gHandleBytes(h, &size) : nullptr;
    int32_t len;
    const uint8_t* chars = LStrCharsWithin(block, size, &len);
    PutTextField(out, f, reinterpret_cast<const char*>(chars), chars ? len : 0);
  } else if (int32_t code = IntConversionCode(f.conv)) {
    if (typed) {
      PutNumber(out, f, args.NextPtr(), f.type, code);
      return;
    }
    // Without 'l' only the low 16 bits count, as a signed 16-bit value.
    int32_t slot = args.NextInt();
    int16_t word = static_cast<int16_t>(static_cast<uint16_t>(slot));
    if (f.isLong) {
      PutNumber(out, f, &slot, kTypeIL, code);
    } else {
      PutNumber(out, f, &word, kTypeIW, code);
    }
  } else if (f.conv == 'e' || f.conv == 'E' || f.conv == 'f' || f.conv == 'F') {
    double d = 0.0;
    const void* value = &d;
    int32_t type = kTypeFD;
    if (typed) {
      value = args.NextPtr();
      type = f.type;
    } else {
      d = args.NextDouble();
    }
    PutNumber(out, f, value, type, FloatConversionCode(f, type, value));
  } else if (f.conv == 'r' || f.conv == 'R') {
    PutRect(out, f, args.NextPtr());
  } else if (f.conv == 'q' || f.conv == 'Q') {
    PutPoint(out, f, args.NextInt());
  } else if (f.conv == 'z') {
    PutPath(out, args.NextInt());
  } else {
    UnknownConversion();
  }
}

// m(v) of NumFitsFixed: |trunc(log10 |v|)|, 1 for 0; a value without a logarithm counts
// more than any limit.
int32_t LogCount(double v) {
  if (v == 0.0) return 1;
  if (!std::isfinite(v)) return INT16_MAX;
  return static_cast<int32_t>(std::fabs(std::trunc(std::log10(std::fabs(v)))));
}

// The double value of the real type code at value.
double AsDouble(int32_t type, const void* value) {
  double d = 0.0;
  ConvertNum(type, value, kTypeFD, &d);
  return d;
}

}  // namespace

int32_t PrintfCore(char* buf, int32_t capacity, const char* fmt, int32_t fmtLen,
                   FmtArgCursor& args) {
  TextOut out(buf, capacity);
  const char* p = fmt;
  const char* end = fmt + (fmt != nullptr && fmtLen > 0 ? fmtLen : 0);
  while (p < end && !out.Full()) {
    if (*p == '\\') {
      int32_t b = DecodeEscapedChar(&p, end);
      if (b == '\n' && !out.Put('\r')) break;
      out.Put(static_cast<char>(b));
    } else if (*p != '%') {
      // A run of plain characters goes out in one copy.
      const char* run = p;
      while (p < end && *p != '%' && *p != '\\') ++p;
      out.PutRun(run, p - run);
    } else if (++p == end || *p == '%') {
      // "%%", and a '%' that ends the format, stand for themselves.
      out.Put('%');
      if (p < end) ++p;
    } else {
      FieldSpec f;
      p = ReadFieldSpec(p, end, &f);
      PutConversion(out, f, args);
    }
  }
  return out.Count();
}

void SetPathTextProc(PathTextProc proc) { gPathText = proc; }

void SetHandleBytesProc(HandleBytesProc proc) { gHandleBytes = proc; }

int32_t SPrintfArgs(char* buf, const char* fmt, FmtArgCursor& args) {
  int32_t len = fmt ? static_cast<int32_t>(std::strlen(fmt)) : 0;
  int32_t n = PrintfCore(buf, INT32_MAX, fmt, len, args);
  if (buf != nullptr) buf[n] = 0;
  return n;
}

int32_t SPrintfFromSStrArgs(char* buf, const uint8_t* fmt, FmtArgCursor& args) {
  const char* text = fmt ? reinterpret_cast<const char*>(fmt + 1) : nullptr;
  int32_t n = PrintfCore(buf, INT32_MAX, text, fmt ? fmt[0] : 0, args);
  if (buf != nullptr) buf[n] = 0;
  return n;
}

int32_t SStrPrintfArgs(uint8_t* sstr, const char* fmt, FmtArgCursor& args) {
  int32_t len = fmt ? static_cast<int32_t>(std::strlen(fmt)) : 0;
  int32_t n = PrintfCore(reinterpret_cast<char*>(sstr + 1), kSStrMaxLen, fmt, len, args);
  sstr[0] = static_cast<uint8_t>(n);
  return n;
}

int32_t SStrPrintfFromSStrArgs(uint8_t* sstr, const uint8_t* fmt, FmtArgCursor& args) {
  const char* text = fmt ? reinterpret_cast<const char*>(fmt + 1) : nullptr;
  int32_t n =
      PrintfCore(reinterpret_cast<char*>(sstr + 1), kSStrMaxLen, text, fmt ? fmt[0] : 0, args);
  sstr[0] = static_cast<uint8_t>(n);
  return n;
}

int32_t NumFitsFixed(int32_t typeCode, const void* value, int32_t limit) {
  if (value == nullptr) return 1;
  int32_t count = 0;
  if (NumTypeClass(typeCode) == kClassComplex) {
    int32_t part = typeCode - 3;
    double re = AsDouble(part, value);
    double im = AsDouble(part, static_cast<const uint8_t*>(value) + NumTypeSize(part));
    if (std::isnan(re) || std::isnan(im)) return 0;
    count = 4 + (im < 0 ? 1 : 0) + LogCount(im);
    count += LogCount(re) + (re < 0 ? 1 : 0);
  } else {
    double v = AsDouble(typeCode, value);
    if (std::isnan(v)) return 0;
    count = LogCount(v) + (v < 0 ? 1 : 0);
  }
  return count <= limit ? 1 : 0;
}
