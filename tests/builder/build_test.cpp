// The pieces of the build: markers and addresses in map text, the subroutine list bytes
// and the image header patch.
#include "build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codepack.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "utilmap.h"

namespace {

// Checks, one step at a time, how linker map text becomes a subroutine list and how an image
// header is stamped. FindNextMarker answers a pointer to the name behind a marker; that pointer
// feeds ReadMapAddress or AddSubrRecord and is also where the next search starts. A list handle
// goes from NewSubrList through AddSubrRecord to TackOnKIsbEnd, while PatchImageHeader works on a
// separate image. Memory is set up before the builder state, and the name "demo" set there shows
// up in expected bytes and messages.
class BuildPieces : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MInitMemory(0), 0);
    CPResetState();
    SetName("demo");
  }
  void TearDown() override { MTestTeardown(); }

  // Stores a count byte and then the characters, with no terminator; the count is one byte, so a
  // name may have at most 255 characters.
  static void SetName(const std::string& name) {
    gBuilder.resName[0] = static_cast<uint8_t>(name.size());
    std::memcpy(gBuilder.resName + 1, name.data(), name.size());
  }
  // The length comes from the handle, not from a terminator, so zero bytes inside the list take
  // part in the comparison.
  static std::string Bytes(Handle h) {
    return std::string(reinterpret_cast<const char*>(AZDeref(h)),
                       static_cast<size_t>(AZGetHandleSize(h)));
  }
  // Builds the whole list from map text as the build does.
  static Handle ListFromMap(const std::string& map) {
    const char* start = map.data();
    const char* end = start + map.size();
    Handle list = NewSubrList();
    for (const char* m = FindNextMarker(start, end); m; m = FindNextMarker(m, end)) {
      list = AddSubrRecord(m, end, start, list);
    }
    return TackOnKIsbEnd(list);
  }
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(MapText, FindNextMarkerIsBoundedAndCaseSensitive) {
  std::string t = "x gkrsbA gKRSBalpha gKRS";
  const char* end = t.data() + t.size();
  const char* m = FindNextMarker(t.data(), end);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m, 5), "alpha");
  EXPECT_EQ(FindNextMarker(m, end), nullptr);  // a cut-off marker at the very end
  EXPECT_EQ(FindNextMarker(t.data(), t.data()), nullptr);
}

class MapAddress : public BuildPieces {};

// The address starts at the first nonblank of the marker's line, and its eighth character must be
// a hex digit. In "0002:00001234" the eighth is a 0, so the line passes and reading stops at the
// colon with 2. In "12345 7  " the eighth is a blank, and "a gKRSB" has only seven characters, so
// both print the error and give 0.
TEST_F(MapAddress, LinesAndTheirEighthCharacter) {
  struct {
    const char* map;
    uint32_t value;
    const char* printed;
  } cases[] = {
      {"0000c010  gKRSBalpha\r\n", 0xc010, ""},           // first line of the text
      {"header\r\n  00000abc gKRSBbeta\r\n", 0xabc, ""},  // leading blanks skipped
      {"header\n00000def gKRSBgamma\n", 0xdef, ""},       // LF line ends
      {"0002:00001234  gKRSBseg\r\n", 2, ""},             // segment and offset
      {"000001F0  gKRSBup\r\n", 0x1f0, ""},               // capital hex digits
      {"12345 7  gKRSBshort\r\n", 0, "Error reading globals in map file\n"},
      {"1234567.  gKRSBdot\r\n", 0, "Error reading globals in map file\n"},
      {"a gKRSB", 0, "Error reading globals in map file\n"},  // text ends first
  };
  for (const auto& c : cases) {
    std::string map = c.map;
    const char* end = map.data() + map.size();
    const char* m = FindNextMarker(map.data(), end);
    ASSERT_NE(m, nullptr) << c.map;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadMapAddress(m, map.data(), end), c.value) << c.map;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.map;
  }
}

class SubrList : public BuildPieces {};

