// codepack from end to end: a code image and a map in a scratch folder, the .ksb or the
// vi it writes compared byte for byte with files laid out by the test's own writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using codefixture::Image;
using codefixture::Map;
using codefixture::Markers;
using codefixture::Stamped;
using rsrcfixture::R;
using rsrcfixture::Rsrc;
using testutil::ReadFile;
using testutil::WriteFile;

// Runs the real codepack program in a scratch folder and checks its exit status, its printed lines
// and the files it leaves behind. A test lays out demo.tmp and demo.map, adds a vi or extra
// resource files where it needs them, and then starts the program. Output is either compared whole
// with what rsrcfixture::Write lays out, or parsed with rsrcfixture::Read when single resources or
// their order matter. GoogleTest builds a new fixture object for each test, so dir_ starts empty
// and no test depends on files of another.
class CodepackBuild : public testing::Test {
 protected:
  testutil::ScratchDir dir_;
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The scratch folder is the working directory, so relative names such as "." or "extra.rsrc"
  // resolve there. The program puts argv[0] in front of its refusals, so it is fixed to "codepack"
  // to keep the expected lines independent of where the binary stands.
  testutil::RunResult Codepack(std::vector<std::string> args) {
    return testutil::Run(KT_CODEPACK, args, dir_.path().string(), "codepack");
  }
  // A complete command line that is accepted as it is; more goes after it, so a test names just
  // the options it is about.
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", "."};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The file names follow from "-c demo" in Args: the program looks for demo.tmp and demo.map in
  // the code directory.
  void Inputs(const std::string& image, const std::string& map) {
    WriteFile(Path("demo.tmp"), image);
    WriteFile(Path("demo.map"), map);
  }
  // Holds for runs with "-t KRSB" alone, since the line repeats the given type.
  const std::string kSuccess =
      "Korvane resource file, type 'KRSB', name 'demo.ksb', created properly.\n";
};

// With an empty map no KIsb resource is written. The comparison covers the whole file, so it also
// fixes the file type and creator in the header, the order of the two resources and the padding.
TEST_F(CodepackBuild, NoMarkersGivesPlatAndKrsbOnly) {
  std::string img = Image(64, 1);
  Inputs(img, Map({}));
  auto r = Codepack(Args());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(ReadFile(Path("demo.ksb")),
            rsrcfixture::Write(
                {R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Stamped(img, "KRSB", 1), "demo")}));
  // The inputs stay as they were.
  EXPECT_EQ(ReadFile(Path("demo.tmp")), img);
}

