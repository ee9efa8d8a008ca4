// Tests of the formatted text engine, its front ends and the LStr handle case mapping.
#include "support/textfmt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/capture.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "mgtypes.h"
#include "support/decrec.h"
#include "support/hprintf.h"
#include "support/lstrhandle.h"
#include "support/numtype.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// Formats once measuring and once into a large buffer; the two counts must agree and
// every slot must have been read. Answers the written text.
template <typename... A>
std::string Fmt(const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  int32_t len = static_cast<int32_t>(std::strlen(fmt));
  int32_t measured = PrintfCore(nullptr, 0, fmt, len, cur);
  EXPECT_EQ(cur.Remaining(), 0) << fmt;
  cur.Restart();
  char buf[2048];
  int32_t n = PrintfCore(buf, sizeof buf, fmt, len, cur);
  EXPECT_EQ(measured, n) << "measure and write differ for " << fmt;
  return std::string(buf, static_cast<size_t>(n));
}

// Expected text (a literal; embedded NULs count), then the format and its arguments.
#define EXPECT_PRINTF(expected, ...) \
  EXPECT_EQ(std::string(expected, sizeof(expected) - 1), Fmt(__VA_ARGS__)) << #__VA_ARGS__

const uint8_t kSStrAbc[] = {3, 'a', 'b', 'c', 'X'};  // the X lies past the count
const uint8_t kSStrEmpty[] = {0, 'X'};
const uint8_t kLStrHello[] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 'X'};
const uint8_t kLStrNegative[] = {0xFF, 0xFF, 0xFF, 0xFF, 'X'};

TEST(PrintfCoreTest, PlainTextEscapesAndPercent) {
  EXPECT_PRINTF("", "");
  EXPECT_PRINTF("abc", "abc");
  EXPECT_PRINTF("100%", "100%");  // a '%' ending the format
  EXPECT_PRINTF("1%2", "1%%2");
  EXPECT_PRINTF("%%", "%%%%");
  EXPECT_PRINTF("a\r\nb", "a\\nb");  // an escaped line feed becomes CR LF
  EXPECT_PRINTF("a\nb", "a\nb");     // a plain line feed is copied
  EXPECT_PRINTF("\r\n\r\n", "\\n\\n");
  EXPECT_PRINTF("\r\n", "\\0A");  // by hex too
  EXPECT_PRINTF("\t \\", "\\t\\s\\\\");
  EXPECT_PRINTF("A", "\\41");
  EXPECT_PRINTF("%d", "\\%d");  // an escaped '%' is a plain character
  EXPECT_PRINTF("x\\", "x\\");  // a backslash ending the format
  EXPECT_PRINTF("\0", "\\00");
}

TEST(PrintfCoreTest, TextFields) {
  EXPECT_PRINTF("abc", "%s", "abc");
  EXPECT_PRINTF("[  abc]", "[%5s]", "abc");
  EXPECT_PRINTF("[abc  ]", "[%-5s]", "abc");
  EXPECT_PRINTF("[00abc]", "[%05s]", "abc");
  EXPECT_PRINTF("[abc  ]", "[%-05s]", "abc");  // left-justified pads with blanks
  EXPECT_PRINTF("[abcdef]", "[%3s]", "abcdef");
  EXPECT_PRINTF("[]", "[%s]", "");
  EXPECT_PRINTF("[]", "[%s]", nullptr);
  // The precision is a budget for the whole field, padding included.
  EXPECT_PRINTF("[   ]", "[%10.3s]", "sixlet");
  EXPECT_PRINTF("[six]", "[%-10.3s]", "sixlet");
  EXPECT_PRINTF("[  s]", "[%5.3s]", "sixlet");
  EXPECT_PRINTF("[]", "[%.0s]", "abc");
  EXPECT_PRINTF("[]", "[%.s]", "abc");
  EXPECT_PRINTF("[ab]", "[%.2s]", "abcdef");
  EXPECT_PRINTF("[abc]", "[%.5s]", "abc");
  EXPECT_PRINTF("[ abc]", "[%4.9s]", "abc");
  EXPECT_PRINTF("[KRSB]", "[%.4s]", "KRSBX");
  EXPECT_PRINTF("[abc]", "[%p]", kSStrAbc);
  EXPECT_PRINTF("[  abc]", "[%5p]", kSStrAbc);
  EXPECT_PRINTF("[ab]", "[%.2p]", kSStrAbc);
  EXPECT_PRINTF("[]", "[%p]", kSStrEmpty);
  EXPECT_PRINTF("[hello]", "[%lp]", kLStrHello);
  EXPECT_PRINTF("[hello]", "[%P]", kLStrHello);
  EXPECT_PRINTF("[hello ]", "[%-6P]", kLStrHello);
  EXPECT_PRINTF("[]", "[%P]", kLStrNegative);
  EXPECT_PRINTF("[]", "[%p]", nullptr);
  EXPECT_PRINTF("a b", "%s %s", "a", "b");
}

