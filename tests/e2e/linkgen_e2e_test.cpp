// linkgen as the user runs it: directive files made here in a scratch folder, the real
// program, and the whole .lnk and .glu compared byte for byte; every refusal with its
// exact lines, status 1 and no output left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "common/paramname.h"
#include "common/testutil.h"

namespace {

// The scratch folder as DOS text, the way a user of this host writes codeDir.
std::string DosDir(const testutil::ScratchDir& dir, char drive = 'C') {
  // A host path such as /tmp/ab becomes C:\tmp\ab: the drive letter goes in front of the absolute
  // path, then each slash is turned. The path must be absolute, or the result would be no full DOS
  // name.
  std::string dos = std::string(1, drive) + ":" + dir.path().string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// Replaces every "@DIR@" with the scratch folder's DOS text and "@dir@" with the same
// on drive letter c.
std::string Fill(std::string text, const testutil::ScratchDir& dir) {
  // Both marks are five characters long, which is why the replace below can use a fixed count of
  // 5. A mark of another length would need its own count. The text is taken by value, so the
  // tables' strings keep their marks for the next run.
  for (auto [mark, drive] : {std::pair{"@DIR@", 'C'}, std::pair{"@dir@", 'c'}}) {
    // The search starts again from the front after each replacement. It ends because the inserted
    // path holds no mark; a scratch path that contained one would keep this loop going forever.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, 5, DosDir(dir, drive));
    }
  }
  return text;
}

// The line end follows every line, the last one too: {"a", "b"} with "\r\n" gives "a\r\nb\r\n". An
// empty list gives an empty text.
std::string JoinLines(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// A path that cannot be examined gives -1, which no real mode equals, so a comparison with 0600
// fails instead of passing by accident. The mask drops the file type and keeps the nine permission
// bits.
int ModeOf(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? static_cast<int>(sb.st_mode & 0777) : -1;
}

// These strings, and kGood below, must stay above the tables that join them. Objects like these in
// one source file are initialized in order of definition, so a table placed earlier would read
// strings not yet constructed.
const std::string kUsage = "# Usage - linkgen -f <make file, full pathname>\n";
const std::string kOk = "linkgen completed successfully\n";
// Last line of each refusal in kFailCases. The refusals in kArgCases end differently: with the
// usage line, or with the DOS error and its explanation.
const std::string kFailed = "an error occurred\n";

// ---- Runs that write their outputs -----------------------------------------------------

struct OutCase {
  // Becomes part of the googletest name, so it may hold letters, digits and underscores only, and
  // must differ from the other labels in its table.
  const char* label;
  std::vector<std::string> directives;  // lines, joined with the line end under test
  std::string lnk;                      // whole expected bytes
  std::string glu;                      // whole expected bytes; empty: no glue file
};

// The expected outputs end their lines with CR LF even when the directive file under test uses a
// bare LF.
const char kHead[] = "#pragma aux retPrag = 0xc3 parm []\r\nvoid retPrag(long);\r\n\r\n";

// Builds the expected glue file: the common head, then one block per name in the order given. For
// "alpha" the block defines gKRSBalpha and a function alpha that passes it to retPrag. The prefix
// gKRSB and the constant do not depend on the type directive: the DRVR case expects them too.
std::string Glue(std::initializer_list<const char*> names) {
  std::string out = kHead;
  for (std::string n : names) {
    out += "long gKRSB" + n + " = 'BSRK';\r\nvoid " + n + "(void);\r\nvoid " + n +
           "() {\r\n\tretPrag(gKRSB" + n + ");\r\n\t}\r\n\r\n";
  }
  return out;
}

// Holds for cases whose wcDir is c:\wc. A case with another wcDir, such as RelativeCinToolsDir,
// has to spell out its own three lines.
const char kClibWc[] =
    "f c:\\wc\\lib386\\win\\clib3r(hugeval)\r\n"
    "f c:\\wc\\lib386\\win\\clib3r(seterrno)\r\n"
    "f c:\\wc\\lib386\\win\\clib3r(errno)\r\n";

// The link file's order is fixed, whatever the order of the directives: library, krsbstrt.obj,
// cinmain.obj for type CIN only, the resource's own .obj, its .kob when subrNames is given, the
// three C library lines, then the objFiles entries. A new case has to follow this order and, if it
// has subrNames, fill in the glue text as well.
const OutCase kOutCases[] = {
    {"CinWithoutSubroutines",
     {"type = CIN", "name = demo", "codeDir = @DIR@", "wcDir = c:\\wc",
      "cinToolsDir = c:\\hosttools"},
     std::string("library c:\\hosttools\\krlib\r\n"
                 "f c:\\hosttools\\krsbstrt.obj\r\n"
                 "f c:\\hosttools\\cinmain.obj\r\n"
                 "f demo.obj\r\n") +
         kClibWc,
     ""},
    {"KrsbAlphaBeta",
     {"type = KRSB", "name = demo", "codeDir = @DIR@", "wcDir = c:\\wc",
      "cinToolsDir = c:\\hosttools", "subrNames = alpha beta"},
     std::string("library c:\\hosttools\\krlib\r\n"
                 "f c:\\hosttools\\krsbstrt.obj\r\n"
                 "f demo.obj\r\n"
                 "f demo.kob\r\n") +
         kClibWc,
     Glue({"alpha", "beta"})},
    {"ObjFiles",
     {"type = CIN", "name = demo", "codeDir = @DIR@", "wcDir = c:\\wc",
      "cinToolsDir = c:\\hosttools", "objFiles = x.obj y.lib"},
     std::string("library c:\\hosttools\\krlib\r\n"
                 "f c:\\hosttools\\krsbstrt.obj\r\n"
                 "f c:\\hosttools\\cinmain.obj\r\n"
                 "f demo.obj\r\n") +
         kClibWc + "f x.obj\r\nf y.lib\r\n",
     ""},
    {"TabsBetweenEntries",
     {"type\t=\tDRVR", "name\t= Drv_1", "codeDir =\t@dir@\t", "wcDir = c:\\wc",
      "cinToolsDir = c:\\hosttools", "subrNames =\tOpen\t\tClose  Ctl",
      "objFiles = a.obj\t..\\b.lib"},
     std::string("library c:\\hosttools\\krlib\r\n"
                 "f c:\\hosttools\\krsbstrt.obj\r\n"
                 "f Drv_1.obj\r\n"
                 "f Drv_1.kob\r\n") +
         kClibWc + "f a.obj\r\nf ..\\b.lib\r\n",
     Glue({"Open", "Close", "Ctl"})},
    {"RelativeCinToolsDir",
     {"type = KRSB", "name = demo", "codeDir = @DIR@", "wcDir = D:\\WATCOM", "cinToolsDir = tools"},
     "library tools\\krlib\r\n"
     "f tools\\krsbstrt.obj\r\n"
     "f demo.obj\r\n"
     "f D:\\WATCOM\\lib386\\win\\clib3r(hugeval)\r\n"
     "f D:\\WATCOM\\lib386\\win\\clib3r(seterrno)\r\n"
     "f D:\\WATCOM\\lib386\\win\\clib3r(errno)\r\n",
     ""},
    // Any order, comment lines, and a commented-out optional directive: absent.
    {"OrderAndComments",
     {"# demo code resource", "#subrNames = a b", "  cinToolsDir = c:\\hosttools", "wcDir = c:\\wc",
      "codeDir = @DIR@", "name = demo", "type = KRSB", "", "objFiles = z.obj"},
     std::string("library c:\\hosttools\\krlib\r\n"
                 "f c:\\hosttools\\krsbstrt.obj\r\n"
                 "f demo.obj\r\n") +
         kClibWc + "f z.obj\r\n",
     ""},
};

// Each parameter pairs a case with a line end, so the six cases make twelve tests.
class LinkgenOutputs : public testing::TestWithParam<std::tuple<OutCase, const char*>> {};

TEST_P(LinkgenOutputs, WritesExactBytes) {
  const auto& [c, lineEnd] = GetParam();
  testutil::ScratchDir dir;
  // The directive file is called demo.kd even when the name directive says Drv_1, which shows that
  // the outputs take their name from the directive and not from the file.
  testutil::WriteFile(dir / "demo.kd", Fill(JoinLines(c.directives, lineEnd), dir));
  // The mask is inherited by the program started below. With 022 a file created with the usual
  // 0666 would come out as 0644, so finding 0600 shows that linkgen itself asks for the tighter
  // mode. The mask stays set for later tests in this process.
  umask(022);
  testutil::RunResult r = testutil::Run(KT_LINKGEN, {"-f", "demo.kd"}, dir.path().string());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kOk);
  // Looks at the second directive only, so a case that uses Drv_1 must keep its name line there.
  // Any other name than these two would need a change here.
  std::string name = c.directives[1].find("Drv_1") != std::string::npos ? "Drv_1" : "demo";
  ASSERT_TRUE(testutil::Exists(dir / (name + ".lnk")));
  EXPECT_EQ(testutil::ReadFile(dir / (name + ".lnk")), c.lnk);
  EXPECT_EQ(ModeOf(dir / (name + ".lnk")), 0600);
  // An empty expected text means that no glue file may exist at all; an empty file would fail.
  if (c.glu.empty()) {
    EXPECT_FALSE(testutil::Exists(dir / (name + ".glu")));
  } else {
    ASSERT_TRUE(testutil::Exists(dir / (name + ".glu")));
    EXPECT_EQ(testutil::ReadFile(dir / (name + ".glu")), c.glu);
    EXPECT_EQ(ModeOf(dir / (name + ".glu")), 0600);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LinkgenOutputs,
                         testing::Combine(testing::ValuesIn(kOutCases),
                                          testing::Values("\r\n", "\n")),
                         [](const auto& info) {
                           // Without the suffix both line ends of a case would give the same test
                           // name, and googletest does not accept duplicates. The first character
                           // is enough to tell "\r\n" from "\n".
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param)[0] == '\r' ? "_CrLf" : "_Lf");
                         });

