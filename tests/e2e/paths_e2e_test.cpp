// Users' paths from end to end: relative names, the longest names, outputs that would be
// inputs, a failed run beside a previous output, and links. Each row lays out a scratch
// folder, runs one program in it and checks the status, the exact output and every file
// of the folder afterwards: the bytes of each, what each link names, and that nothing
// else appeared. (A NUL byte cannot reach a program through its arguments; the file
// manager's own tests send one to the host.)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/paramname.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

namespace fs = std::filesystem;
using codefixture::Image;
using codefixture::Map;
using codefixture::Stamped;
using rsrcfixture::R;
using testutil::ReadFile;
using testutil::WriteFile;

using testutil::Files;
using testutil::Snapshot;

// Relative and without a slash at either end, so it serves as the -d argument, as a folder below
// the scratch folder and as the start of a snapshot key.
const std::string kDeep = "build/with/a/fairly/deep/code/directory/for/demo";
const std::string kImage = Image(64, 1);
// With a four-character suffix such as .ksb this makes 251 + 4 = 255 characters, the longest file
// name common Linux file systems take; 252 would make 256.
const std::string kLong251(251, 'n');
const std::string kLong252(252, 'n');
// Used whole as a file name, with no suffix added, so it can have all 255 characters itself.
const std::string kLongVi(255, 'v');

// Builds the expected file from the same image that Inputs writes. The bytes are compared exactly,
// so the order counts: PLAT, then KRSB, then the extra resources in the order given.
std::string Output(const std::string& name, std::vector<rsrcfixture::Rsrc> more = {}) {
  std::vector<rsrcfixture::Rsrc> rs = {R("PLAT", 0, "i386", name.c_str()),
                                       R("KRSB", 0, Stamped(kImage, "KRSB", 1), name.c_str())};
  rs.insert(rs.end(), more.begin(), more.end());
  return rsrcfixture::Write(rs);
}
std::string Success(const std::string& name) {
  return "Korvane resource file, type 'KRSB', name '" + name + ".ksb', created properly.\n";
}
// Differs from what Output builds, so a kept file and a replaced one cannot be mistaken for each
// other.
const std::string kPrevious = rsrcfixture::Write({R("KRSB", 0, "an earlier build", "demo")});
const rsrcfixture::Rsrc kExtra = R("DATA", 7, "from the start folder", "x");
const std::string kExtraFile = rsrcfixture::Write({kExtra});
// Already holds a KRSB and a PLAT named demo, under other numbers than Output uses, and an
// unrelated STR resource, so a run meets older resources as well as one that is not its own.
const std::string kVi = rsrcfixture::Write(
    {R("KRSB", 128, "old code", "demo"), R("PLAT", 129, "i386", "demo"), R("STR ", 1, "keep")},
    "LVIN", "LBVW");

// The inputs of the code resource "name" in folder dir.
void Inputs(const fs::path& dir, const std::string& name = "demo") {
  // Creates missing parents and accepts a folder that already exists, so the scratch folder itself
  // can be passed.
  fs::create_directories(dir);
  WriteFile((dir / (name + ".tmp")).string(), kImage);
  WriteFile((dir / (name + ".map")).string(), Map({}));
}

