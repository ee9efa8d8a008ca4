// Text helpers: the quoting of file bytes (read back by the escape decoder), JSON strings,
// and the TYPE:ID argument of --extract.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ksbdump.h"
#include "support/strutil.h"

namespace {

// Steps over the opening quote and stops before the closing one, so q must hold both. The loop has
// no step of its own: DecodeEscapedChar moves p past each plain character or whole escape.
std::string Unquote(const std::string& q) {
  std::string out;
  const char* p = q.data() + 1;
  const char* end = q.data() + q.size() - 1;
  while (p < end) out.push_back(static_cast<char>(DecodeEscapedChar(&p, end)));
  return out;
}

TEST(KdText, QuotedBytesReadBackThroughTheEscapeDecoder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (char quote : {'"', '\''}) {
    std::string q = KdQuote(all, quote);
    EXPECT_EQ(Unquote(q), all);
    // Nothing but printable ASCII comes out, and the quote only at the two ends.
    for (size_t i = 1; i + 1 < q.size(); ++i) {
      EXPECT_TRUE(q[i] >= 32 && q[i] <= 126) << i;
      if (q[i] == quote) {
        EXPECT_EQ(q[i - 1], '\\') << i;
      }
    }
  }
  EXPECT_EQ(KdQuote("demo 1"), "\"demo 1\"");
  EXPECT_EQ(KdQuote("STR "), "\"STR \"");
  // Tab has a letter escape and the backslash is doubled, while 0x01 and 0xFF become a backslash
  // with two uppercase hex digits and no x.
  EXPECT_EQ(KdQuote("a\tb\\c\x01\xff\"", '"'), "\"a\\tb\\\\c\\01\\FF\\\"\"");
  EXPECT_EQ(KdQuote("it's", '\''), "'it\\'s'");
}

TEST(KdText, JsonStringsMapEachByteToOneCharacter) {
  EXPECT_EQ(KdJsonString("i386"), "\"i386\"");
  EXPECT_EQ(KdJsonString("a\"b\\c\n\x01\x7f\xe9"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\\u00e9\"");
  // The explicit length keeps the zero byte; from the bare literal the string would be empty.
  EXPECT_EQ(KdJsonString(std::string("\0", 1)), "\"\\u0000\"");
}

TEST(KdText, TypeIdArguments) {
  struct Case {
    const char* text;
    bool ok;
    const char* type;
    int32_t id;
  };
  // Types shorter than four bytes are padded with spaces, counted after unescaping: a\3Ab is three
  // bytes, giving "a:b ". The last colon separates the id, so "ab:c" keeps its own.
  const std::vector<Case> cases = {
      {"KRSB:0", true, "KRSB", 0},
      {"KIsb:-7", true, "KIsb", -7},
      {"STR:128", true, "STR ", 128},
      {"STR :5", true, "STR ", 5},
      {"STR#:2147483647", true, "STR#", 2147483647},
      {"a\\3Ab:1", true, "a:b ", 1},
      {"ab:c:-2147483648", true, "ab:c", INT32_MIN},
      {"ab:cd:1", false, "", 0},
      {"KRSB", false, "", 0},
      {":5", false, "", 0},
      {"KRSB:", false, "", 0},
      {"KRSBX:1", false, "", 0},
      {"KRSB:1x", false, "", 0},
      {"KRSB: 1", false, "", 0},
      {"KRSB:2147483648", false, "", 0},
  };
  for (const Case& c : cases) {
    OSType type = 0;
    int32_t id = 0;
    ASSERT_EQ(KdParseTypeId(c.text, &type, &id), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(KdTypeText(type), c.type) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
}

}  // namespace