// The type given with -t reaches the stamped image and the success line, but the resource stays
// 'KRSB', and so does the file type that Write puts in the header by default. The markers add a
// third resource, KIsb 0.
TEST_F(CodepackBuild, MarkersGiveTheSubroutineList) {
  Markers markers = {{0x10, "ab"}, {0xa8, "alpha"}, {0x1234, "beta9"}};
  std::string img = Image(200, 0);
  Inputs(img, Map(markers));
  auto r = Codepack({"-c", "demo", "-t", "DRVR", "-v", "7", "-d", dir_.path().string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Korvane resource file, type 'DRVR', name 'demo.ksb', created properly.\n");
  EXPECT_EQ(ReadFile(Path("demo.ksb")),
            rsrcfixture::Write({R("PLAT", 0, "i386", "demo"),
                                R("KRSB", 0, Stamped(img, "DRVR", 7), "demo"),
                                R("KIsb", 0, codefixture::SubrList("demo", markers), "demo")}));
}

// One folder is named in three ways: as DOS text, where /tmp/x/sub/code becomes C:\tmp\x\sub\code,
// as an absolute host path, and relative to the working directory.
TEST_F(CodepackBuild, CodeDirectoryAsDosTextHostPathOrRelative) {
  std::string img = Image(48, 0);
  testutil::ScratchDir other;
  std::filesystem::create_directories(other.path() / "sub" / "code");
  std::string code = (other.path() / "sub" / "code").string();
  WriteFile(code + "/demo.tmp", img);
  WriteFile(code + "/demo.map", Map({}));
  std::string dos = "C:" + code;
  for (char& c : dos) c = c == '/' ? '\\' : c;
  for (const std::string& d : {dos, code, std::string("sub/code")}) {
    // Without this, the file from the previous spelling would satisfy the check for the next one.
    std::filesystem::remove(code + "/demo.ksb");
    // Started directly and not through the fixture's Codepack, because "sub/code" resolves only
    // when the working directory is the other scratch folder.
    auto r = testutil::Run(KT_CODEPACK, {"-c", "demo", "-t", "CIN", "-v", "2", "-d", d},
                           other.path().string(), "codepack");
    EXPECT_EQ(r.status, 0) << d << "\n" << r.out;
    EXPECT_TRUE(testutil::Exists(code + "/demo.ksb")) << d;
  }
}

// The limit is tested from both sides: 53333 is refused and 53334 builds. The size -5 begins with
// a dash but is still taken as the value of -m. In each case the size is echoed first, before it
// is judged.
TEST_F(CodepackBuild, ZoneSizes) {
  Inputs(Image(48, 0), Map({}));
  struct {
    const char* size;
    int status;
    std::string out;
  } cases[] = {
      {"-5", 2,
       "application zone set to -5 bytes\n"
       "codepack - cannot set up an application zone of -5 bytes\n"},
      // Too small for the zone's set-up: a refusal of the command line, not a fatal report.
      {"53333", 2,
       "application zone set to 53333 bytes\n"
       "codepack - -m 53333 is too small: the application zone needs at least 53334 "
       "bytes\n"},
      {"53334", 0, "application zone set to 53334 bytes\n" + kSuccess},
      {"262144", 0, "application zone set to 262144 bytes\n" + kSuccess},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Path("demo.ksb"));
    auto r = Codepack(Args({"-m", c.size}));
    EXPECT_EQ(r.status, c.status) << c.size;
    // Only the beginning is compared, so text that follows the expected lines does not fail the
    // case.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.size;
    // The output must exist exactly when the run succeeded, so a refused size leaves no demo.ksb.
    EXPECT_EQ(testutil::Exists(Path("demo.ksb")), c.status == 0) << c.size;
  }
}

// The old file is 5000 bytes, far longer than the new one. Read throws unless the map ends exactly
// at the end of the file, so a leftover tail of the old content would fail the test.
TEST_F(CodepackBuild, ExistingOutputIsReplaced) {
  Inputs(Image(40, 0), Map({}));
  WriteFile(Path("demo.ksb"), std::string(5000, 'x'));
  auto r = Codepack(Args());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(rsrcfixture::Read(ReadFile(Path("demo.ksb"))).size(), 2u);
}

// The map is opened before the image: with both missing, only the map is reported. Once the map is
// there, the same command line fails on demo.tmp instead. The messages give each path twice, as
// built from the typed "." and as full DOS text.
TEST_F(CodepackBuild, MissingInputsFailTheBuild) {
  std::string dosDir = "C:" + dir_.path().string();
  for (char& c : dosDir) c = c == '/' ? '\\' : c;
  auto r = Codepack(Args());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "FMOpen error 7 on map file\n  (7: not found: ./demo.map)\npath = " + dosDir +
                       "\\demo.map\ndemo.map must be in proper directory\n"
                       "error building resource file\n");
  WriteFile(Path("demo.map"), Map({}));
  r = Codepack(Args());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "FMOpen error 7\n  (7: not found: ./demo.tmp)\npath = " + dosDir +
                       "\\demo.tmp\nerror building resource file\n");
  EXPECT_FALSE(testutil::Exists(Path("demo.ksb")));
}