// ---- Refusals ---------------------------------------------------------------------------

struct FailCase {
  const char* label;
  std::string directives;     // the whole file, "@DIR@" filled in
  std::string out;            // every line printed, "@DIR@" filled in
  bool staleOutputs = false;  // outputs of an earlier run exist and must go too
};

// googletest finds this function through the argument's namespace, so it must stay beside the
// struct. Without it a failing parameter would be shown as a dump of the object's bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

const std::string kGood = "name = demo\r\ncodeDir = @DIR@\r\nwcDir = c:\\wc\r\ncinToolsDir = t\r\n";

// Directives are refused in a fixed order, so a case can stop short: NameTooLong has no codeDir,
// yet only the name is reported. DOS base names have at most eight characters, which toolongname
// (11) and cdefghijk (9) exceed. Cases with stale outputs all have a valid name and codeDir, so
// the places of the outputs are known before the refusal.
const FailCase kFailCases[] = {
    {"Empty", "", "'type' directive not found in demo.kd\n" + kFailed},
    {"CommentedThenActive", kGood + "#type = CIN\r\ntype = KRSB\r\n",
     "demo.kd:6: warning: directive 'type' is ignored: line 5 comments it out, so it counts "
     "as absent\n'type' directive not found in demo.kd\n" +
         kFailed},
    {"CommentedFirstLine", "#type = CIN\r\n" + kGood + "type = KRSB\r\n",
     "demo.kd:6: warning: directive 'type' is ignored: line 1 comments it out, so it counts "
     "as absent\n'type' directive not found in demo.kd\n" +
         kFailed},
    {"CharBeforeName", "xtype = CIN\r\n" + kGood,
     "demo.kd:1: warning: unknown directive 'xtype' is ignored; the nearest known one is "
     "'type'\nreverse scan found a x\n" +
         kFailed},
    {"NameInsideEarlierValue", "objFiles = name\r\ntype = CIN\r\n" + kGood,
     "reverse scan found a =\n" + kFailed},
    {"LowerCaseType", "type = cin\r\n" + kGood,
     "directive 'type' must be 'CIN', 'KRSB', or 'DRVR'\n" + kFailed},
    {"NameTooLong", "type = CIN\nname = toolongname\n",
     "improper DOS filename on directive 'name'\n" + kFailed},
    {"NoName", "type = CIN\r\n", "'name' directive not found in demo.kd\n" + kFailed},
    {"CodeDirBackslash", "type = CIN\r\nname = demo\r\ncodeDir = c:\\src\\\r\n",
     "directive 'codeDir' cannot end with a backslash\n" + kFailed},
    {"CodeDirNotFull", "type = CIN\r\nname = demo\r\ncodeDir = src\r\n",
     "not a full filename on directive 'codeDir'\n" + kFailed},
    {"CodeDir5000", "type = CIN\r\nname = demo\r\ncodeDir = C:\\" + std::string(5000, 'x'),
     "string exceeded maximum length\ncodeDir directive too long\n" + kFailed},
    {"WcDirMissingLf", "type = CIN\nname = demo\ncodeDir = @DIR@\n",
     "'wcDir' directive not found in demo.kd\n" + kFailed, true},
    {"WcDirTwoEntries", "type = CIN\r\nname = demo\r\ncodeDir = @DIR@\r\nwcDir = c:\\a c:\\b\r\n",
     "only one entry allowed on directive 'wcDir'\n" + kFailed, true},
    {"CodeDirMissingFolder",
     "type = CIN\r\nname = demo\r\ncodeDir = @DIR@\\nope\r\n"
     "wcDir = c:\\wc\r\ncinToolsDir = t\r\n",
     "error 2 creating @DIR@\\nope\\demo.lnk\n"
     "  (2: no such file or directory: @DIR@\\nope\\demo.lnk)\n" +
         kFailed},
    {"BadSubrNameAfterGlueCreated", "type = KRSB\r\n" + kGood + "subrNames = ab cdefghijk\r\n",
     "improper DOS filename on directive 'subrNames'\n" + kFailed, true},
    {"LongObjEntryAfterLinkFile",
     "type = KRSB\n" + kGood + "subrNames = a\nobjFiles = a.obj " + std::string(5000, 'o'),
     "string exceeded maximum length\nobjFiles directive too long\n" + kFailed, true},
    {"ObjFilesSlash", "type = KRSB\n" + kGood + "objFiles = lib/x.lib\n",
     "unexpected symbol '/' for directive 'objFiles'\n" + kFailed},
    {"NoEquals", "type CIN\r\n", "no '=' found after directive 'type'\n" + kFailed},
    {"NoValue", "type =\r\n", "no info after directive type\n" + kFailed},
};