TEST(PrintfCoreTest, Characters) {
  const OSType krsb = MakeOSType("KRSB");
  EXPECT_PRINTF("A", "%c", 65);
  EXPECT_PRINTF("A", "%c", 0x141);     // the low byte only
  EXPECT_PRINTF("[A]", "[%3c]", 'A');  // width and precision are ignored
  EXPECT_PRINTF("[A]", "[%-3c]", 'A');
  EXPECT_PRINTF("[A]", "[%.0c]", 'A');
  EXPECT_PRINTF("\0", "%c", 0);
  EXPECT_PRINTF("KRSB", "%4c", krsb);  // a four-character code in text order
  EXPECT_PRINTF("KR", "%2c", krsb);    // the two low-order bytes, low byte first
  EXPECT_PRINTF("KRSB", "%-4c", krsb);
  EXPECT_PRINTF("KRSB", "%04c", krsb);
  EXPECT_PRINTF("KR", "%4.2c", krsb);  // a text field: the precision is its budget
}

TEST(PrintfCoreTest, Integers) {
  EXPECT_PRINTF("4464", "%d", 70000);  // the low 16 bits, signed
  EXPECT_PRINTF("70000", "%ld", 70000);
  EXPECT_PRINTF("-1", "%d", 0xFFFF);
  EXPECT_PRINTF("-32768", "%d", 0x8000);
  EXPECT_PRINTF("0", "%d", 0);
  EXPECT_PRINTF("-2147483648", "%ld", INT32_MIN);
  EXPECT_PRINTF("2147483647", "%ld", INT32_MAX);
  // %u passes the 16-bit value as signed (type iW); unsigned decimal takes its 32 bits.
  EXPECT_PRINTF("4294967295", "%u", -1);
  EXPECT_PRINTF("4294967295", "%lu", -1);
  EXPECT_PRINTF("123", "%u", 123);
  EXPECT_PRINTF("7B", "%x", 123);
  EXPECT_PRINTF("FFFF", "%x", -1);  // hex, octal and base 2 mask to 16 bits
  EXPECT_PRINTF("FFFFFFFF", "%lx", -1);
  EXPECT_PRINTF("DEADBEEF", "%lx", 0xDEADBEEF);
  EXPECT_PRINTF("BEEF", "%x", 0xDEADBEEF);
  EXPECT_PRINTF("177777", "%o", -1);
  EXPECT_PRINTF("17", "%lo", 15);
  EXPECT_PRINTF("1111111111111111", "%b", -1);
  EXPECT_PRINTF("101", "%lb", 5);
  EXPECT_PRINTF("a 7 b", "%s %d %s", "a", 7, "b");
  EXPECT_PRINTF("3,4", "%ld,%ld", int64_t{3}, 4u);
  EXPECT_PRINTF("12", "%d", Handle(12));  // a handle travels as its address
}

