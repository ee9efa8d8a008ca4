// Tests of the integer texts, ScanInt, NumToInt32 and the integer codes of NumToText.
#include "support/numtext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using TextFn = int32_t (*)(uint32_t, char*);

// Runs an integer text into a buffer of # bytes; the text must be terminated at its
// length and nothing behind the terminator touched.
std::string Text(TextFn fn, uint32_t v) {
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  int32_t n = fn(v, buf);
  EXPECT_EQ(buf[n], 0);
  EXPECT_EQ(buf[n + 1], '#');
  return std::string(buf, static_cast<size_t>(n));
}

int32_t SignedDec(uint32_t v, char* dst) { return IntToDecText(static_cast<int32_t>(v), dst); }

TEST(IntTextTest, Cases) {
  const std::string ones(32, '1');
  struct {
    TextFn fn;
    uint32_t v;
    const char* text;
  } cases[] = {
      {SignedDec, 0, "0"},
      {SignedDec, 7, "7"},
      {SignedDec, static_cast<uint32_t>(-7), "-7"},
      {SignedDec, static_cast<uint32_t>(INT32_MIN), "-2147483648"},
      {SignedDec, INT32_MAX, "2147483647"},
      {UIntToDecText, 0, "0"},
      {UIntToDecText, 1000000, "1000000"},
      {UIntToDecText, UINT32_MAX, "4294967295"},
      {UIntToHexText, 0, "0"},
      {UIntToHexText, 0xDEADBEEF, "DEADBEEF"},
      {UIntToHexText, 0x0A0, "A0"},
      {UIntToOctText, 0, "0"},
      {UIntToOctText, 8, "10"},
      {UIntToOctText, UINT32_MAX, "37777777777"},
      {UIntToBinText, 0, "0"},
      {UIntToBinText, 6, "110"},
      {UIntToBinText, UINT32_MAX, ones.c_str()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.fn, c.v), c.text) << c.v;
  }
}

struct Scanned {
  int32_t value;
  long used;
};
Scanned Scan(const std::string& text, int32_t len = -1) {
  const char* p = text.data();
  int32_t v = ScanInt(&p, len == -1 ? static_cast<int32_t>(text.size()) : len);
  return {v, p - text.data()};
}

