// ksbrun's reader and its checks on resource files made by the fixtures: the code image,
// its header fields and slots, every refusal with its text, and the link map reader.
#include "ksbfile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ksbcases.h"
#include "common/paramname.h"

namespace {

using ksbcases::File;
using ksbcases::Image;
using ksbcases::kMarkers;

// The subroutine names handed to KsbCheck as the ones provided. HostNum appears in no list built
// here, so an image may leave provided names unused; a name outside these three, such as "Shout",
// is refused.
const std::vector<std::string> kProvided = {"PrintTxt", "HostNum", "AddNums"};

TEST(KsbRead, ImageHeaderAndSlots) {
  KsbCode code;
  ASSERT_EQ(KsbRead(File(Image("KRSB", 96 + 5000)), &code), "");
  EXPECT_EQ(code.name, "demo");
  EXPECT_EQ(code.image, Image("KRSB", 96 + 5000));
  EXPECT_EQ(code.n, 1);
  EXPECT_EQ(code.type, "KRSB");
  EXPECT_EQ(code.version, 2u);
  EXPECT_EQ(code.memEnd, 5096u);
  EXPECT_EQ(CcZeroedSize(code.memEnd, code.image.size()), 5000u);
  ASSERT_EQ(code.slots.size(), 2u);
  EXPECT_EQ(code.slots[0].name, "PrintTxt");
  EXPECT_EQ(code.slots[0].address, 64u);
  EXPECT_EQ(code.slots[1].name, "AddNums");
  EXPECT_EQ(code.slots[1].address, 68u);
  EXPECT_EQ(KsbCheck(code, kProvided), "");
}

// A memory end not above the image size gives no zeroed data.
TEST(KsbRead, ZeroedSize) {
  EXPECT_EQ(CcZeroedSize(0, 96), 0u);
  EXPECT_EQ(CcZeroedSize(96, 96), 0u);
  EXPECT_EQ(CcZeroedSize(50, 96), 0u);
  EXPECT_EQ(CcZeroedSize(97, 96), 1u);
}

// A subroutine list is the image's only when its name is the image's (case ignored).
TEST(KsbRead, ListOfTheSameNameOnly) {
  KsbCode other, upper;
  const std::string otherFile = rsrcfixture::Write(
      {rsrcfixture::R("PLAT", 0, "i386", "other"), rsrcfixture::R("KRSB", 0, Image(), "demo"),
       rsrcfixture::R("KRSB", 1, Image(), "other"),
       rsrcfixture::R("KIsb", 0, codefixture::SubrList("other", kMarkers), "other")});
  ASSERT_EQ(KsbRead(otherFile, &other), "");
  EXPECT_TRUE(other.slots.empty());
  ASSERT_EQ(KsbRead(File(Image(), kMarkers, "DEMO"), &upper), "");
  EXPECT_EQ(upper.slots.size(), 2u);
}

class KsbRefuse : public testing::TestWithParam<ksbcases::Case> {};

TEST_P(KsbRefuse, SaysWhy) {
  const ksbcases::Case& c = GetParam();
  KsbCode code;
  std::string why = KsbRead(c.file, &code);
  if (why.empty()) why = KsbCheck(code, kProvided);
  EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Table, KsbRefuse, testing::ValuesIn(ksbcases::Refused()),
                         testutil::ByLabel());

TEST(KsbCheck, TypeAndServices) {
  KsbCode cin, shout;
  ASSERT_EQ(KsbRead(File(Image("CIN ")), &cin), "");
  EXPECT_EQ(KsbCheck(cin, kProvided), "code type 'CIN ' is not one ksbrun runs (it runs 'KRSB')");
  ASSERT_EQ(KsbRead(File(Image(), {{64, "PrintTxt"}, {68, "Shout"}}), &shout), "");
  EXPECT_EQ(KsbCheck(shout, kProvided),
            "subroutine 'Shout' is not one ksbrun provides (give it with --services LIB.so or "
            "--stub Shout=VALUE)");
}

// Whatever a file is cut to, the reader refuses it or reads it, inside its bytes.
TEST(KsbRead, EveryCutOfAFileIsReadSafely) {
  const std::string file = File(Image());
  for (size_t len = 0; len < file.size(); ++len) {
    KsbCode code;
    std::string why = KsbRead(file.substr(0, len), &code);
    // The answer is dropped on purpose: a cut file may pass or fail, and the test asks only that
    // both calls stay within the data.
    if (why.empty()) KsbCheck(code, kProvided);
  }
}

// The rules read only what they use: an image beside a large resource of another type
// reads the header, the map, and the entries of the image, its list and its platform.
TEST(KsbRead, ReadsOnlyWhatItUses) {
  const std::string file = rsrcfixture::Write(
      {rsrcfixture::R("PLAT", 0, "i386", "demo"), rsrcfixture::R("KRSB", 0, Image(), "demo"),
       rsrcfixture::R("KIsb", 0, codefixture::SubrList("demo", kMarkers), "demo"),
       rsrcfixture::R("BIG ", 0, std::string(1 << 20, 'x'))});
  CcSource src = CcFromBytes(file);
  uint64_t read = 0;
  CcSource counted{src.size, [&](uint64_t off, uint64_t len, std::string* out) {
                     read += len;
                     return src.read(off, len, out);
                   }};
  KsbCode code;
  ASSERT_EQ(CcReadCode(counted, &code), "");
  EXPECT_LT(read, 4096u);
}

// A file too large for the resource manager's 32-bit words is refused before it is read,
// whatever its first bytes hold.
TEST(KsbRead, AFileBeyond32BitOffsetsIsRefused) {
  const std::string file = File(Image());
  CcSource src = CcFromBytes(file);
  src.size = uint64_t{INT32_MAX} + 1;
  KsbCode code;
  EXPECT_EQ(CcReadCode(src, &code), "is larger than 2147483647 bytes: no resource file can be");
}

// Names and texts of the file print as ksbdump shows them.
TEST(KsbEscape, ControlAndOtherBytes) {
  EXPECT_EQ(CcEscape(std::string("a\tb\\c\x01 \n\x7f\xe9\r\b\f", 13)),
            "a\\tb\\\\c\\01 \\n\\7F\\E9\\r\\b\\f");
}

TEST(KsbMap, BothFormatsAndTheNearestSymbol) {
  const std::string map =
      "Memory Map\r\n"
      "Address        Symbol\r\n"
      "=======        ======\r\n"
      "00000010+      KrsbMain_\r\n"
      "000000e8*      _gKRSBAddNums\r\n"
      "00000000 T KrsbHeader\n"
      "00000040 t Helper\n"
      "0000zz00 T Broken\n"
      "00000050\n";
  const std::vector<KsbSymbol> symbols = KsbParseMap(map);
  ASSERT_EQ(symbols.size(), 4u);
  struct {
    uint32_t offset;
    const char* want;
  } cases[] = {{0, "KrsbHeader"},        {0x0f, "KrsbHeader+0xf"}, {0x10, "KrsbMain_"},
               {0x3f, "KrsbMain_+0x2f"}, {0x44, "Helper+0x4"},     {0x1000, "_gKRSBAddNums+0xf18"}};
  for (const auto& c : cases) EXPECT_EQ(KsbNearest(symbols, c.offset), c.want) << c.offset;
  EXPECT_EQ(KsbNearest(KsbParseMap("00000020 T Late\n"), 0x10), "");
}

// The keeper holds only what a fault report can name, and refuses past its bound.
TEST(KsbMap, KeepsTheSymbolsInsideTheMemoryAndRefusesPastItsBound) {
  KsbMapKeeper keeper(0x100);
  for (const char* line : {"00000010 T First", "000000ff T Last", "00000100 T Outside",
                           "00000010 T Second", "ffffffff T Far"}) {
    EXPECT_TRUE(keeper.Add(line)) << line;
  }
  const std::vector<KsbSymbol> kept = keeper.Take();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(KsbNearest(kept, 0x20), "Second+0x10");
  EXPECT_EQ(KsbNearest(kept, 0xff), "Last");
  // One address given again and again costs one symbol.
  KsbMapKeeper again(0x100);
  const std::string name(1000, 'n');
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(again.Add("00000010 T " + name));
  KsbMapKeeper wide(UINT32_MAX);
  bool within = true;
  for (uint32_t a = 0; within && a < 20000; ++a) {
    char line[16];
    std::snprintf(line, sizeof line, "%08x T ", a);
    within = wide.Add(line + name);
  }
  EXPECT_FALSE(within);
}

}  // namespace