TEST(PrintfCoreTest, NumberFields) {
  EXPECT_PRINTF("[-0042]", "[%05d]", -42);  // the sign goes before the zeros
  EXPECT_PRINTF("[-42  ]", "[%-5d]", -42);
  EXPECT_PRINTF("[-42  ]", "[%-05d]", -42);
  EXPECT_PRINTF("[  -42]", "[%5d]", -42);
  EXPECT_PRINTF("[00042]", "[%05d]", 42);
  EXPECT_PRINTF("[-42]", "[%2d]", -42);
  EXPECT_PRINTF("[-42]", "[%03d]", -42);
  EXPECT_PRINTF("[-42]", "[%0d]", -42);
  EXPECT_PRINTF("[000FF]", "[%05x]", 255);
  EXPECT_PRINTF("[12345]", "[%.2d]", 12345);  // no budget in a number field
  EXPECT_PRINTF("[   12]", "[%5.1ld]", 12);
  EXPECT_PRINTF("[70000   ]", "[%-8ld]", 70000);
  // A width past 16 bits wraps to a negative one, which pads nothing.
  EXPECT_PRINTF("[7]", "[%65535d]", 7);
}

TEST(PrintfCoreTest, FloatingConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // %f: fixed while the integer part fits 18 characters (width - 1 with a width).
  EXPECT_PRINTF("100000000000000000.000000", "%f", 1e17);
  EXPECT_PRINTF("1000000000000000000.000000", "%f", 1e18);
  EXPECT_PRINTF("1.000000E+20", "%f", 1e20);    // 7 significant digits
  EXPECT_PRINTF("1.00E+20", "%.2f", 1e20);      // precision + 1
  EXPECT_PRINTF("-1.000000E+18", "%f", -1e18);  // the sign counts
  EXPECT_PRINTF("1.000000E-30", "%f", 1e-30);   // so does a large negative logarithm
  EXPECT_PRINTF("0.001000", "%f", 0.001);
  EXPECT_PRINTF("0.500000", "%f", 0.5);
  EXPECT_PRINTF("-2.500000", "%F", -2.5);
  EXPECT_PRINTF("2", "%.0f", 2.5);  // ties to even
  EXPECT_PRINTF("4", "%.0f", 3.5);
  EXPECT_PRINTF("0.12", "%.2f", 0.125);
  EXPECT_PRINTF("0.1", "%.1f", 0.06);
  EXPECT_PRINTF("1000.0", "%.1f", 999.96);
  EXPECT_PRINTF("1.500000", "%lf", 1.5);
  EXPECT_PRINTF("1.2E+5", "%5.1f", 123456.0);  // limit 4: exponent with 2 digits
  EXPECT_PRINTF("123456.0", "%8.1f", 123456.0);
  EXPECT_PRINTF("5.0000000000000000E-1", "%.70f", 0.5);  // 64 decimals: too long
  EXPECT_PRINTF("-0000003.142", "%012.3f", -3.14159);
  EXPECT_PRINTF("[2.50      ]", "[%-10.2f]", 2.5);
  // %e: precision + 1 digits, else width - 5 above a width of 6, else 7; at most 17.
  EXPECT_PRINTF("3.141590E+0", "%e", 3.14159);
  EXPECT_PRINTF("3.141590E+0", "%E", 3.14159);
  EXPECT_PRINTF("1.235E+3", "%.3e", 1234.5678);
  EXPECT_PRINTF("1E+3", "%.0e", 1234.5);
  EXPECT_PRINTF(" 3.1416E+0", "%10e", 3.14159);
  EXPECT_PRINTF("3.141590E+0", "%6e", 3.14159);
  EXPECT_PRINTF(" 3.1E+0", "%7e", 3.14159);
  EXPECT_PRINTF("3.3333333333333331E-1", "%.20e", 1.0 / 3);
  EXPECT_PRINTF("-1.0E-300", "%.1e", -1e-300);
  EXPECT_PRINTF("Inf", "%f", inf);
  EXPECT_PRINTF("    -Inf", "%8.2f", -inf);
  EXPECT_PRINTF("NaN", "%e", nan);
  EXPECT_PRINTF("x=1.50 y=2", "x=%.2f y=%d", 1.5, 2);
  // The double nearest 1e46 lies below it: its digits are those of 9.99...e45.
  EXPECT_PRINTF("9.9999999999999999E+45", "%.16e", 1e46);
  EXPECT_PRINTF(
      "                     999999999999999993"
      "0000000000000000000000000000.00",
      "%70.2f", 1e46);
}

