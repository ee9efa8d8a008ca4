// Line-end conversion of text in handles of both zones.
#include "support/strhconv.h"

#include <random>

#include "memfixture.h"

namespace {

using memfix::Captured;

// Runs each test once per zone. A nonzero parameter selects the application zone and 0 selects
// DSMemZone; the same value is passed on to the conversion calls, so it must match the zone in
// which Make allocated the handle.
class StrHConvTest : public memfix::MemTest, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
  }
  bool InApp() const { return GetParam() != 0; }
  Handle Make(const std::string& text) {
    Handle h;
    int32_t n = static_cast<int32_t>(text.size());
    // EXPECT is used because the ASSERT macros return without a value and so cannot appear in a
    // function that returns a Handle.
    EXPECT_EQ(InApp() ? AZNewHandleFromBytes(text.data(), &h, n)
                      : DSNewHandleFromBytes(text.data(), &h, n),
              0);
    return h;
  }
  std::string Text(Handle h) {
    int32_t n = InApp() ? AZGetHandleSize(h) : DSGetHandleSize(h);
    // The length comes from the handle's size, since the text has no terminating zero. AZDeref
    // serves both zones here, as DSMemZone lies inside the application zone.
    return std::string(reinterpret_cast<const char*>(AZDeref(h)), static_cast<size_t>(n));
  }
};

struct ConvCase {
  // Both expected texts start from this same input, and start is the byte offset at which
  // conversion begins.
  std::string in;
  int32_t start;
  std::string native;  // StrHConvertToNative
  std::string lf;      // StrHConvertFromNative
};

TEST_P(StrHConvTest, Cases) {
  // A line end is a CR, an LF, or one of each in either order, paired from left to right. So
  // "\n\r\n" is two line ends, the pair "\n\r" and then a lone "\n", while "\r\r" is two because
  // equal characters never pair.
  const ConvCase cases[] = {
      {"a\nb\r\nc\r", 0, "a\r\nb\r\nc\r\n", "a\nb\nc\n"},
      {"a\r\nb\r\nc\r\n", 0, "a\r\nb\r\nc\r\n", "a\nb\nc\n"},
      {"\r\r", 0, "\r\n\r\n", "\n\n"},
      {"\n\n", 0, "\r\n\r\n", "\n\n"},
      {"\n\r", 0, "\r\n", "\n"},
      {"\n\r\n", 0, "\r\n\r\n", "\n\n"},
      {"x\r\n\r\ny", 0, "x\r\n\r\ny", "x\n\ny"},
      {"\r\n\r", 0, "\r\n\r\n", "\n\n"},
      {"\r\n\n\r", 0, "\r\n\r\n", "\n\n"},
      {"", 0, "", ""},
      {"plain", 0, "plain", "plain"},
      // Bytes before the start are neither read nor changed.
      {"\n\nab\n", 1, "\n\r\nab\r\n", "\n\nab\n"},
      {"\r\nab\r\n", 1, "\r\r\nab\r\n", "\r\nab\n"},
      {"ab", 5, "ab", "ab"},
  };
  for (const ConvCase& c : cases) {
    Handle h = Make(c.in);
    ASSERT_EQ(StrHConvertToNative(h, c.start, GetParam()), 0) << c.in;
    EXPECT_EQ(Text(h), c.native) << "to native of " << testing::PrintToString(c.in);
    // Conversion works in place, so the second direction needs a fresh handle with the unconverted
    // text.
    Handle g = Make(c.in);
    ASSERT_EQ(StrHConvertFromNative(g, c.start, GetParam()), 0);
    EXPECT_EQ(Text(g), c.lf) << "from native of " << testing::PrintToString(c.in);
  }
  EXPECT_EQ(StrHConvertToNative(Make("a\n"), -1, GetParam()), kBadArgErr);
  EXPECT_EQ(InApp() ? AZMemCheck(0) : DSMemCheck(0), 0);
}

// A forward reading of the line ends, as the rule states it: one list of the text's
// pieces, a line end standing as "\n".
std::string Normalize(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // Only the other of the two characters completes a pair, and stepping over it keeps it from
    // being counted again as a line end of its own.
    if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n') && s[i + 1] != c) ++i;
    out += '\n';
  }
  return out;
}

TEST_P(StrHConvTest, RandomTextsAgreeWithAForwardReading) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = {'\r', '\n', 'x'};
  for (int round = 0; round < 300; ++round) {
    std::string t;
    // The length, 0 to 40, is drawn once and counted down. Two of the three letters are line-end
    // characters, so pairs and runs of them are frequent.
    for (int i = std::uniform_int_distribution<int>(0, 40)(rng); i > 0; --i)
      t += alphabet[rng() % 3];
    std::string lf = Normalize(t);
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Handle h = Make(t);
    ASSERT_EQ(StrHConvertToNative(h, 0, GetParam()), 0);
    ASSERT_EQ(Text(h), crlf) << testing::PrintToString(t);
    // h holds pure CRLF text by now, so this checks the way back, while g below takes the mixed
    // text straight to LF; both must give the same result.
    ASSERT_EQ(StrHConvertFromNative(h, 0, GetParam()), 0);
    ASSERT_EQ(Text(h), lf);
    Handle g = Make(t);
    ASSERT_EQ(StrHConvertFromNative(g, 0, GetParam()), 0);
    ASSERT_EQ(Text(g), lf);
    ASSERT_EQ(InApp() ? AZFreeHandle(h) : DSFreeHandle(h), 0);
    ASSERT_EQ(InApp() ? AZFreeHandle(g) : DSFreeHandle(g), 0);
  }
}

TEST_P(StrHConvTest, FailedGrowthLeavesTheText) {
  Handle h = Make("a\nb\n");
  // Converting to native needs 6 bytes instead of 4, and a growing resize counts as an allocation,
  // so this fault hits it. The text can only survive if no byte is rewritten before the resize has
  // succeeded.
  MTestFailNthAlloc(1);
  int32_t r = 0;
  Captured([&] { r = StrHConvertToNative(h, 0, GetParam()); });
  EXPECT_EQ(r, kMemFullErr);
  EXPECT_EQ(Text(h), "a\nb\n");
}

TEST_P(StrHConvTest, NullHandlesEndTheProgram) {
  EXPECT_FATAL(StrHConvertToNative(Handle(), 0, GetParam()),
               "^ASSERT NULL handle in StrHConvertToNative: line [0-9]+, strhconv\n$");
  // A handle whose block was freed has a zero master pointer, and it must be stopped in the same
  // way as a null handle.
  Handle h = Make("abc");
  ASSERT_EQ(InApp() ? AZFreeHandleBlock(h) : DSFreeHandleBlock(h), 0);
  EXPECT_FATAL(StrHConvertFromNative(h, 0, GetParam()),
               "^ASSERT NULL handle in StrHConvertFromNative: line [0-9]+, strhconv\n$");
}

INSTANTIATE_TEST_SUITE_P(Zones, StrHConvTest, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           // The name becomes part of the test name, where the test framework
                           // allows only letters, digits and underscores.
                           return std::string(info.param ? "AppZone" : "DSMemZone");
                         });

}  // namespace