class LinkgenRefusals : public testing::TestWithParam<FailCase> {};

TEST_P(LinkgenRefusals, PrintsLinesAndLeavesNoOutput) {
  const FailCase& c = GetParam();
  testutil::ScratchDir dir;
  testutil::WriteFile(dir / "demo.kd", Fill(c.directives, dir));
  // Planted under the names the outputs would have, so the final checks prove removal here, and in
  // the other cases that nothing was left.
  if (c.staleOutputs) {
    testutil::WriteFile(dir / "demo.lnk", "stale");
    testutil::WriteFile(dir / "demo.glu", "stale");
  }
  // Runs inside the scratch folder with a bare file name, because the expected messages quote the
  // name just as it was given.
  testutil::RunResult r = testutil::Run(KT_LINKGEN, {"-f", "demo.kd"}, dir.path().string());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Fill(c.out, dir));
  EXPECT_FALSE(testutil::Exists(dir / "demo.lnk"));
  EXPECT_FALSE(testutil::Exists(dir / "demo.glu"));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkgenRefusals, testing::ValuesIn(kFailCases),
                         testutil::ByLabel());

// ---- The command line and the directive file's name --------------------------------------

struct ArgCase {
  const char* label;
  std::vector<std::string> args;  // "@DIR@" filled in
  // Also decides whether demo.lnk must exist after the run.
  int status;
  std::string out;
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.label; }