TEST(PrintfCoreTest, TypeModifiers) {
  const int8_t ib = -1;
  const uint8_t ub = 200;
  const int16_t iw = -1;
  const int32_t il = 70000;
  const int32_t neg = -42;
  const int64_t iq = (int64_t{1} << 32) + 5;
  const uint64_t uq = 0x12345678ABCDEF01;
  const float fs = 1.5f;
  const double fd = 7.5;
  const long double fx = 1e4000L;
  const long double twoThirds = 2.0L / 3;
  const double cd[2] = {1.5, -2.5};
  const float cs[2] = {1.5f, 2.5f};
  const int32_t* noInt = nullptr;
  const double* noDouble = nullptr;
  EXPECT_PRINTF("-1", "%{iB}d", &ib);
  EXPECT_PRINTF("FF", "%{iB}x", &ib);
  EXPECT_PRINTF("200", "%{uB}d", &ub);
  EXPECT_PRINTF("4294967295", "%{iW}u", &iw);
  EXPECT_PRINTF("70000", "%{iL}d", &il);
  EXPECT_PRINTF("5", "%{iQ}d", &iq);  // the low half
  EXPECT_PRINTF("ABCDEF01", "%{uQ}x", &uq);
  EXPECT_PRINTF("8", "%{fD}d", &fd);  // rounded
  EXPECT_PRINTF("1.500000", "%{fS}f", &fs);
  EXPECT_PRINTF("1.000000E+4000", "%{fX}e", &fx);
  EXPECT_PRINTF("0.667", "%.3{fX}f", &twoThirds);
  EXPECT_PRINTF("1.500000 -2.500000 i", "%{cD}f", cd);
  EXPECT_PRINTF("1.5E+0 +2.5E+0 i", "%.1{cS}e", cs);
  EXPECT_PRINTF("1.5E+0 -2.5E+0 i", "%5.1{cD}f", cd);  // 5 characters do not fit 4
  EXPECT_PRINTF("0", "%{iL}d", noInt);
  EXPECT_PRINTF("0", "%{fD}f", noDouble);
  EXPECT_PRINTF("0 + 0i", "%{cD}f", noDouble);
  // Width and flags come before the modifier; the closing brace may be left out.
  EXPECT_PRINTF("  70000", "%7{iL}d", &il);
  EXPECT_PRINTF("[70000  ]", "[%-7{iL}d]", &il);
  EXPECT_PRINTF("-000042", "%07{iL}d", &neg);
  EXPECT_PRINTF("70000", "%{iLd", &il);
  // {*}: the code from the low 16 bits of the slot before the pointer.
  EXPECT_PRINTF("70000", "%{*}d", kTypeIL, &il);
  EXPECT_PRINTF("70000", "%{*}d", 0x10000 | kTypeIL, &il);
  EXPECT_PRINTF("C8", "%{*}x", kTypeUB, &ub);
  EXPECT_PRINTF("1.500000 -2.500000 i", "%{*}f", kTypeCD, cd);
  // With p the modifier means a 32-bit count; elsewhere it means nothing.
  EXPECT_PRINTF("hello", "%{iL}p", kLStrHello);
  EXPECT_PRINTF("abc", "%{iL}s", "abc");
  EXPECT_PRINTF("abc", "%{*}s", 3, "abc");
}

TEST(PrintfCoreTest, RectanglesAndPoints) {
  const int16_t rect[4] = {10, 20, 30, 40};
  const int16_t extremes[4] = {-1, -32768, 32767, 0};
  const int16_t* none = nullptr;
  EXPECT_PRINTF("(10, 20, 30, 40)", "%r", rect);
  EXPECT_PRINTF("tlbr(10, 20, 30, 40)", "%R", rect);
  EXPECT_PRINTF("[(10, 20, 30, 40)]", "[%-30.3r]", rect);  // no field
  EXPECT_PRINTF("(-1, -32768, 32767, 0)", "%r", extremes);
  EXPECT_PRINTF("[]", "[%R]", none);
  EXPECT_PRINTF("(5,7)", "%q", 0x00050007);
  EXPECT_PRINTF("hv(5,7)", "%Q", 0x00050007);
  EXPECT_PRINTF("(-1,-32768)", "%q", static_cast<int32_t>(0xFFFF8000u));
  EXPECT_PRINTF("[hv(0,0)]", "[%010Q]", 0);
}