// The space needed depends on n: 40 bytes with n = 0 are accepted in ExistingOutputIsReplaced,
// while the same length with n = 1 is refused before any output is created.
TEST_F(CodepackBuild, ImageTooShortForItsHeaderIsRefused) {
  Inputs(Image(40, 1), Map({}));  // n = 1 needs 48 bytes
  auto r = Codepack(Args());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "code image demo.tmp cannot hold its header fields: n = 1, 40 bytes\n"
            "error building resource file\n");
  EXPECT_FALSE(testutil::Exists(Path("demo.ksb")));
}

TEST_F(CodepackBuild, ExtraResourcesAreCopiedAndCollisionsSkipped) {
  std::string img = Image(64, 0);
  Inputs(img, Map({}));
  // PLAT 0 collides with the PLAT 0 the program writes itself. The clash is reported and skipped,
  // the run still ends with status 0, and the data stays "i386" and not "m68k".
  std::vector<Rsrc> extra = {R("STR ", 5, "hello", "greeting"), R("PLAT", 0, "m68k", "x"),
                             R("STR ", 7, ""), R("DATA", -3, std::string(300, '\7'), nullptr, 8)};
  WriteFile(Path("extra.rsrc"), rsrcfixture::Write(extra, "rsrc", "KRNX"));
  auto r = Codepack(Args({"-r", "extra.rsrc"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "AddResource:  Duplicate ID=0.  Type 'PLAT'.\n"
            "didn't add resource type PLAT, id 0, 'x'\n" +
                kSuccess);
  std::vector<Rsrc> got = rsrcfixture::Read(ReadFile(Path("demo.ksb")));
  // Types stand in order of first addition; a resource added to a type already present
  // goes first in its list. The copy takes type, id, name and data, not the attributes.
  Rsrc data = extra[3];
  data.attrs = 0;
  // STR 7 stands before STR 5 because it was copied later and each addition goes to the front of
  // its type's list.
  std::vector<Rsrc> want = {R("PLAT", 0, "i386", "demo"),
                            R("KRSB", 0, Stamped(img, "KRSB", 1), "demo"), extra[2], extra[0],
                            data};
  EXPECT_EQ(got, want);
}

// With -vi the "into vi" line comes before the file is opened, so it appears even when opening
// fails. With -r a closing line about the additional resources follows the error. The file name in
// more[1] serves as the label of a failing case.
TEST_F(CodepackBuild, InputsThatAreNoResourceFiles) {
  Inputs(Image(48, 0), Map({}));
  WriteFile(Path("notes.txt"), "just some text, not a resource file\n");
  struct {
    std::vector<std::string> more;
    std::string out;
  } cases[] = {
      {{"-vi", "notes.txt"},
       "into vi notes.txt\nerror 13 opening new code resource's resource file\n"
       "  (13: not a resource file: notes.txt)\n"},
      {{"-vi", "missing.vi"},
       "into vi missing.vi\nerror 7 opening new code resource's resource file\n"
       "  (7: not found: missing.vi)\n"},
      {{"-r", "notes.txt"},
       "error 13 opening new code resource's resource file\n"
       "  (13: not a resource file: notes.txt)\nerror adding additional resources\n"},
      {{"-r", "missing.rsrc"},
       "error 7 opening new code resource's resource file\n"
       "  (7: not found: missing.rsrc)\nerror adding additional resources\n"},
  };
  for (const auto& c : cases) {
    auto r = Codepack(Args(c.more));
    EXPECT_EQ(r.status, 2) << c.more[1];
    EXPECT_EQ(r.out, c.out) << c.more[1];
  }
  // A file refused as a vi must not be altered by the attempt.
  EXPECT_EQ(ReadFile(Path("notes.txt")), "just some text, not a resource file\n");
}

TEST_F(CodepackBuild, EmptyExtraFileCopiesNothing) {
  Inputs(Image(64, 0), Map({}));
  // For an empty list Write returns just the 32-byte header with a map size of 0. The program has
  // to accept that as a resource file with nothing in it, leaving its own PLAT and KRSB as the two
  // resources.
  WriteFile(Path("empty.rsrc"), rsrcfixture::Write({}));
  auto r = Codepack(Args({"-r", "empty.rsrc"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(rsrcfixture::Read(ReadFile(Path("demo.ksb"))).size(), 2u);
}

// Each resource here matches in only one respect: KRSB 128 has another name, and the one named
// demo is a PLAT. The lookup needs type and name together, so the run fails and the vi keeps its
// exact bytes.
TEST_F(CodepackBuild, ViWithoutTheCodeResourceStaysUnchanged) {
  Inputs(Image(64, 0), Map({}));
  std::string vi = rsrcfixture::Write(
      {R("KRSB", 128, "old", "other"), R("PLAT", 1, "i386", "demo")}, "LVIN", "LBVW");
  WriteFile(Path("app.vi"), vi);
  auto r = Codepack(Args({"-vi", "app.vi"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "into vi app.vi\ncouldn't get resource named demo in vi app.vi\n");
  EXPECT_EQ(ReadFile(Path("app.vi")), vi);
  EXPECT_FALSE(testutil::Exists(Path("demo.ksb")));
}

TEST_F(CodepackBuild, ViKeepsTheOldIdsAndEverythingElse) {
  Markers markers = {{0x40, "go"}};
  std::string img = Image(96, 2);
  Inputs(img, Map(markers));
  std::vector<Rsrc> old = {R("STR#", 1, "\0\1\2hi", "list"), R("KRSB", 128, "old code", "demo"),
                           R("KRSB", 5, "another", "other"), R("PLAT", 129, "i386", "demo")};
  WriteFile(Path("app.vi"), rsrcfixture::Write(old, "LVIN", "LBVW"));
  auto r = Codepack(Args({"-vi", "app.vi"}));
  EXPECT_EQ(r.status, 0) << r.out;
  // The success line names demo.ksb even when the result goes into the vi; the last check confirms
  // that no such file is created.
  EXPECT_EQ(r.out, "into vi app.vi\n" + kSuccess);
  std::vector<Rsrc> got = rsrcfixture::Read(ReadFile(Path("app.vi")));
  // Returns a pointer into got, or null when nothing matches, so got must not change while a
  // result is in use.
  auto find = [&](const std::string& type, const std::string& name) -> const Rsrc* {
    for (const Rsrc& x : got) {
      if (x.type == type && x.name == name) return &x;
    }
    return nullptr;
  };
  // Four old resources plus the new KIsb make five: PLAT and KRSB named demo are replaced under
  // their ids 129 and 128, while KIsb had no predecessor and gets id 0.
  ASSERT_EQ(got.size(), 5u);
  ASSERT_TRUE(find("PLAT", "demo") && find("KRSB", "demo") && find("KIsb", "demo"));
  EXPECT_EQ(find("PLAT", "demo")->id, 129);
  EXPECT_EQ(find("KRSB", "demo")->id, 128);
  EXPECT_EQ(find("KRSB", "demo")->data, Stamped(img, "KRSB", 1));
  EXPECT_EQ(find("KIsb", "demo")->id, 0);
  EXPECT_EQ(find("KIsb", "demo")->data, codefixture::SubrList("demo", markers));
  EXPECT_EQ(*find("STR#", "list"), old[0]);
  EXPECT_EQ(*find("KRSB", "other"), old[2]);
  EXPECT_FALSE(testutil::Exists(Path("demo.ksb")));
}

TEST_F(CodepackBuild, MemoryBailoutsCopyEveryResourceOnce) {
  // 24 resources of 9 KB cannot all stay in the default zone of 128 KB, so the copy only
  // gets through by writing the output and starting again where it ran out.
  Inputs(Image(64, 0), Map({}));
  std::vector<Rsrc> extra;
  for (int i = 0; i < 24; ++i) {
    // Sizes run from 9000 to 9023 and fill letters from 'a' to 'x', together 216276 bytes against
    // a zone of 131072. As no two are alike, a resource that is lost, doubled or mixed up after a
    // restart shows.
    extra.push_back(R("BLOB", 100 + i, std::string(9000 + i, static_cast<char>('a' + i))));
  }
  WriteFile(Path("big.rsrc"), rsrcfixture::Write(extra));
  auto r = Codepack(Args({"-r", "big.rsrc"}));
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<Rsrc> got = rsrcfixture::Read(ReadFile(Path("demo.ksb")));
  // PLAT and KRSB come first, so the copies start at index 2, where BLOB 123 is expected.
  ASSERT_EQ(got.size(), 2u + extra.size());
  // Each copy goes first in the list of its type, so the list ends up reversed.
  for (size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(got[2 + i], extra[extra.size() - 1 - i]);
}

// A single resource of 200000 bytes exceeds the whole 131072-byte zone, so emptying the zone
// cannot help. The program must give up with an error and not restart forever.
TEST_F(CodepackBuild, BailoutThatGainsNothingStops) {
  Inputs(Image(64, 0), Map({}));
  WriteFile(Path("huge.rsrc"), rsrcfixture::Write({R("BLOB", 1, std::string(200000, 'z'))}));
  auto r = Codepack(Args({"-r", "huge.rsrc"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("even after a bailout"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kSuccess), std::string::npos);
}

// Names in the folder other than the given ones (leftover temporary files).
std::vector<std::string> Others(const testutil::ScratchDir& dir, std::vector<std::string> known) {
  // Looks at the top level of the folder only. The order of directory entries is unspecified, so a
  // result is best compared with an empty list, as the callers do.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (std::find(known.begin(), known.end(), n) == known.end()) left.push_back(n);
  }
  return left;
}

TEST_F(CodepackBuild, ViWithBailoutsChangesOnlyWhenTheRunSucceeds) {
  Inputs(Image(64, 0), Map({}));
  std::vector<Rsrc> old = {R("KRSB", 128, "old code", "demo"), R("PLAT", 129, "i386", "demo")};
  std::string vi = rsrcfixture::Write(old, "LVIN", "LBVW");
  WriteFile(Path("app.vi"), vi);
  // Set after writing, since WriteFile does not choose a mode. 0640 differs from the 0644 a new
  // file gets under the common umask 022, so a vi replaced without carrying over its mode would be
  // noticed.
  std::filesystem::permissions(Path("app.vi"), std::filesystem::perms(0640));
  std::vector<Rsrc> extra;
  for (int i = 0; i < 24; ++i) extra.push_back(R("BLOB", i, std::string(9000, 'b')));
  WriteFile(Path("big.rsrc"), rsrcfixture::Write(extra));
  WriteFile(Path("huge.rsrc"), rsrcfixture::Write({R("BLOB", 1, std::string(200000, 'z'))}));
  // demo.ksb is left out on purpose of this check: if a run into the vi created it, Others would
  // report it too.
  const std::vector<std::string> known = {"demo.tmp", "demo.map", "app.vi", "big.rsrc",
                                          "huge.rsrc"};

  // The copy cannot finish: the vi stays as it was, and no working file is left.
  auto r = Codepack(Args({"-vi", "app.vi", "-r", "huge.rsrc"}));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(ReadFile(Path("app.vi")), vi);
  EXPECT_EQ(Others(dir_, known), std::vector<std::string>{});

  // With bailouts that succeed, the vi receives everything and keeps its permission bits.
  r = Codepack(Args({"-vi", "app.vi", "-r", "big.rsrc"}));
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<Rsrc> got = rsrcfixture::Read(ReadFile(Path("app.vi")));
  // The old KRSB and PLAT are replaced in place and the empty map adds no KIsb, so 2 + 24 = 26
  // resources remain.
  EXPECT_EQ(got.size(), 2u + extra.size());
  EXPECT_EQ(std::filesystem::status(Path("app.vi")).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(Others(dir_, known), std::vector<std::string>{});
}

}  // namespace