// The number in parentheses counts the arguments after the program's name. Scratch paths resolve
// under drive C, so the same name on drive D is reported as not found.
const ArgCase kArgCases[] = {
    {"NoArguments", {}, 1, "wrong number of arguments to linkgen (0)\n" + kUsage},
    {"OptionAlone", {"-f"}, 1, "wrong number of arguments to linkgen (1)\n" + kUsage},
    {"ThreeArguments",
     {"-f", "demo.kd", "x"},
     1,
     "wrong number of arguments to linkgen (3)\n" + kUsage},
    {"NoDash",
     {"f", "demo.kd"},
     1,
     "### linkgen - need a option (dash-character) for arg 1\n" + kUsage},
    {"UnknownOption", {"-x", "demo.kd"}, 1, "### linkgen - \"-x\" is not an option.\n" + kUsage},
    {"UpperCaseOption", {"-F", "demo.kd"}, 0, kOk},
    {"AbsoluteHostPath", {"-f", "@HOST@/demo.kd"}, 0, kOk},
    {"DosFormName", {"-f", "@DIR@\\demo.kd"}, 0, kOk},
    {"MissingFile",
     {"-f", "nofile.kd"},
     1,
     "DOS error 2 opening nofile.kd\n  (2: no such file or directory: nofile.kd)\n"},
    {"OtherDrive",
     {"-f", "D:\\demo.kd"},
     1,
     "DOS error 2 opening D:\\demo.kd\n  (2: no such file or directory: D:\\demo.kd)\n"},
    {"Folder", {"-f", "."}, 1, "DOS error 15 reading .\n  (15: is a directory: .)\n"},
};