TEST(PrintfCoreTest, FullBufferStopsTheEngine) {
  char buf[16];
  auto format = [&](int32_t cap, const char* fmt, auto... a) {
    std::memset(buf, '#', sizeof buf);
    auto slots = PackFmtArgs(a...);
    FmtArgCursor cur(slots);
    int32_t n = PrintfCore(buf, cap, fmt, static_cast<int32_t>(std::strlen(fmt)), cur);
    EXPECT_EQ(buf[n], '#') << "a byte past the count was written for " << fmt;
    return std::string(buf, static_cast<size_t>(n));
  };
  EXPECT_EQ(format(5, "abcdefgh"), "abcde");
  EXPECT_EQ(format(0, "abc"), "");
  EXPECT_EQ(format(-3, "abc"), "");
  EXPECT_EQ(format(3, "%5d", 42), "   ");
  EXPECT_EQ(format(4, "%-5d", -42), "-42 ");
  EXPECT_EQ(format(2, "%s", "abc"), "ab");
  EXPECT_EQ(format(1, "\\n"), "\r");  // no room for the line feed behind the CR

  // Once full the engine reads no further slot: the wrong-kind slot is never reached.
  auto slots = PackFmtArgs(7);
  FmtArgCursor cur(slots);
  EXPECT_EQ(PrintfCore(buf, 3, "abc%s", 5, cur), 3);
  EXPECT_EQ(cur.Remaining(), 1);
}

TEST(PrintfCoreTest, FormatLengthIsExplicit) {
  const char fmt[] = {'a', '%', 'd', 'b'};  // no terminator
  auto slots = PackFmtArgs(5);
  FmtArgCursor cur(slots);
  char buf[8];
  EXPECT_EQ(PrintfCore(buf, sizeof buf, fmt, 3, cur), 2);
  EXPECT_EQ(std::string(buf, 2), "a5");
  cur.Restart();
  EXPECT_EQ(PrintfCore(buf, sizeof buf, fmt, 2, cur), 2);  // "a%": the '%' stands alone
  EXPECT_EQ(std::string(buf, 2), "a%");
  EXPECT_EQ(cur.Remaining(), 1);
}

TEST(FrontEndTest, SPrintfAndSStrPrintf) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(SPrintf(buf, "%s=%ld", "n", 42), 4);
  EXPECT_STREQ(buf, "n=42");
  EXPECT_EQ(buf[5], '#');
  EXPECT_EQ(SPrintf(nullptr, "%s=%ld\\n", "n", 42), 6);  // measure, CR LF counted

  const uint8_t fmt[] = {4, '<', '%', 'd', '>', '%', 'd'};  // bytes past the count ignored
  EXPECT_EQ(SPrintfFromSStr(buf, fmt, 9), 3);
  EXPECT_STREQ(buf, "<9>");

  uint8_t s[256];
  EXPECT_EQ(SStrPrintf(s, "%s-%d", "ab", 3), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "ab-3");
  EXPECT_EQ(SStrPrintfFromSStr(s, fmt, -1), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "<-1>");

  std::string longText(300, 'q');
  longText[254] = 'L';
  uint8_t big[257];
  big[256] = '#';
  EXPECT_EQ(SStrPrintf(big, "%s", longText.c_str()), 255);
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(big[255], 'L');
  EXPECT_EQ(big[256], '#');
}

// ---- Fatal reports -------------------------------------------------------------------

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The number of the first line of a source file (relative to the tree) holding needle.
int LineOf(const std::string& file, const std::string& needle) {
  std::ifstream in(SourceRoot() / file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) return n;
  }
  ADD_FAILURE() << needle << " not found in " << file;
  return 0;
}

std::string AssertLine(const char* msg, const char* file, const std::string& needle) {
  return "ASSERT " + std::string(msg) + ": line " +
         std::to_string(LineOf(std::string("mgsource/support/") + file + ".cpp", needle)) + ", " +
         file + "\n";
}

int32_t FormatIntoSmallBuffer(const char* fmt) {
  char buf[64];
  return SPrintf(buf, fmt, 1, "x");
}

