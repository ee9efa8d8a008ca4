// Tests of the strings and byte utilities.
#include "support/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes text whole-range and answers the byte and how many bytes were consumed.
struct Decoded {
  // The byte as 0 to 255, never negative: a byte such as 0xC8 must come back as 200 even where
  // char is signed.
  int32_t value;
  long used;
};
Decoded Decode(const std::string& text) {
  const char* p = text.data();
  // The end comes from the string's size, not from a NUL, and the distance p has moved is the
  // number of bytes consumed.
  int32_t v = DecodeEscapedChar(&p, text.data() + text.size());
  return {v, p - text.data()};
}

// A backslash takes at most two hex digits, so \41F uses three bytes and leaves the F. Digits
// above 9 count as hex in capitals alone: \b is a backspace, \a is a plain a, and \Ab is 10 with
// the b left over.
TEST(EscapeTest, DecodeCases) {
  struct Case {
    std::string text;
    int32_t value;
    long used;
  } cases[] = {
      {"A", 65, 1},     {"AB", 65, 1},
      {"\\41", 65, 3},  {"\\41F", 65, 3},
      {"\\s", 32, 2},   {"\\b", 8, 2},
      {"\\f", 12, 2},   {"\\n", 10, 2},
      {"\\r", 13, 2},   {"\\t", 9, 2},
      {"\\4g", 4, 2},   {"\\", 92, 1},
      {"\\\\", 92, 2},  {"\\\"", '"', 2},
      {"\\a", 'a', 2},  {"\\FF", 255, 3},
      {"\\0", 0, 2},    {"\\Ab", 10, 2},
      {"\\9Z", 0x9, 2}, {"\\Fa", 15, 2},
      {"\xC8", 200, 1}, {std::string("\\\xC8", 2), 200, 2},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.value, c.value) << c.text;
    EXPECT_EQ(d.used, c.used) << c.text;
  }
}

TEST(EscapeTest, DecodeStopsAtEnd) {
  // The second hex digit lies past end: it must not be read or consumed.
  const char text[] = "\\41";
  const char* p = text;
  // The digit 1 really exists behind the end, so reading too far would show up as 65 instead of 4.
  EXPECT_EQ(DecodeEscapedChar(&p, text + 2), 4);
  EXPECT_EQ(p, text + 2);
  // A backslash that is the last byte before end stands for itself.
  p = text;
  EXPECT_EQ(DecodeEscapedChar(&p, text + 1), 92);
  EXPECT_EQ(p, text + 1);
  // An empty range reads nothing and does not move.
  p = text;
  EXPECT_EQ(DecodeEscapedChar(&p, text), 0);
  EXPECT_EQ(p, text);
}

// Bytes without a short form, below 32 or from 127 up, become a backslash and two hex digits. The
// leading zero in \07 matters, since a single digit would merge with a hex digit that follows.
TEST(EscapeTest, EncodeCases) {
  struct Case {
    uint8_t b;
    std::string form;
  } cases[] = {
      {0, "\\00"}, {7, "\\07"},  {8, "\\b"},   {9, "\\t"},    {10, "\\n"},   {11, "\\0B"},
      {12, "\\f"}, {13, "\\r"},  {14, "\\0E"}, {31, "\\1F"},  {32, "\\s"},   {33, "!"},
      {65, "A"},   {92, "\\\\"}, {126, "~"},   {127, "\\7F"}, {128, "\\80"}, {255, "\\FF"},
  };
  for (const Case& c : cases) {
    // Longer than the longest form, which takes three bytes, and zeroed so that the string built
    // from n shows exactly what was written.
    char buf[8] = {};
    char* p = buf;
    int32_t n = EncodeEscapedChar(&p, c.b);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.form) << int(c.b);
    EXPECT_EQ(p, buf + n);
    // With a null pointer the function just measures, so a caller can learn the size before it has
    // a buffer.
    EXPECT_EQ(EncodeEscapedChar(nullptr, c.b), n);
  }
}