// The vi as a run on a plain file in a folder of its own leaves it.
std::string ViAfterARun() {
  // Gets the expected bytes from a real run, not from a fixture. The rows call it only inside
  // their change functions, so it runs during a test, where EXPECT_EQ can report, and not while
  // kRows is being built.
  testutil::ScratchDir d;
  Inputs(d.path());
  WriteFile(d / "app.vi", kVi);
  auto r = testutil::Run(KT_CODEPACK,
                         {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", ".", "-vi", "app.vi"},
                         d.path().string());
  EXPECT_EQ(r.status, 0) << r.out;
  return ReadFile(d / "app.vi");
}

// The type KRSB is also written out in Output and Success; change them together.
std::vector<std::string> Codepack(const std::string& name, const std::string& dir,
                                  std::vector<std::string> more = {}) {
  std::vector<std::string> a = {"-c", name, "-t", "KRSB", "-v", "1", "-d", dir};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The test calls setup first, takes a snapshot, and lets change turn that snapshot into the
// expected one. An empty change therefore demands that the run leave the folder as it was.
struct Row {
  const char* label;
  std::function<void(const fs::path&)> setup;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::function<void(Files*)> change;  // what the run changes in the folder
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a row; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }

const std::string kCodepack = KT_CODEPACK;
const std::string kKsbdump = KT_KSBDUMP;

// Built during static initialization, with calls to Output, Success and Codepack. The constants
// they use must stay above this table, since a file's globals are initialized in the order of
// their definitions.
const Row kRows[] = {
    {"RelativeExtraFileMeansTheStartFolder",
     [](const fs::path& d) {
       Inputs(d / kDeep);
       WriteFile((d / "extra.rsrc").string(), kExtraFile);
       // Same name, type and number as the file in the start folder but other data, so the output
       // shows which of the two was read.
       WriteFile((d / kDeep / "extra.rsrc").string(), rsrcfixture::Write({R("DATA", 7, "decoy")}));
     },
     kCodepack, Codepack("demo", kDeep, {"-r", "extra.rsrc"}), 0, Success("demo"),
     [](Files* f) { (*f)[kDeep + "/demo.ksb"] = Output("demo", {kExtra}); }},
    {"RelativeExtraFileIsNotLookedForInTheCodeFolder",
     [](const fs::path& d) {
       Inputs(d / kDeep);
       // The start folder gets no extra.rsrc, so finding this one would turn the expected status 2
       // into a success.
       WriteFile((d / kDeep / "extra.rsrc").string(), kExtraFile);
     },
     kCodepack, Codepack("demo", kDeep, {"-r", "extra.rsrc"}), 2,
     "error 7 opening new code resource's resource file\n  (7: not found: extra.rsrc)\n"
     "error adding additional resources\n",
     [](Files*) {}},
    {"KsbdumpNamesMeanTheStartFolder",
     [](const fs::path& d) {
       fs::create_directories(d / kDeep);
       WriteFile((d / kDeep / "x.rsrc").string(), kExtraFile);
     },
     kKsbdump,
     {"--extract", "DATA:7", "out.bin", kDeep + "/x.rsrc"},
     0,
     "",
     [](Files* f) { (*f)["out.bin"] = "from the start folder"; }},
    {"ANameOf251CharactersGivesOutputsOf255", [](const fs::path& d) { Inputs(d, kLong251); },
     kCodepack, Codepack(kLong251, "."), 0, Success(kLong251),
     [](Files* f) { (*f)[kLong251 + ".ksb"] = Output(kLong251); }},
    {"AViOf255Characters",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / kLongVi).string(), kVi);
     },
     kCodepack, Codepack("demo", ".", {"-vi", kLongVi}), 0,
     "into vi " + kLongVi + "\n" + Success("demo"),
     [](Files* f) { (*f)[kLongVi] = ViAfterARun(); }},
    {"AnExtractOf255Characters",
     [](const fs::path& d) {
       WriteFile((d / "x.rsrc").string(), kExtraFile);
       // The target exists beforehand, so the row also covers replacing a file under a name of
       // full length.
       WriteFile((d / kLongVi).string(), "old");
     },
     kKsbdump,
     {"--extract", "DATA:7", kLongVi, "x.rsrc"},
     0,
     "",
     [](Files* f) { (*f)[kLongVi] = "from the start folder"; }},
    {"ANameOf252CharactersIsRefused", [](const fs::path& d) { Inputs(d); }, kCodepack,
     Codepack(kLong252, "."), 2,
     "codepack - the -c name is longer than 251 characters: <name>.tmp, <name>.map and "
     "<name>.ksb would not be whole, distinct file names\n",
     [](Files*) {}},
    {"TheOutputAsExtraFileIsRefused",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / "demo.ksb").string(), kPrevious);
     },
     kCodepack, Codepack("demo", ".", {"-r", "demo.ksb"}), 2,
     "codepack - the output demo.ksb is the same file as the -r file demo.ksb; nothing was "
     "written\n",
     [](Files*) {}},
    {"AnOutputLinkedToTheImageIsRefused",
     [](const fs::path& d) {
       Inputs(d);
       // A link's relative target is resolved from the link's own folder, so this reaches the
       // demo.tmp beside it. The two names differ, so comparing names alone would miss the match.
       fs::create_symlink("demo.tmp", d / "demo.ksb");
     },
     kCodepack, Codepack("demo", "."), 2,
     "codepack - the output demo.ksb is the same file as the code image demo.tmp; nothing "
     "was written\n",
     [](Files*) {}},
    {"AViThatIsTheExtraFileUnderAnotherNameIsRefused",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / "app.vi").string(), kVi);
       // Neither hard link points to the other, so resolving paths would not show that they are
       // one file; only the file's identity does.
       fs::create_hard_link(d / "app.vi", d / "extra.rsrc");
     },
     kCodepack, Codepack("demo", ".", {"-vi", "app.vi", "-r", "extra.rsrc"}), 2,
     "into vi app.vi\ncodepack - the output app.vi is the same file as the -r file extra.rsrc; "
     "nothing was written\n",
     [](Files*) {}},
    {"AFailedBuildKeepsThePreviousOutput",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / "demo.ksb").string(), kPrevious);
     },
     kCodepack, Codepack("demo", ".", {"-r", "missing.rsrc"}), 2,
     "error 7 opening new code resource's resource file\n  (7: not found: missing.rsrc)\n"
     "error adding additional resources\n",
     [](Files*) {}},
    {"ABuildReplacesThePreviousOutput",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / "demo.ksb").string(), kPrevious);
     },
     kCodepack, Codepack("demo", "."), 0, Success("demo"),
     [](Files* f) { (*f)["demo.ksb"] = Output("demo"); }},
    {"AnOutputThroughALinkStaysALink",
     [](const fs::path& d) {
       Inputs(d);
       fs::create_directories(d / "out");
       WriteFile((d / "out/real.ksb").string(), kPrevious);
       // The change names only out/real.ksb. The snapshot's entry for demo.ksb stays as it was, so
       // a run that put a plain file in place of the link fails the row.
       fs::create_symlink("out/real.ksb", d / "demo.ksb");
     },
     kCodepack, Codepack("demo", "."), 0, Success("demo"),
     [](Files* f) { (*f)["out/real.ksb"] = Output("demo"); }},
    {"AViThroughALinkStaysALink",
     [](const fs::path& d) {
       Inputs(d);
       fs::create_directories(d / "real");
       WriteFile((d / "real/app.vi").string(), kVi);
       fs::create_symlink("real/app.vi", d / "link.vi");
     },
     kCodepack, Codepack("demo", ".", {"-vi", "link.vi"}), 0, "into vi link.vi\n" + Success("demo"),
     [](Files* f) { (*f)["real/app.vi"] = ViAfterARun(); }},
    {"AHardLinkedOutputIsReplacedNotChangedThroughItsOtherName",
     [](const fs::path& d) {
       Inputs(d);
       WriteFile((d / "demo.ksb").string(), kPrevious);
       // Both names share one file, so writing in place would alter copy.ksb too. The change
       // leaves copy.ksb out, which demands that it keep the previous bytes.
       fs::create_hard_link(d / "demo.ksb", d / "copy.ksb");
     },
     kCodepack, Codepack("demo", "."), 0, Success("demo"),
     [](Files* f) { (*f)["demo.ksb"] = Output("demo"); }},
};

class PathsE2E : public testing::TestWithParam<Row> {};

TEST_P(PathsE2E, StatusLinesAndEveryFile) {
  const Row& row = GetParam();
  testutil::ScratchDir dir;
  row.setup(dir.path());
  // Must come after setup and before the run, or the expectation would miss the inputs or already
  // contain the run's effects.
  Files want = Snapshot(dir.path());
  row.change(&want);
  // Passes the bare file name as argv[0], so the build folder's path does not get into output that
  // quotes it.
  std::string argv0 = fs::path(row.program).filename().string();
  auto r = testutil::Run(row.program, row.args, dir.path().string(), argv0);
  // These checks are EXPECT, not ASSERT, so a wrong status still lets the output and the files be
  // compared.
  EXPECT_EQ(r.status, row.status) << r.out;
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(testutil::FilesDiffer(want, Snapshot(dir.path())), "");
}

// GoogleTest needs unique test names without spaces or punctuation, so keep each row's label
// distinct and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, PathsE2E, testing::ValuesIn(kRows), testutil::ByLabel());

}  // namespace