TEST(PrintfCoreDeathTest, UnknownConversionsEndTheProgram) {
  const std::string unknown =
      AssertLine("Unknown Conversion", "textfmt", "MG_ASSERT(\"Unknown Conversion\")");
  for (const char* fmt : {"%k", "%ll", "%5", "%-", "%l", "%.", "a%08.3l", "%{zz}d", "%{i}d",
                          "%{iL}ld", "%{", "%{iL}"}) {
    SCOPED_TRACE(fmt);
    EXPECT_FATAL_REPORT_EXACTLY(FormatIntoSmallBuffer(fmt), unknown);
  }
}

TEST(PrintfCoreDeathTest, MissingOrWrongSlots) {
  const std::string missing = AssertLine("format argument missing", "fmtargs", "missing");
  const std::string wrong = AssertLine("format argument of the wrong kind", "fmtargs", "kind\")");
  char buf[64];
  EXPECT_FATAL_REPORT_EXACTLY(SPrintf(buf, "%d %d", 1), missing);
  EXPECT_FATAL_REPORT_EXACTLY(SPrintf(buf, "%s", 1), wrong);
  EXPECT_FATAL_REPORT_EXACTLY(SPrintf(buf, "%d", "text"), wrong);
  EXPECT_FATAL_REPORT_EXACTLY(SPrintf(buf, "%c", 1.5), wrong);
  EXPECT_FATAL_REPORT_EXACTLY(SPrintf(nullptr, "%p"), missing);
}

// ---- Handles, paths and the front ends that allocate ------------------------------

// A fresh memory manager for each test, and the file manager's %z printer.
class EngineMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MInitMemory(1 << 20), kNoErr);
    FInit();
  }
  void TearDown() override {
    MTestFailNthAlloc(0);
    MTestTeardown();
  }
  // A handle holding the bytes of text.
  static Handle Bytes(const std::string& text) {
    Handle h = AZNewHandle(static_cast<int32_t>(text.size()));
    std::memcpy(AZDeref(h), text.data(), text.size());
    return h;
  }
  // A handle holding an LStr of text.
  static Handle LStrHandle(const std::string& text, int32_t extra = 0) {
    Handle h = AZNewHandle(4 + static_cast<int32_t>(text.size()) + extra);
    LStrSetLen(AZDeref(h), static_cast<int32_t>(text.size()));
    std::memcpy(AZDeref(h) + 4, text.data(), text.size());
    return h;
  }
  static std::string LStrOf(Handle h) {
    const uint8_t* l = AZDeref(h);
    return std::string(reinterpret_cast<const char*>(l + 4), static_cast<size_t>(LStrLen(l)));
  }
  static Path PathOf(const std::string& text) {
    Path p;
    EXPECT_EQ(FTextToPath(text, &p), kNoErr) << text;
    return p;
  }
  // The length of p's text as FPathToText measures it.
  static int32_t PathTextLength(Path p) {
    uint8_t m[4];
    LStrSetLen(m, -1);
    FPathToText(p, m);
    return LStrLen(m);
  }
};

TEST_F(EngineMemTest, PathConversion) {
  Path p = PathOf("C:\\dir\\file.txt");
  EXPECT_PRINTF("[C:\\dir\\file.txt]", "[%z]", p);
  EXPECT_PRINTF("[C:\\dir\\file.txt]", "[%-30.2z]", p);  // no field
  Path rel = PathOf("src\\demo.map");
  EXPECT_PRINTF("src\\demo.map", "%z", rel);
  // 252 characters print; one more gives the stand-in.
  std::string name(60, 'n');
  std::string text = "C:\\" + name + "\\" + name + "\\" + name + "\\" + name.substr(0, 8);
  text += std::string(252 - text.size(), 'x');
  Path at = PathOf(text);
  ASSERT_EQ(PathTextLength(at), 252);
  EXPECT_EQ(Fmt("%z", at), text);
  Path over = PathOf(text + "y");
  ASSERT_EQ(PathTextLength(over), 253);
  EXPECT_PRINTF("<path too long>", "%z", over);
  // Nothing for a value that is not a path record.
  Handle small = Bytes("ab");
  EXPECT_PRINTF("[]", "[%z]", Handle());
  EXPECT_PRINTF("[]", "[%z]", small);
  EXPECT_PRINTF("[]", "[%z]", 0x7FFFFFF0);
  // A record of kind "not a path" prints what FPathToText gives for it.
  Path notPath = FMakeNotAPath(Path());
  ASSERT_TRUE(notPath);
  std::vector<uint8_t> buf(4 + static_cast<size_t>(PathTextLength(notPath)));
  FPathToText(notPath, buf.data());
  EXPECT_EQ(Fmt("%z", notPath),
            std::string(reinterpret_cast<char*>(buf.data() + 4), buf.size() - 4));
}