TEST(EscapeTest, RoundTripEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Follow each form with a hex digit so that a one-digit hex form would be caught.
    char buf[8];
    char* p = buf;
    int32_t n = EncodeEscapedChar(&p, static_cast<uint8_t>(b));
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 3);
    *p++ = 'A';
    const char* q = buf;
    // The range includes the extra A, so the decoder has to stop at buf + n by its own rule and
    // not because the text ends.
    EXPECT_EQ(DecodeEscapedChar(&q, p), b);
    EXPECT_EQ(q, buf + n) << b;
  }
}

// Letters outside ASCII stay as they are: all 256 byte values are checked, and those from 128 up
// must come back unchanged.
TEST(CaseTest, AsciiOnly) {
  for (int c = 0; c < 256; ++c) {
    int32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    int32_t upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(ToLowerChar(c), lower) << c;
    EXPECT_EQ(ToUpperChar(c), upper) << c;
  }
  // Only the low byte decides; the rest of the argument is kept.
  EXPECT_EQ(ToLowerChar(0x141), 0x161);
  EXPECT_EQ(ToUpperChar(0x161), 0x141);
  // -191 is 0xFFFFFF41, whose low byte is a capital A. Adding 32 changes that byte to 0x61 and
  // leaves the upper bits, giving -159.
  EXPECT_EQ(ToLowerChar(-191), -159);  // low byte 0x41
}

TEST(BlockTest, MoveBytesOverlapBothWays) {
  const std::vector<uint8_t> orig = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> up = orig;
  // The source comes first and the target second. The target starts inside the source, so a simple
  // forward copy would overwrite 3 and 4 before reading them and repeat 1, 2 to the end.
  MoveBytes(up.data(), up.data() + 2, 8);
  EXPECT_EQ(std::vector<uint8_t>(up.begin() + 2, up.begin() + 10),
            std::vector<uint8_t>(orig.begin(), orig.begin() + 8));
  EXPECT_EQ(up[0], 1);
  EXPECT_EQ(up[11], 12);

  std::vector<uint8_t> down = orig;
  // The opposite overlap: here copying from the back would spoil bytes that are still to be read.
  MoveBytes(down.data() + 2, down.data(), 8);
  EXPECT_EQ(std::vector<uint8_t>(down.begin(), down.begin() + 8),
            std::vector<uint8_t>(orig.begin() + 2, orig.begin() + 10));
  EXPECT_EQ(down[8], 9);

  std::vector<uint8_t> none = orig;
  MoveBytes(none.data(), none.data() + 1, 0);
  // A negative count must be treated as zero; turned into an unsigned size it would become huge.
  MoveBytes(none.data(), none.data() + 1, -5);
  EXPECT_EQ(none, orig);
}

TEST(BlockTest, ClearBytes) {
  uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  // The 9 on each side shows that neither neighbour of the four bytes is touched.
  ClearBytes(buf + 1, 4);
  const uint8_t want[6] = {9, 0, 0, 0, 0, 9};
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  ClearBytes(buf, -1);
  EXPECT_EQ(buf[0], 9);
}

