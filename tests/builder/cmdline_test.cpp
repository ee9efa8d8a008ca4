// What the command line stores in the builder's state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codepack.h"
#include "support/report.h"

namespace {

// Runs CPParseCommandLine on made-up arguments and checks its result, the version, the printed
// text and the values left in gBuilder. Parse builds the argument array and captures the output;
// TypeText and Name then read the shared state, so they must be called before another Parse. With
// adds the remaining options a test does not care about.
struct Parsed {
  int result;
  int32_t version;
  std::string output;
};

// The state keeps pointers into the arguments, so they live until the next Parse.
std::vector<std::string> gArgs;

Parsed Parse(std::vector<std::string> in) {
  gArgs = std::move(in);
  std::vector<std::string>& args = gArgs;
  args.insert(args.begin(), "codepack");
  std::vector<char*> argv;
  // Pointers are taken only after the program name is inserted, since the insertion can move the
  // strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p{};
  testing::internal::CaptureStdout();
  p.result = CPParseCommandLine(static_cast<int>(args.size()), argv.data(), &p.version);
  std::fflush(stdout);
  p.output = testing::internal::GetCapturedStdout();
  return p;
}

std::string TypeText() {
  char t[5] = {};
  std::memcpy(t, &gBuilder.codeType, 4);
  return t;
}

std::string Name() {
  return std::string(reinterpret_cast<const char*>(gBuilder.resName + 1), gBuilder.resName[0]);
}

// These go behind a test's own options, so a -c or -v in front is overridden; tests of those
// options spell out the whole line.
const std::vector<std::string> kRest = {"-c", "demo", "-v", "1", "-d", "."};

std::vector<std::string> With(std::vector<std::string> front) {
  front.insert(front.end(), kRest.begin(), kRest.end());
  return front;
}

// A leading quote is dropped, then the value is cut or blank-padded to four characters: KRSBX
// gives KRSB, a lone quote four blanks. A refused type is still stored, and case matters.
TEST(CommandLine, TypeValues) {
  struct {
    const char* value;
    const char* stored;
    int result;
  } cases[] = {
      {"CIN", "CIN ", 0},         {"KRSBX", "KRSB", 0},        {"'DRVR'", "DRVR", 0},
      {"'", "    ", kExitFailed}, {"KR", "KR  ", kExitFailed}, {"krsb", "krsb", kExitFailed},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(With({"-t", c.value}));
    EXPECT_EQ(TypeText(), c.stored) << c.value;
    EXPECT_EQ(p.result, c.result) << c.value;
  }
}

TEST(CommandLine, VersionIsOneCharacterReadAsInteger) {
  EXPECT_EQ(Parse({"-t", "KRSB", "-c", "demo", "-d", ".", "-v", "9"}).version, 9);
  EXPECT_EQ(Parse({"-t", "KRSB", "-c", "demo", "-d", ".", "-v", "x"}).version, 0);
  Parsed p = Parse({"-t", "KRSB", "-v", "12", "-c", "demo"});
  EXPECT_EQ(p.result, kExitFailed);
  EXPECT_EQ(p.output, "version must be one digit\n");
}

TEST(CommandLine, LaterValueWinsAndNameIsCutAt255) {
  Parsed p = Parse(With({"-t", "KRSB", "-c", "first", "-c", "second"}));
  // kRest gives -c demo after the two others.
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(Name(), "demo");
  Parse({"-t", "KRSB", "-c", "first", "-c", "second", "-v", "1", "-d", "."});
  EXPECT_EQ(Name(), "second");
  std::string longName(300, 'n');
  Parse({"-t", "KRSB", "-c", longName, "-v", "1", "-d", "."});
  EXPECT_EQ(Name(), std::string(255, 'n'));
}

// Leading blanks and a sign are accepted, text after the digits is ignored, and a value too large
// is held at INT32_MAX. The "abc" row follows -5 yet expects 0, so each parse must start from 0; a
// kept value, as with 4096 below, comes from the same command line.
TEST(CommandLine, ZoneSizeScan) {
  struct {
    const char* value;
    int32_t stored;
  } cases[] = {{"262144", 262144}, {" +70", 70},  {"-5", -5},
               {"abc", 0},         {"12abc", 12}, {"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    Parsed p = Parse(With({"-t", "KRSB", "-m", c.value}));
    EXPECT_EQ(gBuilder.appZoneSize, c.stored) << c.value;
    EXPECT_EQ(p.output, "application zone set to " + std::to_string(c.stored) + " bytes\n");
  }
  // Without a number the previous value stays.
  Parse(With({"-t", "KRSB", "-m", "4096", "-m", "zz"}));
  EXPECT_EQ(gBuilder.appZoneSize, 4096);
}

TEST(CommandLine, TextsPointIntoArguments) {
  Parse(With({"-t", "KRSB", "-r", "extra.rsrc", "-vi", "app.vi"}));
  EXPECT_STREQ(gBuilder.rsrcFileText, "extra.rsrc");
  EXPECT_STREQ(gBuilder.viText, "app.vi");
  EXPECT_STREQ(gBuilder.codeDirText, ".");
}

}  // namespace
