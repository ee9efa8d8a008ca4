// Inputs a new user gives the tools, from end to end, each in a scratch folder of its own:
// subroutine names that must survive the round trip through the map, map addresses in
// capitals, zone sizes, and a directive file read from a pipe. Every row checks the exit
// status, everything printed, and the bytes of every file in the folder afterwards, so
// that a run that refuses changes nothing and a run that succeeds writes only its outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/paramname.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using codefixture::Image;
using codefixture::Map;
using codefixture::Stamped;
using codefixture::SubrList;
using codefixture::WithSlots;
using rsrcfixture::R;
using testutil::Files;
using testutil::Snapshot;

// "@DIR@" in a file's content or an argument stands for the folder as DOS text.
constexpr char kDirMark[] = "@DIR@";

std::string Fill(std::string s, const std::string& dos) {
  for (size_t at; (at = s.find(kDirMark)) != std::string::npos;) s.replace(at, 5, dos);
  return s;
}

enum class Tool { kLinkgen, kCodepack, kKsbdump, kLinkgenFromPipe };

struct Row {
  const char* label;
  Files before;
  Tool tool;
  std::vector<std::string> args;
  int status;
  std::string out;  // everything printed, exactly
  Files written;    // files the run writes or replaces; every other file stays as it was
  std::vector<std::string> removed = {};
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

// ---- Inputs ------------------------------------------------------------------------------

std::string Directives(const std::string& subrNames) {
  return "type = KRSB\r\nname = demo\r\ncodeDir = @DIR@\r\nwcDir = C:\\wc\r\n"
         "cinToolsDir = tools\r\nsubrNames = " +
         subrNames + "\r\n";
}

const std::string kLnk =
    "library tools\\krlib\r\nf tools\\krsbstrt.obj\r\nf demo.obj\r\nf demo.kob\r\n"
    "f C:\\wc\\lib386\\win\\clib3r(hugeval)\r\nf C:\\wc\\lib386\\win\\clib3r(seterrno)\r\n"
    "f C:\\wc\\lib386\\win\\clib3r(errno)\r\n";

std::string Glue(const std::vector<std::string>& names) {
  std::string g = "#pragma aux retPrag = 0xc3 parm []\r\nvoid retPrag(long);\r\n\r\n";
  for (const std::string& n : names) {
    g += "long gKRSB" + n + " = 'BSRK';\r\nvoid " + n + "(void);\r\nvoid " + n +
         "() {\r\n\tretPrag(gKRSB" + n + ");\r\n\t}\r\n\r\n";
  }
  return g;
}

const std::vector<std::string> kBuild = {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", "."};
const std::string kCreated =
    "Korvane resource file, type 'KRSB', name 'demo.ksb', created properly.\n";

std::vector<std::string> Build(std::vector<std::string> more) {
  std::vector<std::string> a = kBuild;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The .ksb codepack writes for the image and, when there are markers, the list.
std::string Ksb(const std::string& img, const codefixture::Markers& list = {}) {
  std::vector<rsrcfixture::Rsrc> r = {R("PLAT", 0, "i386", "demo"),
                                      R("KRSB", 0, Stamped(img, "KRSB", 1), "demo")};
  if (!list.empty()) r.push_back(R("KIsb", 0, SubrList("demo", list), "demo"));
  return rsrcfixture::Write(r);
}

// Two markers that an older linkgen let through: both names end at the underscore.
const codefixture::Markers kDoMarkers = {{0x40, "do_a"}, {0x44, "do_b"}};
const codefixture::Markers kDoRecords = {{0x40, "do"}, {0x44, "do"}};
const std::string kDoImage = WithSlots(Image(96, 1), kDoMarkers);

// A map that writes its addresses in capitals, and an image with the slot at 0x1F0.
const std::string kCapsMap =
    "Address        Symbol\r\n=======        ======\r\n000001F0       gKRSBalpha\r\n";
const std::string kCapsImage = WithSlots(Image(0x200, 1), {{0x1f0, "alpha"}});

// A build whose image takes more than the default zone holds.
const std::string kBigImage = Image(100 * 1024, 0);
const std::string kZoneHint =
    "memory error\ndemo.tmp needs an application zone of at least 172032 bytes: use -m "
    "172032\nerror building resource file\n";

// A .ksb as an older build could leave it: the list names "do" twice, its second slot is
// off by two bytes, the image carries an unknown code type, and there is no PLAT.
const std::string kBadKsb =
    rsrcfixture::Write({R("KRSB", 0, Stamped(kDoImage, "XKRS", 1), "demo"),
                        R("KIsb", 0, SubrList("demo", {{0x40, "do"}, {0x46, "do"}}), "demo")});
const std::string kGoodKsb = Ksb(WithSlots(Image(96, 1), {{0x40, "alpha"}, {0x44, "beta"}}),
                                 {{0x40, "alpha"}, {0x44, "beta"}});

const Row kRows[] = {
    // Subroutine names: linkgen refuses what codepack cannot read back whole, and removes
    // the outputs of an earlier run.
    {"LinkgenRefusesAnUnderscore",
     {{"demo.kd", Directives("do_a do_b")}, {"demo.lnk", "old"}, {"demo.glu", "old"}},
     Tool::kLinkgen,
     {"-f", "demo.kd"},
     1,
     "subroutine name 'do_a' on directive 'subrNames' must be letters and digits only\n"
     "an error occurred\n",
     {},
     {"demo.lnk", "demo.glu"}},
    {"LinkgenRefusesANameTwice",
     {{"demo.kd", Directives("alpha beta ALPHA")}},
     Tool::kLinkgen,
     {"-f", "demo.kd"},
     1,
     "subroutine name 'ALPHA' given twice on directive 'subrNames'\nan error occurred\n",
     {}},
    {"LinkgenTakesLettersAndDigits",
     {{"demo.kd", Directives("alpha beta2")}},
     Tool::kLinkgen,
     {"-f", "demo.kd"},
     0,
     "linkgen completed successfully\n",
     {{"demo.lnk", kLnk}, {"demo.glu", Glue({"alpha", "beta2"})}}},
    {"CodepackWarnsOfARepeatedName",
     {{"demo.tmp", kDoImage}, {"demo.map", Map(kDoMarkers)}},
     Tool::kCodepack,
     kBuild,
     0,
     "warning: subroutine name 'do' appears twice in map file\n" + kCreated,
     {{"demo.ksb", Ksb(kDoImage, kDoRecords)}}},
    {"CheckNamesEachSubroutineProblem",
     {{"demo.ksb", kBadKsb}},
     Tool::kKsbdump,
     {"--check", "demo.ksb"},
     2,
     "demo.ksb: 'KRSB' id 0 \"demo\": the code type 'XKRS' is not 'KRSB', 'CIN ' or 'DRVR'\n"
     "demo.ksb: 'KIsb' id 0 \"demo\": subroutines 1 and 2 share the name \"do\"\n"
     "demo.ksb: 'KIsb' id 0 \"demo\": subroutine \"do\" at 0x00000046: the slot holds "
     "\"SB\\90\\90\", not \"KRSB\"\n"
     "demo.ksb: 'KIsb' id 0 \"demo\": there is no PLAT named \"demo\"\n",
     {}},
    {"CheckPassesSlotsHoldingTheGlueValue",
     {{"demo.ksb", kGoodKsb}},
     Tool::kKsbdump,
     {"--check", "demo.ksb"},
     0,
     "demo.ksb: ok\n",
     {}},
    // Map addresses in capitals read as hexadecimal.
    {"CapitalHexAddress",
     {{"demo.tmp", kCapsImage}, {"demo.map", kCapsMap}},
     Tool::kCodepack,
     kBuild,
     0,
     kCreated,
     {{"demo.ksb", Ksb(kCapsImage, {{0x1f0, "alpha"}})}}},
    // Zone sizes: the default is too small for the image, and the size the run names works;
    // a size too small for the set-up is refused before anything is read.
    {"DefaultZoneTooSmallNamesTheSize",
     {{"demo.tmp", kBigImage}, {"demo.map", Map({})}},
     Tool::kCodepack,
     kBuild,
     2,
     kZoneHint,
     {}},
    {"NamedZoneSizeWorks",
     {{"demo.tmp", kBigImage}, {"demo.map", Map({})}},
     Tool::kCodepack,
     Build({"-m", "172032"}),
     0,
     "application zone set to 172032 bytes\n" + kCreated,
     {{"demo.ksb", Ksb(kBigImage)}}},
    {"ZoneTooSmallToSetUpIsRefused",
     {{"demo.tmp", Image(64, 0)}, {"demo.map", Map({})}},
     Tool::kCodepack,
     Build({"-m", "32768"}),
     2,
     "application zone set to 32768 bytes\n"
     "codepack - -m 32768 is too small: the application zone needs at least 53334 bytes\n",
     {}},
    // A directive file from a pipe is read to its end.
    {"DirectivesFromAPipe",
     {{"demo.kd", Directives("alpha")}},
     Tool::kLinkgenFromPipe,
     {"demo.kd"},
     0,
     "linkgen completed successfully\n",
     {{"demo.lnk", kLnk}, {"demo.glu", Glue({"alpha"})}}},
    {"DirectivesFromAPipeStillChecked",
     {{"demo.kd", Directives("do_a")}},
     Tool::kLinkgenFromPipe,
     {"demo.kd"},
     1,
     "subroutine name 'do_a' on directive 'subrNames' must be letters and digits only\n"
     "an error occurred\n",
     {}},
};

class Inputs : public testing::TestWithParam<Row> {};

TEST_P(Inputs, RunChangesOnlyItsOutputs) {
  const Row& row = GetParam();
  testutil::ScratchDir dir;
  std::string dos = "C:" + dir.path().string();
  for (char& c : dos) c = c == '/' ? '\\' : c;
  Files before;
  for (const auto& [name, bytes] : row.before) {
    before[name] = Fill(bytes, dos);
    testutil::WriteFile(dir / name, before[name]);
  }
  ASSERT_EQ(Snapshot(dir.path()), before);

  testutil::RunResult r;
  const std::string cwd = dir.path().string();
  switch (row.tool) {
    case Tool::kLinkgen:
      r = testutil::Run(KT_LINKGEN, row.args, cwd, "linkgen");
      break;
    case Tool::kCodepack:
      r = testutil::Run(KT_CODEPACK, row.args, cwd, "codepack");
      break;
    case Tool::kKsbdump:
      r = testutil::Run(KT_KSBDUMP, row.args, cwd, "ksbdump");
      break;
    case Tool::kLinkgenFromPipe:
      // A process substitution: linkgen opens /dev/fd/N, a pipe with no length.
      r = testutil::Run("/bin/bash",
                        {"-c", "exec \"$0\" -f <(cat \"$1\")", KT_LINKGEN, row.args[0]}, cwd);
      break;
  }
  EXPECT_EQ(r.status, row.status) << r.out;
  EXPECT_EQ(r.out, row.out);

  Files after = before;
  for (const std::string& name : row.removed) after.erase(name);
  for (const auto& [name, bytes] : row.written) after[name] = Fill(bytes, dos);
  EXPECT_EQ(testutil::FilesDiffer(after, Snapshot(dir.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Inputs, testing::ValuesIn(kRows), testutil::ByLabel());

}  // namespace