// An SStr built from text (up to 255 bytes) in a 256-byte buffer.
struct SBuf {
  // Byte 0 holds the count and the text follows without a NUL, so 255 characters fill the buffer
  // completely.
  uint8_t b[256] = {};
  explicit SBuf(const std::string& t) {
    // The count is cut to one byte, and the copy below uses the full size, so the text must not be
    // longer than 255 bytes.
    b[0] = static_cast<uint8_t>(t.size());
    std::memcpy(b + 1, t.data(), t.size());
  }
  // Takes the length from the count byte, so text containing NUL bytes comes back whole.
  std::string str() const { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
};

// An LStr built from text, in a buffer of exactly 4 + count bytes.
std::vector<uint8_t> MakeLStr(const std::string& t) {
  std::vector<uint8_t> v(4 + t.size());
  LStrSetLen(v.data(), static_cast<int32_t>(t.size()));
  std::memcpy(v.data() + 4, t.data(), t.size());
  return v;
}

// Bytes compare as unsigned, so 0xC8 counts as 200. When a ends first the answer is 0 minus the
// next byte of b, as in -99 for the c of abc; when b ends first it is 1.
TEST(AscStrTest, CompareCases) {
  struct Case {
    const char* a;
    const char* b;
    int32_t n;  // -1: AscStrCompare, else the N forms
    int32_t plain;
    int32_t caseless;  // for the N forms only
  } cases[] = {
      {"abc", "abd", -1, -1, 0},
      {"ab", "abc", -1, -99, 0},
      {"abc", "ab", -1, 1, 0},
      {"abc", "abc", -1, 0, 0},
      {"", "", -1, 0, 0},
      {"", "a", -1, -97, 0},
      {"\xC8", "a", -1, 200 - 97, 0},
      {"a", "\xC8", -1, 97 - 200, 0},
      {"abc", "abd", 2, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"abc", "xyz", 0, 0, 0},
      {"ABC", "abc", 3, 'A' - 'a', 0},
      {"abD", "ABc", 3, 'a' - 'A', 1},
      {"ab", "ABC", 5, 'a' - 'A', -'C'},  // end rule takes b's byte as it is
      {"ABC", "ab", 5, 'A' - 'a', 1},
      {"ab", "ab", 5, 0, 0},
      {"[", "a", 1, '[' - 'a', '[' - 'a'},
      {"[", "A", 1, '[' - 'A', '[' - 'a'},
  };
  for (const Case& c : cases) {
    // The N forms share the rows with a count of 0 or more. The [ rows show which way case is
    // folded: [ lies between the capitals and the small letters, so against A it is 26 in the
    // plain form but -6 once A is made small.
    if (c.n < 0) {
      EXPECT_EQ(AscStrCompare(c.a, c.b), c.plain) << c.a << " / " << c.b;
    } else {
      EXPECT_EQ(AscStrCompareN(c.a, c.b, c.n), c.plain) << c.a << " / " << c.b << " " << c.n;
      EXPECT_EQ(AscStrCaseCompareN(c.a, c.b, c.n), c.caseless) << c.a << " / " << c.b << " " << c.n;
    }
  }
}

// Copying returns the target, while appending returns the new total length, here 2 + 3 = 5.
TEST(AscStrTest, CopyAppendLen) {
  char buf[16];
  EXPECT_EQ(AscStrCopy(buf, "ab"), buf);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(AscStrAppend(buf, "cde"), 5);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(AscStrAppend(buf, ""), 5);
  EXPECT_EQ(AscStrLen(buf), 5);
  EXPECT_EQ(AscStrLen(""), 0);
}

TEST(AscStrTest, CopyNFillsOrTruncates) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // The rest of the five bytes is filled with NULs. The comparison uses a length of 8, because one
  // that stopped at the first NUL would miss both the filling and the untouched x bytes.
  EXPECT_EQ(AscStrCopyN(buf, "ab", 5), buf);
  EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0xxx", 8));
  std::memset(buf, 'x', sizeof buf);
  // Cut text gets no NUL either, so the result must be used together with its count and not as a C
  // string.
  AscStrCopyN(buf, "abcdefg", 5);
  EXPECT_EQ(std::string(buf, 8), "abcdexxx");
  std::memset(buf, 'x', sizeof buf);
  AscStrCopyN(buf, "abcde", 5);  // exactly n bytes before the NUL: no NUL added
  EXPECT_EQ(std::string(buf, 8), "abcdexxx");
  AscStrCopyN(buf, "q", 0);
  EXPECT_EQ(buf[0], 'a');
}

// The first differing byte decides, as an unsigned difference: 200 - 3 = 197. The later pair 4 and
// 9 has no say, and a count of 2 stops before either.
TEST(AscStrTest, BytesCompare) {
  const uint8_t a[] = {1, 2, 200, 4};
  const uint8_t b[] = {1, 2, 3, 9};
  EXPECT_EQ(BytesCompare(a, b, 2), 0);
  EXPECT_EQ(BytesCompare(a, b, 4), 197);
  EXPECT_EQ(BytesCompare(b, a, 4), -197);
  EXPECT_EQ(BytesCompare(a, a, 4), 0);
  EXPECT_EQ(BytesCompare(a, b, 0), 0);
}

