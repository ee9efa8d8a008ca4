// Tests of the formatted text engine and its buffer and SStr front ends.
#include "support/textfmt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mgtypes.h"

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

// Runs the statement in a death-test child whose standard output goes to its standard
// error, where the death test reads it.
#define EXPECT_REPORT(statement, expected)  \
  EXPECT_EXIT(                              \
      {                                     \
        std::fflush(stdout);                \
        dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                          \
      },                                    \
      testing::ExitedWithCode(1), testing::Matcher<const std::string&>(std::string(expected)))

int32_t FormatIntoSmallBuffer(const char* fmt) {
  char buf[64];
  return SPrintf(buf, fmt, 1, "x");
}

TEST(PrintfCoreDeathTest, UnknownConversionsEndTheProgram) {
  const std::string unknown =
      AssertLine("Unknown Conversion", "textfmt", "MG_ASSERT(\"Unknown Conversion\")");
  // The floating, rectangle, point, path and handle conversions and the type modifier
  // are not built yet; each must end the program rather than print a wrong text.
  for (const char* fmt : {"%e", "%E", "%f", "%F", "%r", "%R", "%q", "%Q", "%z", "%H", "%k",
                          "%{iL}d", "%ll", "%5", "%-", "%l", "%.", "a%08.3l"}) {
    SCOPED_TRACE(fmt);
    EXPECT_REPORT(FormatIntoSmallBuffer(fmt), unknown);
  }
}

TEST(PrintfCoreDeathTest, MissingOrWrongSlots) {
  const std::string missing = AssertLine("format argument missing", "fmtargs", "missing");
  const std::string wrong = AssertLine("format argument of the wrong kind", "fmtargs", "kind\")");
  char buf[64];
  EXPECT_REPORT(SPrintf(buf, "%d %d", 1), missing);
  EXPECT_REPORT(SPrintf(buf, "%s", 1), wrong);
  EXPECT_REPORT(SPrintf(buf, "%d", "text"), wrong);
  EXPECT_REPORT(SPrintf(buf, "%c", 1.5), wrong);
  EXPECT_REPORT(SPrintf(nullptr, "%p"), missing);
}

}  // namespace