TEST_F(EngineMemTest, LStrHandleConversion) {
  Handle h = LStrHandle("hello");
  EXPECT_PRINTF("hello", "%H", h);
  EXPECT_PRINTF("[hello  ]", "[%-7H]", h);
  EXPECT_PRINTF("[hel]", "[%.3H]", h);
  EXPECT_PRINTF("[]", "[%H]", Handle());
  EXPECT_PRINTF("[]", "[%H]", 0x7FFFFFF0);  // no handle of either zone
  // The count is bounded by the handle: no byte past the block is read.
  LStrSetLen(AZDeref(h), 1000);
  EXPECT_PRINTF("hello", "%H", h);
  LStrSetLen(AZDeref(h), -1);
  EXPECT_PRINTF("[]", "[%H]", h);
  Handle tiny = Bytes("ab");
  EXPECT_PRINTF("[]", "[%H]", tiny);
  Handle ds = DSNewHandle(7);
  LStrSetLen(DSDeref(ds), 3);
  std::memcpy(DSDeref(ds) + 4, "dsz", 3);
  EXPECT_PRINTF("dsz", "%H", ds);
}

TEST_F(EngineMemTest, LStrHandleCaseMapping) {
  Handle h = LStrHandle("Hello, World! \xE9\xC9z", 3);
  LStrHToUpper(h);
  EXPECT_EQ(LStrOf(h), "HELLO, WORLD! \xE9\xC9Z");  // bytes above 127 stay
  LStrHToLower(h);
  EXPECT_EQ(LStrOf(h), "hello, world! \xE9\xC9z");
  // A count past the handle maps only the bytes inside it.
  Handle b = LStrHandle("abc");
  Handle next = Bytes("xyz");
  LStrSetLen(AZDeref(b), 64);
  LStrHToUpper(b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AZDeref(b)) + 4, 3), "ABC");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AZDeref(next)), 3), "xyz");
  LStrHToUpper(Handle());  // no handle: nothing happens
  LStrHToLower(Handle(0x7FFFFFF0));
}

TEST_F(EngineMemTest, HPrintfSizesTheHandleToTheText) {
  Handle h = HPrintf(Handle(), "%s=%ld\\n", "n", 42);
  ASSERT_TRUE(h);
  EXPECT_EQ(AZGetHandleSize(h), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(AZDeref(h)), "n=42\r\n");
  // A given handle is resized, down as well as up, and returned.
  Handle big = Bytes(std::string(100, '#'));
  EXPECT_EQ(HPrintf(big, "%d%%", 5), big);
  EXPECT_EQ(AZGetHandleSize(big), 3);
  EXPECT_STREQ(reinterpret_cast<char*>(AZDeref(big)), "5%");
  EXPECT_EQ(HPrintf(big, ""), big);
  EXPECT_EQ(AZGetHandleSize(big), 1);
  EXPECT_EQ(AZDeref(big)[0], 0);
  std::string longText(5000, 'w');
  Handle grown = HPrintf(big, "%s", longText.c_str());
  EXPECT_EQ(grown, big);
  EXPECT_EQ(AZGetHandleSize(big), 5001);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AZDeref(big))), longText);
}

TEST_F(EngineMemTest, HPrintfWithoutMemory) {
  MTestFailNthAlloc(1);
  EXPECT_FALSE(HPrintf(Handle(), "abc"));
  // A handle that cannot grow comes back unchanged.
  Handle h = Bytes("zz");
  MTestFailNthAlloc(1);
  EXPECT_EQ(HPrintf(h, "%s", std::string(5000, 'q').c_str()), h);
  EXPECT_EQ(AZGetHandleSize(h), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AZDeref(h)), 2), "zz");
}

