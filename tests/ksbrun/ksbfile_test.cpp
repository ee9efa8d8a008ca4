// ksbrun's reader and its checks on resource files made by the fixtures: the code image,
// its header fields and slots, and every refusal with its text.
#include "ksbfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/paramname.h"
#include "common/rsrcfixture.h"

namespace {

using codefixture::Markers;
using rsrcfixture::R;

const std::vector<std::string> kProvided = {"PrintTxt", "HostNum", "AddNums"};

// An image of 96 bytes with n = 1, stamped with type, and "KRSB" in the slots at 64, 68.
std::string Image(const std::string& type = "KRSB") {
  std::string img = codefixture::Stamped(codefixture::Image(96, 1), type, 2);
  img.replace(64, 4, "KRSB");
  img.replace(68, 4, "KRSB");
  return img;
}

const Markers kMarkers = {{64, "PrintTxt"}, {68, "AddNums"}};

std::string File(const std::string& image, const Markers& markers = kMarkers,
                 const char* listName = "demo") {
  return rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, image, "demo"),
                             R("KIsb", 0, codefixture::SubrList(listName, markers), listName)});
}

TEST(KsbRead, ImageHeaderAndSlots) {
  KsbCode code;
  ASSERT_EQ(KsbRead(File(Image()), &code), "");
  EXPECT_EQ(code.name, "demo");
  EXPECT_EQ(code.image, Image());
  EXPECT_EQ(code.n, 1);
  EXPECT_EQ(code.type, "KRSB");
  EXPECT_EQ(code.version, 2u);
  ASSERT_EQ(code.slots.size(), 2u);
  EXPECT_EQ(code.slots[0].name, "PrintTxt");
  EXPECT_EQ(code.slots[0].address, 64u);
  EXPECT_EQ(code.slots[1].name, "AddNums");
  EXPECT_EQ(code.slots[1].address, 68u);
  EXPECT_EQ(KsbCheck(code, kProvided), "");
}

// A subroutine list is the image's only when its name is the image's (case ignored).
TEST(KsbRead, ListOfTheSameNameOnly) {
  KsbCode other, upper;
  ASSERT_EQ(KsbRead(File(Image(), kMarkers, "other"), &other), "");
  EXPECT_TRUE(other.slots.empty());
  ASSERT_EQ(KsbRead(File(Image(), kMarkers, "DEMO"), &upper), "");
  EXPECT_EQ(upper.slots.size(), 2u);
}

struct RefuseCase {
  const char* label;
  std::string file;
  std::string why;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.label; }

std::string WithN(int n) {
  std::string img = Image();
  img[8] = static_cast<char>(n & 0xff);
  img[9] = static_cast<char>((n >> 8) & 0xff);
  return img;
}

std::string CutList() {
  std::string list = codefixture::SubrList("demo", kMarkers);
  return list.substr(0, list.size() - 12);
}

const RefuseCase kRefuseCases[] = {
    {"NotResourceFile", "hello, world, this is not a resource file", "not a resource file"},
    {"NoImage", rsrcfixture::Write({R("PLAT", 0, "i386", "demo")}), "no 'KRSB' resource"},
    {"MapOutsideFile", File(Image()).substr(0, 200),
     "not a resource file: the map lies outside the file"},
    {"ImageTooShort", File(std::string(9, '\0'), {}),
     "the image (9 bytes) is too short for its header"},
    {"NegativeN", File(WithN(-1)),
     "the image header's n (-1) places its fields outside the image (96 bytes)"},
    {"FieldsPastEnd", File(WithN(5)),
     "the image header's n (5) places its fields outside the image (96 bytes)"},
    {"CutList",
     rsrcfixture::Write({R("KRSB", 0, Image(), "demo"), R("KIsb", 0, CutList(), "demo")}),
     "the subroutine list 'KIsb' is damaged: record 2 is cut"},
    {"NoEndTag",
     rsrcfixture::Write(
         {R("KRSB", 0, Image(), "demo"),
          R("KIsb", 0, codefixture::SubrList("demo", kMarkers).substr(0, 84), "demo")}),
     "the subroutine list 'KIsb' is damaged: it does not end with tag 3"},
    {"CinType", File(Image("CIN ")), "code type 'CIN ' is not one ksbrun runs (it runs 'KRSB')"},
    {"SlotOutside", File(Image(), {{64, "PrintTxt"}, {93, "AddNums"}}),
     "subroutine 'AddNums': its slot at 0x0000005d lies outside the image (96 bytes)"},
    {"SlotFarOutside", File(Image(), {{0xfffffffe, "PrintTxt"}}),
     "subroutine 'PrintTxt': its slot at 0xfffffffe lies outside the image (96 bytes)"},
    {"SlotWithoutMarker", File(Image(), {{64, "PrintTxt"}, {72, "AddNums"}}),
     "subroutine 'AddNums': its slot at 0x00000048 does not hold the glue's initial value "
     "\"KRSB\""},
    {"NotProvided", File(Image(), {{64, "PrintTxt"}, {68, "Shout"}}),
     "subroutine 'Shout' is not one ksbrun provides"},
};

class KsbRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(KsbRefuse, SaysWhy) {
  const RefuseCase& c = GetParam();
  KsbCode code;
  std::string why = KsbRead(c.file, &code);
  if (why.empty()) why = KsbCheck(code, kProvided);
  EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Table, KsbRefuse, testing::ValuesIn(kRefuseCases), testutil::ByLabel());

// Whatever a file is cut to, the reader refuses it or reads it, inside its bytes.
TEST(KsbRead, EveryCutOfAFileIsReadSafely) {
  const std::string file = File(Image());
  for (size_t len = 0; len < file.size(); ++len) {
    KsbCode code;
    std::string why = KsbRead(file.substr(0, len), &code);
    if (why.empty()) KsbCheck(code, kProvided);
  }
}

}  // namespace
