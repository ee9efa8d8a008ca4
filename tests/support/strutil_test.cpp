// Tests of the strings and byte utilities.
#include "support/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes text whole-range and answers the byte and how many bytes were consumed.
struct Decoded {
  int32_t value;
  long used;
};
Decoded Decode(const std::string& text) {
  const char* p = text.data();
  int32_t v = DecodeEscapedChar(&p, text.data() + text.size());
  return {v, p - text.data()};
}

TEST(EscapeTest, DecodeCases) {
  struct Case {
    std::string text;
    int32_t value;
    long used;
  } cases[] = {
      {"A", 65, 1},        {"AB", 65, 1},        {"\\41", 65, 3},    {"\\41F", 65, 3},
      {"\\s", 32, 2},      {"\\b", 8, 2},        {"\\f", 12, 2},     {"\\n", 10, 2},
      {"\\r", 13, 2},      {"\\t", 9, 2},        {"\\4g", 4, 2},     {"\\", 92, 1},
      {"\\\\", 92, 2},     {"\\\"", '"', 2},     {"\\a", 'a', 2},    {"\\FF", 255, 3},
      {"\\0", 0, 2},       {"\\Ab", 10, 2},      {"\\9Z", 0x9, 2},   {"\\Fa", 15, 2},
      {"\xC8", 200, 1},    {std::string("\\\xC8", 2), 200, 2},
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

TEST(EscapeTest, EncodeCases) {
  struct Case {
    uint8_t b;
    std::string form;
  } cases[] = {
      {0, "\\00"},  {7, "\\07"},   {8, "\\b"},    {9, "\\t"},    {10, "\\n"},
      {11, "\\0B"}, {12, "\\f"},   {13, "\\r"},   {14, "\\0E"},  {31, "\\1F"},
      {32, "\\s"},  {33, "!"},     {65, "A"},     {92, "\\\\"},  {126, "~"},
      {127, "\\7F"}, {128, "\\80"}, {255, "\\FF"},
  };
  for (const Case& c : cases) {
    char buf[8] = {};
    char* p = buf;
    int32_t n = EncodeEscapedChar(&p, c.b);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.form) << int(c.b);
    EXPECT_EQ(p, buf + n);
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
    EXPECT_EQ(DecodeEscapedChar(&q, p), b);
    EXPECT_EQ(q, buf + n) << b;
  }
}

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
  EXPECT_EQ(ToLowerChar(-191), -159);  // low byte 0x41
}

TEST(BlockTest, MoveBytesOverlapBothWays) {
  const std::vector<uint8_t> orig = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> up = orig;
  MoveBytes(up.data(), up.data() + 2, 8);
  EXPECT_EQ(std::vector<uint8_t>(up.begin() + 2, up.begin() + 10),
            std::vector<uint8_t>(orig.begin(), orig.begin() + 8));
  EXPECT_EQ(up[0], 1);
  EXPECT_EQ(up[11], 12);

  std::vector<uint8_t> down = orig;
  MoveBytes(down.data() + 2, down.data(), 8);
  EXPECT_EQ(std::vector<uint8_t>(down.begin(), down.begin() + 8),
            std::vector<uint8_t>(orig.begin() + 2, orig.begin() + 10));
  EXPECT_EQ(down[8], 9);

  std::vector<uint8_t> none = orig;
  MoveBytes(none.data(), none.data() + 1, 0);
  MoveBytes(none.data(), none.data() + 1, -5);
  EXPECT_EQ(none, orig);
}

TEST(BlockTest, ClearBytes) {
  uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  ClearBytes(buf + 1, 4);
  const uint8_t want[6] = {9, 0, 0, 0, 0, 9};
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  ClearBytes(buf, -1);
  EXPECT_EQ(buf[0], 9);
}

}  // namespace