TEST(ScanIntTest, Cases) {
  struct {
    const char* text;
    int32_t len;  // -1: the whole text
    int32_t value;
    long used;
  } cases[] = {
      {"   -42x", -1, -42, 6},
      {"+7", -1, 7, 2},
      {"x", -1, 0, 0},
      {"", -1, 0, 0},
      {"  -", -1, 0, 3},
      {"  +x", -1, 0, 3},
      {"123", 2, 12, 2},
      {"   5", 2, 0, 2},
      {"5", 0, 0, 0},
      {"5", -5, 0, 0},
      {" \t5", -1, 0, 1},
      {"--5", -1, 0, 1},
      {"007", -1, 7, 3},
      {"2147483647", -1, INT32_MAX, 10},
      {"-2147483648", -1, INT32_MIN, 11},
      {"2147483648", -1, INT32_MIN, 10},  // wraps
      {"4294967301", -1, 5, 10},
  };
  for (const auto& c : cases) {
    Scanned s = Scan(c.text, c.len);
    EXPECT_EQ(s.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(s.used, c.used) << '"' << c.text << '"';
  }
}

TEST(ScanIntTest, ReadsBackEveryDecimalText) {
  for (int32_t v : {0, 1, -1, 9, 10, -10, 65535, -32768, 123456789, INT32_MIN, INT32_MAX}) {
    char buf[16];
    int32_t n = IntToDecText(v, buf);
    Scanned s = Scan(std::string(buf, static_cast<size_t>(n)));
    EXPECT_EQ(s.value, v);
    EXPECT_EQ(s.used, n);
  }
}

TEST(NumToInt32Test, IntegerTypes) {
  const int8_t ib = -1;
  const int16_t iw = -2;
  const int32_t il = -3;
  const int64_t iq = (int64_t{1} << 32) + 5;
  const uint8_t ub = 255;
  const uint16_t uw = 65535;
  const uint32_t ul = 0xFFFFFFFF;
  const uint64_t uq = 0x1234567800000009;
  EXPECT_EQ(NumToInt32(kTypeIB, &ib), -1);
  EXPECT_EQ(NumToInt32(kTypeIW, &iw), -2);
  EXPECT_EQ(NumToInt32(kTypeIL, &il), -3);
  EXPECT_EQ(NumToInt32(kTypeIQ, &iq), 5);  // the low half
  EXPECT_EQ(NumToInt32(kTypeUB, &ub), 255);
  EXPECT_EQ(NumToInt32(kTypeUW, &uw), 65535);
  EXPECT_EQ(NumToInt32(kTypeUL, &ul), -1);
  EXPECT_EQ(NumToInt32(kTypeUQ, &uq), 9);
  EXPECT_EQ(NumToInt32(kTypeIL, nullptr), 0);
}

// NumToText with a value of the given integer type; the text must fit capacity.
template <typename T>
std::string NumText(T v, int32_t type, int32_t code, int32_t capacity = 256) {
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  int32_t n = NumToText(&v, type, code, buf, capacity);
  EXPECT_EQ(buf[n], 0);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(NumToTextTest, IntegerCodes) {
  const int8_t minus1 = -1;
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextDec), "-1");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextUDec), "4294967295");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextHex), "FF");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextOct), "377");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextBin), "11111111");
  EXPECT_EQ(NumText(int16_t{-1}, kTypeIW, kNumTextHex), "FFFF");
  EXPECT_EQ(NumText(int16_t{-1}, kTypeIW, kNumTextDec), "-1");
  EXPECT_EQ(NumText(uint16_t{65535}, kTypeUW, kNumTextOct), "177777");
  EXPECT_EQ(NumText(int32_t{-1}, kTypeIL, kNumTextHex), "FFFFFFFF");
  EXPECT_EQ(NumText(int64_t{-1}, kTypeIQ, kNumTextHex), "FFFFFFFF");  // low 32 bits
  EXPECT_EQ(NumText(int64_t{-1}, kTypeIQ, kNumTextDec), "-1");
  // Decimal is unsigned for the unsigned types.
  EXPECT_EQ(NumText(uint32_t{0xFFFFFFFF}, kTypeUL, kNumTextDec), "4294967295");
  EXPECT_EQ(NumText(uint64_t{0xFFFFFFFF}, kTypeUQ, kNumTextDec), "4294967295");
  EXPECT_EQ(NumText(uint8_t{200}, kTypeUB, kNumTextDec), "200");
  EXPECT_EQ(NumText(uint8_t{200}, 0x10 | kTypeIB, kNumTextDec), "-56");  // low 4 bits
  char buf[4] = "###";
  EXPECT_EQ(NumToText(nullptr, kTypeIL, kNumTextDec, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0");
  // The text and its terminator exactly fill the capacity.
  EXPECT_EQ(NumText(int32_t{-12}, kTypeIL, kNumTextDec, 4), "-12");
}

// ---- Fatal reports -------------------------------------------------------------------

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// "ASSERT msg: line N, numtext" with N the first line of numtext.cpp holding the message.
std::string NumTextAssert(const std::string& msg) {
  std::ifstream in(SourceRoot() / "mgsource/support/numtext.cpp");
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find("\"" + msg + "\"") == std::string::npos) ++n;
  return "ASSERT " + msg + ": line " + std::to_string(n) + ", numtext\n";
}

#define EXPECT_REPORT(statement, expected)  \
  EXPECT_EXIT(                              \
      {                                     \
        std::fflush(stdout);                \
        dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                          \
      },                                    \
      testing::ExitedWithCode(1), testing::Matcher<const std::string&>(std::string(expected)))

TEST(NumToTextDeathTest, ContractViolations) {
  const int32_t v = -12;
  const double d = 1.5;
  char buf[4];
  // A text that leaves no room for its terminator is refused before anything is written.
  EXPECT_REPORT(NumToText(&v, kTypeIL, kNumTextDec, buf, 3), NumTextAssert("buffer overflow"));
  EXPECT_REPORT(NumToText(&v, kTypeIL, kNumTextDec, nullptr, 0), NumTextAssert("buffer overflow"));
  // The floating codes and types are not built yet: no silent wrong text.
  for (int32_t code : {-2, 0, 3, 17, 63, 69, 102}) {
    SCOPED_TRACE(code);
    EXPECT_REPORT(NumToText(&v, kTypeIL, code, buf, sizeof buf),
                  NumTextAssert("NumToText: conversion not supported"));
  }
  EXPECT_REPORT(NumToText(&d, 10, kNumTextDec, buf, sizeof buf),
                NumTextAssert("NumToInt32: type code not supported"));
  EXPECT_REPORT(NumToInt32(0, &v), NumTextAssert("NumToInt32: type code not supported"));
}

}  // namespace