TEST_F(SubrList, ThreeMarkersInMapOrder) {
  Handle list = ListFromMap(
      "00000010  gKRSBab\r\n"
      "00000024  gKRSBabc_\r\n"
      "0000ff00  gKRSBabcd\r\n");
  ASSERT_TRUE(list);
  EXPECT_EQ(gBuilder.subrCount, 3);
  // The header takes 2 + 4 + 6 + 2 + 4 = 18 bytes. A record takes 24 bytes plus T, the count byte
  // and name padded to an even size: "ab" needs 1 + 2 + 1 = 4, hence 28. Count and addresses are
  // big-endian.
  std::string expected = B({0, 1}) + "KRSB" + B({4}) + "demo" +
                         B({0}) +                       // header, name "demo" padded to 6
                         B({0, 0}) + B({0, 0, 0, 3}) +  // zero, count
                         // "ab": T = 4, pad byte, 28 bytes
                         B({0, 2}) + "KRSB" + B({2}) + "ab" + B({0}) + B({0, 0, 0, 1}) +
                         B({0, 0, 0, 0x10}) + std::string(10, '\0') +
                         // "abc" (the underscore ends the name): T = 4, no pad, 28 bytes
                         B({0, 2}) + "KRSB" + B({3}) + "abc" + B({0, 0, 0, 1}) +
                         B({0, 0, 0, 0x24}) + std::string(10, '\0') +
                         // "abcd": T = 6, pad byte, 30 bytes
                         B({0, 2}) + "KRSB" + B({4}) + "abcd" + B({0}) + B({0, 0, 0, 1}) +
                         B({0, 0, 0xff, 0}) + std::string(10, '\0') + B({0, 3});
  EXPECT_EQ(Bytes(list), expected);
}

TEST_F(SubrList, OddNameHasNoPadAndNameIsCutAt255) {
  SetName("abc");
  std::string longName(300, 'x');
  Handle list = ListFromMap("00000001 gKRSB" + longName);
  ASSERT_TRUE(list);
  std::string bytes = Bytes(list);
  // header: tag, KRSB, 3 "abc" (no pad: S = 4), zero, count 1
  EXPECT_EQ(bytes.substr(0, 16), B({0, 1}) + "KRSB" + B({3}) + "abc" + B({0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(static_cast<uint8_t>(bytes[16 + 6]), 255);
  // Header 16, fixed record fields 24, count byte with 255 characters 256 (already even, so no
  // pad), end tag 2.
  EXPECT_EQ(bytes.size(), 16u + 24 + 256 + 2);
}

TEST_F(SubrList, GrowthFailureGivesNone) {
  Handle list = NewSubrList();
  ASSERT_TRUE(list);
  std::string map = "00000001 gKRSBalpha";
  MTestFailNthAlloc(1);
  // Offset 14 lies behind "00000001 gKRSB" (8 + 1 + 5), where FindNextMarker would point. The old
  // list must survive the failed call, because the same handle is resized next.
  EXPECT_FALSE(AddSubrRecord(map.data() + 14, map.data() + map.size(), map.data(), list));
  // 20 bytes fill their block exactly (raw 32), so the end tag needs a bigger one.
  ASSERT_EQ(AZSetHandleSize(list, 20), 0);
  MTestFailNthAlloc(1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(TackOnKIsbEnd(list));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("memory error in TackOnKIsbEnd"),
            std::string::npos);
}

class ImageHeader : public BuildPieces {};

TEST_F(ImageHeader, FieldsAtSixteenN) {
  std::memcpy(&gBuilder.codeType, "DRVR", 4);
  for (int n : {0, 1, 3}) {
    // The five bytes past the header keep their 0xAA fill unless the patch writes too far. With n
    // = 3 the size is 85, the type goes to offset 56 and the first byte behind the header is at
    // 80.
    int32_t size = 32 + 16 * n + 5;
    Handle image = AZNewHandle(size);
    ASSERT_TRUE(image);
    uint8_t* p = AZDeref(image);
    std::memset(p, 0xAA, static_cast<size_t>(size));
    p[8] = static_cast<uint8_t>(n);
    p[9] = 0;
    ASSERT_EQ(PatchImageHeader(image, 2), 0);
    p = AZDeref(image);
    int b = 16 * n;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 8 + b), 4), "DRVR");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 12 + b), 4), B({0, 0, 0, 2}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 16 + b), 8), std::string(8, '\xAA'));
    // The size is little-endian, unlike the version above; one byte holds it here because the
    // largest size is 85.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 24 + b), 4), B({size, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 28 + b), 4), std::string(4, '\0'));
    EXPECT_EQ(p[32 + b], 0xAA);
  }
}

// An image needs 32 + 16 * n bytes, so 31 fails for n = 0 and 47 for n = 1. The 64-byte image is
// long enough, but its selector bytes 0xff 0xff mean -1. Nine bytes cannot hold both selector
// bytes at 8 and 9, so that case leaves them unset.
TEST_F(ImageHeader, TooShortOrNegativeIsRefused) {
  struct {
    int32_t size;
    int n;
  } cases[] = {{9, 0}, {31, 0}, {47, 1}, {64, -1}};
  for (const auto& c : cases) {
    Handle image = AZNewHandleClear(c.size);
    uint8_t* p = AZDeref(image);
    if (c.size >= 10) {
      p[8] = static_cast<uint8_t>(c.n & 0xff);
      p[9] = static_cast<uint8_t>((c.n >> 8) & 0xff);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(PatchImageHeader(image, 1), 1) << c.size;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("demo.tmp"), std::string::npos);
  }
}

}  // namespace