TEST_F(EngineMemTest, LStrPrintfAppends) {
  Handle h = LStrHandle("ab");
  EXPECT_EQ(LStrPrintf(h, "%d!", 42), kNoErr);
  EXPECT_EQ(LStrOf(h), "ab42!");
  EXPECT_EQ(AZGetHandleSize(h), 9);
  EXPECT_EQ(LStrPrintf(h, ""), kNoErr);
  EXPECT_EQ(LStrOf(h), "ab42!");
  EXPECT_EQ(AZGetHandleSize(h), 9);
  // The handle is sized to the LStr, also when it was larger.
  Handle roomy = LStrHandle("x", 50);
  EXPECT_EQ(LStrPrintf(roomy, "%s", "yz"), kNoErr);
  EXPECT_EQ(LStrOf(roomy), "xyz");
  EXPECT_EQ(AZGetHandleSize(roomy), 7);
  // Its own text may be an argument: it is read where it stays.
  EXPECT_EQ(LStrPrintf(roomy, "%H", roomy), kNoErr);
  EXPECT_EQ(LStrOf(roomy), "xyzxyz");
}

TEST_F(EngineMemTest, LStrPrintfFailuresLeaveTheLStr) {
  Handle h = LStrHandle("ab");
  MTestFailNthAlloc(1);
  EXPECT_EQ(LStrPrintf(h, "%s", std::string(5000, 'q').c_str()), kMemFullErr);
  EXPECT_EQ(LStrOf(h), "ab");
  EXPECT_EQ(AZGetHandleSize(h), 6);
  // No count word, or a negative count: nothing is written.
  Handle tiny = Bytes("ab");
  EXPECT_EQ(LStrPrintf(tiny, "x"), kBadArgErr);
  EXPECT_EQ(AZGetHandleSize(tiny), 2);
  LStrSetLen(AZDeref(h), -3);
  EXPECT_EQ(LStrPrintf(h, "x"), kBadArgErr);
  EXPECT_EQ(AZGetHandleSize(h), 6);
}

TEST_F(EngineMemTest, TPrintfWithoutMemoryPassesNothingOn) {
  MTestFailNthAlloc(1);
  EXPECT_EQ(TPrintf(nullptr, "abc %d", 5), 0);
}

TEST_F(EngineMemTest, TPrintfHandsTheTextToTheStub) {
  std::ifstream in(SourceRoot() / "mgsource/extstubs.cpp");
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find("TWrite") == std::string::npos) ++n;
  EXPECT_FATAL_REPORT_EXACTLY(TPrintf(nullptr, "abc %d", 5),
                              "ASSERT Called a stub: line " + std::to_string(n) + ", extstubs\n");
}

// The second pass of the two-pass front ends is made to differ from the first by an
// argument that the output itself overwrites: a %c of 0 written over the first byte of
// the text that the following %s reads.
TEST_F(EngineMemTest, PreflightFailuresEndTheProgram) {
  Handle h = Bytes(std::string("q\0..............", 16));
  EXPECT_FATAL_REPORT_EXACTLY(
      HPrintf(h, "%c%s", 0, AZDeref(h)),
      AssertLine("sprintf preflight failed in HPrintf", "hprintf", "in HPrintf\""));
  Handle l = Bytes(std::string("\0\0\0\0q\0..........", 16));
  EXPECT_FATAL_REPORT_EXACTLY(
      LStrPrintf(l, "%c%s", 0, AZDeref(l) + 4),
      "n = 2, nn=1\n" +
          AssertLine(
              "sprintf preflight failed in LStrPrintf (memory is probably hosed at this point)",
              "hprintf", "in LStrPrintf ("));
  // TPrintf formats into a new block, which lands where a freed one of its size was.
  Handle gone = Bytes(std::string("q\0", 2));
  Ptr where = AZDeref(gone);
  AZFreeHandle(gone);
  EXPECT_FATAL_REPORT_EXACTLY(TPrintf(nullptr, "%c%s", 0, where),
                              "n = 2, nn=1\n" + AssertLine("sprintf preflight failed in TPrintf",
                                                           "hprintf", "in TPrintf\""));
}

}  // namespace