TEST(SStrTest, AppendCutsAt255) {
  SBuf d(std::string(200, 'd'));
  std::string tail;
  for (int i = 0; i < 100; ++i) tail += static_cast<char>('0' + i % 10);
  SBuf s(tail);
  // 200 + 100 does not fit a one-byte count, so the first 55 bytes of the tail are taken. The tail
  // runs through the digits so that a cut in the wrong place would show.
  EXPECT_EQ(SStrAppend(d.b, s.b), 255);
  EXPECT_EQ(d.str(), std::string(200, 'd') + tail.substr(0, 55));
  EXPECT_EQ(SStrAppend(d.b, s.b), 255);  // full: nothing more is taken
  EXPECT_EQ(d.str().size(), 255u);

  SBuf x("ab");
  SBuf y("cd");
  EXPECT_EQ(SStrAppend(x.b, y.b), 4);
  EXPECT_EQ(x.str(), "abcd");
  // Source and target are the same string, so the number of bytes to copy has to be settled before
  // the count byte changes from 4 to 8.
  EXPECT_EQ(SStrAppend(x.b, x.b), 8);  // appending a string to itself
  EXPECT_EQ(x.str(), "abcdabcd");
}

TEST(SStrTest, CopyAndCopyMax) {
  SBuf src("abcdefghijklmnopqrst");  // 20 bytes
  uint8_t dst[64];
  std::memset(dst, 0xEE, sizeof dst);
  // The size covers the count byte too, so 10 leaves room for nine characters. The 0xEE filling
  // reveals a write behind them.
  EXPECT_EQ(SStrCopyMax(dst, src.b, 10), dst);
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(std::memcmp(dst + 1, "abcdefghi", 9), 0);
  EXPECT_EQ(dst[10], 0xEE);  // nothing written past size
  SStrCopyMax(dst, src.b, 30);
  EXPECT_EQ(dst[0], 20);
  EXPECT_EQ(std::memcmp(dst + 1, "abcdefghijklmnopqrst", 20), 0);
  EXPECT_EQ(dst[21], 0xEE);
  // One byte has room for the count alone, which gives an empty string.
  SStrCopyMax(dst, src.b, 1);
  EXPECT_EQ(dst[0], 0);
  dst[0] = 7;
  SStrCopyMax(dst, src.b, 0);  // no room for the count byte: untouched
  EXPECT_EQ(dst[0], 7);

  SBuf copy("");
  EXPECT_EQ(SStrCopy(copy.b, src.b), copy.b);
  EXPECT_EQ(copy.str(), src.str());
}

TEST(SStrTest, CompareCases) {
  struct Case {
    std::string a, b;
    int32_t plain, caseless;
  } cases[] = {
      {"ABC", "abc", 'A' - 'a', 0},
      {"ab", "ABC", 'a' - 'A', -1},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"", "", 0, 0},
      {"abc", "abd", -1, -1},
      {"\xFF", "a", 255 - 97, 255 - 97},
      {"[", "A", '[' - 'A', '[' - 'a'},
  };
  for (const Case& c : cases) {
    SBuf a(c.a), b(c.b);
    EXPECT_EQ(SStrCompare(a.b, b.b), c.plain) << c.a << " / " << c.b;
    EXPECT_EQ(SStrCaseCompare(a.b, b.b), c.caseless) << c.a << " / " << c.b;
    // These forms take the address of a pointer, as SortArray passes it when the elements are
    // pointers to strings.
    const uint8_t* pa = a.b;
    const uint8_t* pb = b.b;
    EXPECT_EQ(SStrPtrCompare(&pa, &pb), c.plain);
    EXPECT_EQ(SStrPtrCaseCompare(&pa, &pb), c.caseless);
    // Strings with a 4-byte count must order just like those with a 1-byte count, so the same
    // expected values serve both.
    auto la = MakeLStr(c.a), lb = MakeLStr(c.b);
    EXPECT_EQ(LStrCompare(la.data(), lb.data()), c.plain) << c.a << " / " << c.b;
  }
  // The same address twice answers 0 without reading the string.
  EXPECT_EQ(SStrCompare(nullptr, nullptr), 0);
  EXPECT_EQ(SStrCaseCompare(nullptr, nullptr), 0);
  EXPECT_EQ(LStrCompare(nullptr, nullptr), 0);
}

