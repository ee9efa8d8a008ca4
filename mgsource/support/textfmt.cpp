#include "support/textfmt.h"

#include <climits>
#include <cstring>

#include "diagnostics.h"
#include "support/numtext.h"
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
  // A measured count past 32 bits cannot be given back; it stops at the largest one.
  int32_t Count() const { return count_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count_); }

 private:
  char* buf_;
  int64_t capacity_;
  int64_t count_ = 0;
};

// One conversion specification as read after its '%'.
struct FieldSpec {
  bool left = false;       // '-'
  bool zero = false;       // '0' right after '%' or '-'
  bool isLong = false;     // 'l'
  int32_t width = 0;       // signed 16-bit
  int32_t precision = -1;  // signed 16-bit; -1 when absent
  char conv = 0;           // 0 when the format ended before the conversion character
};

// Reads decimal digits at *p into a signed 16-bit number, wrapping as a 16-bit field would.
int32_t ReadInt16(const char** p, const char* end) {
  int32_t v = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    v = static_cast<int16_t>(static_cast<uint16_t>(v * 10 + (*(*p)++ - '0')));
  }
  return v;
}

// Reads the specification that starts at p (just behind the '%') and answers the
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
  if (p < end && *p == 'l') {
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
  for (int64_t i = 0; i < len; ++i) {
    if (!put(text[i])) return;
  }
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
  for (int32_t i = start; i < len; ++i) {
    if (!out.Put(text[i])) return;
  }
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

// Puts out one conversion, reading its slot from args.
void PutConversion(TextOut& out, const FieldSpec& f, FmtArgCursor& args) {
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
    CountedText(args.NextPtr(), f.conv == 'P' || f.isLong, &text, &len);
    PutTextField(out, f, text, len);
  } else if (int32_t code = IntConversionCode(f.conv)) {
    // Without 'l' only the low 16 bits count, as a signed 16-bit value.
    int32_t slot = args.NextInt();
    int16_t word = static_cast<int16_t>(static_cast<uint16_t>(slot));
    char text[256];
    int32_t len = f.isLong ? NumToText(&slot, kTypeIL, code, text, sizeof text)
                           : NumToText(&word, kTypeIW, code, text, sizeof text);
    PutNumberField(out, f, text, len);
  } else {
    MG_ASSERT("Unknown Conversion");
  }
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
      out.Put(*p++);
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