class LinkgenArgs : public testing::TestWithParam<ArgCase> {};

TEST_P(LinkgenArgs, ExactLinesAndStatus) {
  const ArgCase& c = GetParam();
  testutil::ScratchDir dir;
  // The directive file is valid in every case, so the arguments alone decide the outcome.
  testutil::WriteFile(dir / "demo.kd", Fill("type = CIN\n" + kGood, dir));
  std::vector<std::string> args;
  for (std::string a : c.args) {
    // Only a leading mark is replaced, by the path with its forward slashes; Fill then handles the
    // DOS form.
    if (a.rfind("@HOST@", 0) == 0) a.replace(0, 6, dir.path().string());
    args.push_back(Fill(a, dir));
  }
  testutil::RunResult r = testutil::Run(KT_LINKGEN, args, dir.path().string(), "linkgen");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  // Compares two truths: the link file exists exactly when the expected status is 0.
  EXPECT_EQ(testutil::Exists(dir / "demo.lnk"), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkgenArgs, testing::ValuesIn(kArgCases), testutil::ByLabel());

// The outputs go where codeDir says, not into the folder linkgen runs in.
TEST(LinkgenPlaces, OutputsGoToCodeDirFromAnyFolder) {
  testutil::ScratchDir dir;
  testutil::ScratchDir elsewhere;
  testutil::WriteFile(dir / "demo.kd", Fill("type = KRSB\n" + kGood + "subrNames = a\n", dir));
  // The directive file is named by its absolute path, since the program starts in a folder that
  // does not hold it.
  testutil::RunResult r =
      testutil::Run(KT_LINKGEN, {"-f", dir / "demo.kd"}, elsewhere.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kOk);
  EXPECT_TRUE(testutil::Exists(dir / "demo.lnk"));
  EXPECT_TRUE(testutil::Exists(dir / "demo.glu"));
  // Nothing may appear in the working folder, neither outputs nor leftover working files.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// An output that is a symbolic link is written through it: the file it names gets the
// new bytes and the link stays, as codepack's outputs do.
TEST(LinkgenPlaces, AnOutputLinkIsFollowed) {
  testutil::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  testutil::WriteFile(dir.path() / "real" / "target.lnk", "old");
  // The target is relative and resolves from the link's own folder, so it means real/target.lnk
  // inside the scratch folder.
  std::filesystem::create_symlink("real/target.lnk", dir / "demo.lnk");
  testutil::WriteFile(dir / "demo.kd", Fill("type = CIN\n" + kGood, dir));
  testutil::RunResult r = testutil::Run(KT_LINKGEN, {"-f", "demo.kd"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  // Examines the link itself without following it. Writing a new file and renaming it over
  // demo.lnk would leave a regular file here and fail.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "demo.lnk"));
  const std::string lnk = testutil::ReadFile(dir.path() / "real" / "target.lnk");
  // A prefix test: rfind from position 0 can match only at the start, so the old text must have
  // been replaced from its first byte.
  EXPECT_EQ(lnk.rfind("library ", 0), 0u) << lnk;
}

}  // namespace