TEST(SStrTest, Conversions) {
  std::string longText(300, 'q');
  for (int i = 0; i < 300; ++i) longText[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  uint8_t s[256];
  std::memset(s, 0, sizeof s);
  // 300 characters are cut to 255, the most that the count byte can state.
  EXPECT_EQ(AscStrToSStr(longText.c_str(), s), 255);
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(std::memcmp(s + 1, longText.data(), 255), 0);
  EXPECT_EQ(AscStrToSStr("hello", s), 5);
  EXPECT_EQ(std::memcmp(s, "\x05hello", 6), 0);

  char asc[257];
  // The filling makes sure that the NUL read by the next check was written by the conversion and
  // was not there before.
  std::memset(asc, 'x', sizeof asc);
  EXPECT_EQ(SStrToAscStr(s, asc), 5);
  EXPECT_STREQ(asc, "hello");

  uint8_t* t = AscStrToTempSStr("one");
  EXPECT_EQ(SBuf("one").str(), std::string(reinterpret_cast<char*>(t + 1), t[0]));
  // The result of an earlier call is lost with the next one, so a caller that needs it longer has
  // to copy it.
  EXPECT_EQ(AscStrToTempSStr("two"), t);  // the same shared buffer, overwritten
  EXPECT_EQ(std::memcmp(t, "\x03two", 4), 0);

  // Room for the 4-byte count and the longest string that a count byte allows, with no NUL.
  uint8_t l[4 + 255];
  EXPECT_EQ(SStrToLStr(s, l), 5);
  EXPECT_EQ(LStrLen(l), 5);
  EXPECT_EQ(std::memcmp(LStrBuf(l), "hello", 5), 0);
  uint8_t back[256];
  EXPECT_EQ(LStrToSStr(l, back), 5);
  EXPECT_EQ(std::memcmp(back, "\x05hello", 6), 0);

  auto big = MakeLStr(longText);
  // The 4-byte count can state more than a count byte can hold, so this direction cuts as well.
  EXPECT_EQ(LStrToSStr(big.data(), back), 255);
  EXPECT_EQ(std::memcmp(back + 1, longText.data(), 255), 0);
}

TEST(SStrTest, NegativeLStrCountHoldsNoBytes) {
  // Just the count field exists, so code that believed in any characters would read outside the
  // array.
  uint8_t l[4];
  LStrSetLen(l, -5);
  uint8_t s[256];
  // A value other than 0, so that the check proves the count byte was written.
  s[0] = 9;
  EXPECT_EQ(LStrToSStr(l, s), 0);
  EXPECT_EQ(s[0], 0);
  auto empty = MakeLStr("");
  auto a = MakeLStr("a");
  // A count of -5 is taken as 0: equal to the empty string and, being shorter, before "a".
  EXPECT_EQ(LStrCompare(l, empty.data()), 0);
  EXPECT_EQ(LStrCompare(l, a.data()), -1);
}

// The answers are compared with exactly 1 and 0, so returning some other nonzero value for true
// would fail.
TEST(CharTest, Classes) {
  for (int c = 0; c < 256; ++c) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(IsDigitChar(c), digit ? 1 : 0) << c;
    EXPECT_EQ(IsLowerChar(c), lower ? 1 : 0) << c;
    EXPECT_EQ(IsUpperChar(c), upper ? 1 : 0) << c;
    EXPECT_EQ(IsLetterChar(c), lower || upper ? 1 : 0) << c;
  }
  EXPECT_EQ(IsDigitChar(0x135), 1);   // low byte '5'
  // -0xBF is 0xFFFFFF41; only the low byte 0x41 is looked at, whatever the sign.
  EXPECT_EQ(IsLetterChar(-0xBF), 1);  // low byte 'A'
}

