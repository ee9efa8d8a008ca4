// The codepack command line as the user meets it: every refusal prints its exact lines
// and ends with status 2.
#include <gtest/gtest.h>

#include "common/paramname.h"
#include "common/testutil.h"

namespace {

// Runs codepack once per row of a table and compares its whole output with the row's text, so a
// changed blank or line end fails. Rows flow from kCases through the parameterized fixture into
// one test body, which fills in the scratch folder's name where a row asks for it. kCases is built
// from kUsage and kNoMap when the program starts, so both strings must stay defined above it.
const std::string kUsage =
    "# Usage - codepack -c <name> -t <type> -d <code's directory> \n"
    " -r <resource file> -v <version> -vi <vi for KRSB replacement>\n";

struct CmdCase {
  const char* label;
  std::vector<std::string> args;
  // May hold the marker @DIR@, which the test replaces with the run's code directory.
  std::string expected;
};

// GoogleTest finds this overload by argument type and shows the label in failure reports instead
// of the raw bytes of the struct.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.label; }

class CodepackCmdline : public testing::TestWithParam<CmdCase> {};

TEST_P(CodepackCmdline, PrintsExactLinesAndEndsWithTwo) {
  const CmdCase& c = GetParam();
  testutil::ScratchDir dir;
  // The last argument is the program name that the refusals print in front of their text.
  testutil::RunResult r = testutil::Run(KT_CODEPACK, c.args, dir.path().string(), "codepack");
  // Checked apart from the status, so that a crash is not taken for a refusal.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  // The code directory of the accepted lines is the scratch folder, named in DOS text.
  std::string dosDir = "C:" + dir.path().string();
  // A scratch folder /tmp/x becomes C:\tmp\x.
  for (char& ch : dosDir) ch = ch == '/' ? '\\' : ch;
  std::string expected = c.expected;
  // Only the first marker is replaced, and 5 is its length; a row without one is compared as it
  // stands.
  if (size_t at = expected.find("@DIR@"); at != std::string::npos) {
    expected.replace(at, 5, dosDir);
  }
  EXPECT_EQ(r.out, expected);
}

// An accepted command line runs the build, which finds no map in the empty folder.
const std::string kNoMap =
    "FMOpen error 7 on map file\n"
    "  (7: not found: ./demo.map)\n"
    "path = @DIR@\\demo.map\n"
    "demo.map must be in proper directory\n"
    "error building resource file\n";

// Some rows lack several options, which pins the order of the checks: ZoneSizeSigned has no name,
// version or directory, yet the name is reported. A version is refused by length alone, so "x"
// passes and "12" does not. Zone sizes are read up to the first character that is no digit: "
// -12x" gives -12 and "abc" gives 0.
const CmdCase kCases[] = {
    {"NoArguments", {}, "codepack - not enough arguments\n" + kUsage},
    {"NonOption", {"demo"}, "codepack - need an option (dash-character) for arg 1\n" + kUsage},
    {"NonOptionThirdArg",
     {"-c", "demo", "KRSB"},
     "codepack - need an option (dash-character) for arg 3\n" + kUsage},
    {"UnknownX", {"-x", "1"}, "codepack - \"-x\" is not an option.\n" + kUsage},
    {"UnknownTT", {"-tt", "KRSB"}, "codepack - \"-tt\" is not an option.\n" + kUsage},
    {"UnknownVix", {"-vix", "a.vi"}, "codepack - \"-vix\" is not an option.\n" + kUsage},
    {"UnknownVx", {"-vx", "a.vi"}, "codepack - \"-vx\" is not an option.\n" + kUsage},
    {"VersionTwoChars", {"-t", "KRSB", "-v", "12"}, "version must be one digit\n"},
    {"VersionEmpty", {"-v", ""}, "version must be one digit\n"},
    {"LowerCaseType",
     {"-t", "krsb", "-c", "demo", "-v", "1", "-d", "."},
     "codepack - has an unrecognized type 'krsb'\n" + kUsage},
    {"NoType",
     {"-c", "demo", "-v", "1", "-d", "."},
     "codepack - has an unrecognized type '    '\n" + kUsage},
    {"NoName",
     {"-t", "KRSB", "-v", "1", "-d", "."},
     "codepack - needs a -c [control name] option\n" + kUsage},
    {"NoVersion",
     {"-t", "KRSB", "-c", "demo", "-d", "."},
     "codepack - needs a -v [version number] option (1 or 2)\n" + kUsage},
    {"NoCodeDir",
     {"-t", "KRSB", "-c", "demo", "-v", "1"},
     "codepack - needs an -l [korvane directory] option\n" + kUsage},
    {"ZoneNotANumber",
     {"-m", "abc", "-t", "KRSB", "-c", "demo", "-v", "1"},
     "application zone set to 0 bytes\ncodepack - needs an -l [korvane directory] option\n" +
         kUsage},
    {"ZoneSizeSigned",
     {"-m", "  -12x", "-t", "KRSB"},
     "application zone set to -12 bytes\ncodepack - needs a -c [control name] option\n" + kUsage},
    {"OptionWithoutValue", {"-t", "KRSB", "-c"}, "codepack - \"-c\" needs a value\n" + kUsage},
    {"UpperCaseOptionsAccepted",
     {"-T", "KRSB", "-C", "demo", "-V", "1", "-D", ".", "-VI", "x.vi"},
     "into vi x.vi\n" + kNoMap},
    {"MixedCaseViAccepted",
     {"-t", "'DRVR'", "-c", "demo", "-v", "x", "-d", ".", "-Vi", "x.vi"},
     "into vi x.vi\n" + kNoMap},
    {"CinWithoutBlankAccepted", {"-t", "CIN", "-c", "demo", "-v", "9", "-d", "."}, kNoMap},
};

// The labels serve as test names, so a new row needs a unique one made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, CodepackCmdline, testing::ValuesIn(kCases), testutil::ByLabel());

}  // namespace