TEST(CharTest, HexDigitChar) {
  const char* want = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) EXPECT_EQ(HexDigitChar(v), want[v]);
  // The low four bits choose the digit, so 0x3A gives A and -1, with all bits set, gives F. No
  // argument can index past the sixteen digits.
  EXPECT_EQ(HexDigitChar(0x3A), 'A');
  EXPECT_EQ(HexDigitChar(-1), 'F');
}

TEST(IntTest, SmallOperations) {
  // The result lies from 0 up to the size of the divisor, whose sign is ignored: C++ gives -7 % 3
  // = -1, and adding 3 makes it 2. INT32_MIN % -1 is undefined in C++ and a zero divisor has no
  // remainder, so both need their own answer of 0. For -1 and INT32_MIN the sum is 2^31 - 1,
  // although 2^31 itself does not fit.
  struct ModCase {
    int32_t a, b, r;
  } mods[] = {
      {-7, 3, 2},
      {-7, -3, 2},
      {7, 3, 1},
      {7, -3, 1},
      {-6, 3, 0},
      {0, 5, 0},
      {INT32_MIN, -1, 0},
      {INT32_MIN, INT32_MIN, 0},
      {-1, INT32_MIN, INT32_MAX},
      {5, 0, 0},
  };
  for (const ModCase& m : mods) EXPECT_EQ(ModNonNegative(m.a, m.b), m.r) << m.a << " " << m.b;

  // Both limits belong to the range. When they are crossed, as in 10 and 3, the lower limit wins.
  struct ClampCase {
    int32_t v, lo, hi, r;
  } clamps[] = {
      {5, 10, 3, 10}, {5, 1, 9, 5}, {0, 1, 9, 1}, {12, 1, 9, 9}, {5, 5, 5, 5}, {9, 1, 9, 9},
  };
  for (const ClampCase& c : clamps) EXPECT_EQ(ClampInt(c.v, c.lo, c.hi), c.r) << c.v;

  EXPECT_EQ(AbsInt(-5), 5);
  EXPECT_EQ(AbsInt(5), 5);
  EXPECT_EQ(AbsInt(0), 0);
  // 2^31 has no place in 32 signed bits, so this one value stays negative and callers cannot count
  // on a result of 0 or more.
  EXPECT_EQ(AbsInt(INT32_MIN), INT32_MIN);
  EXPECT_EQ(MinInt(-3, 2), -3);
  EXPECT_EQ(MaxInt(-3, 2), 2);
}

TEST(ByteOrderTest, Swaps) {
  uint8_t b[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  // Swapping at an odd address shows that no alignment is assumed.
  Swap16(b + 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x11, 0x33, 0x22, 0x44}));
  // Swapping again restores the bytes, so the next swap starts from the original row.
  Swap16(b + 1);
  Swap32(b + 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6),
            (std::vector<uint8_t>{0x11, 0x55, 0x44, 0x33, 0x22, 0x66}));
  Swap32(b + 1);
  Swap64(b + 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 9),
            (std::vector<uint8_t>{0x11, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22}));
  Swap64(b + 1);
  // Exchanges the two 16-bit halves and keeps the byte order within each: 22 33 44 55 becomes 44
  // 55 22 33.
  SwapWords32(b + 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6),
            (std::vector<uint8_t>{0x11, 0x44, 0x55, 0x22, 0x33, 0x66}));

  uint32_t v = 0x12345678;
  Swap32(&v);
  EXPECT_EQ(v, 0x78563412u);
  SwapWords32(&v);
  EXPECT_EQ(v, 0x34127856u);
  uint64_t w = 0x0102030405060708ull;
  Swap64(&w);
  EXPECT_EQ(w, 0x0807060504030201ull);
}

// The highest byte comes first, whatever order the host uses. Writing at b + 1 also shows that the
// fields need no alignment.
TEST(ByteOrderTest, BigEndianFields) {
  uint8_t b[9] = {};
  WriteBE16(b + 1, 0xABCD);
  EXPECT_EQ(b[1], 0xAB);
  EXPECT_EQ(b[2], 0xCD);
  EXPECT_EQ(ReadBE16(b + 1), 0xABCD);
  WriteBE32(b + 1, 0x89ABCDEFu);
  EXPECT_EQ(std::vector<uint8_t>(b + 1, b + 5), (std::vector<uint8_t>{0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(ReadBE32(b + 1), 0x89ABCDEFu);
  WriteBE64(b + 1, 0xF1E2D3C4B5A69788ull);
  EXPECT_EQ(b[1], 0xF1);
  EXPECT_EQ(b[8], 0x88);
  EXPECT_EQ(ReadBE64(b + 1), 0xF1E2D3C4B5A69788ull);
}

TEST(ByteOrderTest, LittleEndianAndHostOrderFieldsAtAnyAlignment) {
  uint8_t b[9] = {};
  WriteLE32(b + 1, 0x89ABCDEFu);
  EXPECT_EQ(std::vector<uint8_t>(b + 1, b + 5), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(ReadLE32(b + 1), 0x89ABCDEFu);
  // The first two bytes are EF and CD, the low half of the 32-bit value, so a shorter read at the
  // same address gives 0xCDEF.
  EXPECT_EQ(ReadLE16(b + 1), 0xCDEF);
  // The sign of a 16-bit field survives the cast its readers apply.
  EXPECT_EQ(static_cast<int16_t>(ReadLE16(b + 3)), static_cast<int16_t>(0x89AB));
  // Overwrites b[3] to b[6], the two upper bytes of the earlier value among them.
  StoreHost<int32_t>(b + 3, -2);
  EXPECT_EQ(LoadHost<int32_t>(b + 3), -2);
  EXPECT_EQ(LoadHost<uint8_t>(b + 2), 0xCD);  // the byte before it is left alone
}

TEST(BlockTest, SwapBytesWordsAndBytes) {
  alignas(4) uint8_t buf[24];
  for (int i = 0; i < 24; ++i) buf[i] = static_cast<uint8_t>(i);
  // Aligned addresses and a count of 8: the word path.
  SwapBytes(buf, buf + 8, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(buf[i], 8 + i);
    EXPECT_EQ(buf[8 + i], i);
  }
  // An odd count and an odd address: the byte path.
  for (int i = 0; i < 24; ++i) buf[i] = static_cast<uint8_t>(i);
  // The two ranges cover bytes 1 to 5 and 13 to 17 and do not overlap. Bytes 0, 6 and 18 lie
  // directly beside them and must keep their values.
  SwapBytes(buf + 1, buf + 13, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(buf[1 + i], 13 + i);
    EXPECT_EQ(buf[13 + i], 1 + i);
  }
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[6], 6);
  EXPECT_EQ(buf[18], 18);
  SwapBytes(buf, buf + 4, 0);
  EXPECT_EQ(buf[0], 0);
}

// Reading stops at the first character that is no digit of the base, so 12ab in decimal is 12, and
// an empty run gives 0.
TEST(AscStrToNumTest, HexAndDecimalRuns) {
  struct {
    const char* text;
    char base;
    uint32_t value;
  } cases[] = {
      {"00001a2f rest", 'h', 0x1a2f},
      {"ffffffff", 'h', 0xffffffffu},
      {"100000000", 'h', 0},      // modulo 2^32
      {"0002:00001234", 'h', 2},  // the run ends at the colon
      {"1234x", 'd', 1234},
      {"12ab", 'd', 12},
      {"", 'h', 0},
      // Capital letters count as the small ones: a map may write its addresses either way.
      {"000001F0", 'h', 0x1f0},
      {"DEADbeef", 'h', 0xdeadbeefu},
      {"FFFFFFFF", 'h', 0xffffffffu},
  };
  for (const auto& c : cases) {
    // The end is passed explicitly, so the text can be a piece of a longer line.
    EXPECT_EQ(AscStrToNum(c.text, c.text + std::strlen(c.text), c.base), c.value) << c.text;
  }
}

TEST(AscStrToNumTest, UnknownBase) {
  // Capturing has to start before the call, because the error is reported on standard output and
  // the returned 0 alone looks like a parsed zero.
  testing::internal::CaptureStdout();
  const char t[] = "12";
  EXPECT_EQ(AscStrToNum(t, t + 2, 'o'), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AscStrToNum error\n\n");
}

}  // namespace
