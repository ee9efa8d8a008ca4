// The directive reader in-process: lookup, value checks, entry copies, and the failures of
// the output step that a real disk rarely gives (refused creation, short writes), all on
// text in memory with the outputs held in memory.
#include "linkgen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paramname.h"

namespace {

// A state over text with its messages and outputs kept in memory.
struct Fixture {
  // The state keeps pointers to this object's own members, so a Fixture has to stay where it was
  // built: a copy would still send its messages and outputs to the first one.
  explicit Fixture(const std::string& text, const std::string& directive = "d") {
    st.text = text;
    st.curDirective = directive;
    st.dirFileName = "demo.kd";
    st.files = &mem;
    st.messages = &msgs;
    st.warnings = &warns;
  }
  LinkgenState st;
  LgMemFiles mem;
  std::string msgs;
  std::string warns;
};

// ---- FindDirective ---------------------------------------------------------------------

struct FindCase {
  const char* label;
  std::string text;
  bool required;
  int32_t result;  // a position, kLgNone or kLgAbsent
  std::string msgs;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class Find : public testing::TestWithParam<FindCase> {};

// A hit is the position of the value's first character, past the equals sign and its blanks. In
// AfterLineFeed, x, CR and LF take 0 to 2, three blanks 3 to 5, the name 6 to 9, and blank, equals
// sign and blank 10 to 12, so the answer is 13.
TEST_P(Find, AnswersPositionOrWhy) {
  const FindCase& c = GetParam();
  Fixture f(c.text, "type");
  // The flag decides how absence is told: a required directive gives kLgNone with a message, an
  // optional one kLgAbsent in silence. A commented-out line counts as absent either way.
  EXPECT_EQ(FindDirective(f.st, c.required), c.result);
  EXPECT_EQ(f.msgs, c.msgs);
}

// From the name the lookup goes back over blanks. A line feed or the start of the text makes it a
// directive, a # makes it absent, and another character ends the lookup with that character in the
// message. In InsideEarlierValue the scan from the first word type meets the equals sign and
// fails, though a good line follows.
const FindCase kFindCases[] = {
    {"FirstLine", "type = CIN\r\n", true, 7, ""},
    {"NoBlanksAroundEquals", "type=CIN", true, 5, ""},
    {"TabsAroundEquals", "type\t=\tCIN", true, 7, ""},
    {"AfterLineFeed", "x\r\n  \ttype = KRSB\r\n", true, 13, ""},
    {"LfOnlyFile", "x\ntype = KRSB\n", true, 9, ""},
    {"Absent", "name = demo\r\n", true, kLgNone, "'type' directive not found in demo.kd\n"},
    {"AbsentOptional", "name = demo\r\n", false, kLgAbsent, ""},
    {"EmptyText", "", true, kLgNone, "'type' directive not found in demo.kd\n"},
    {"CaseSensitive", "Type = CIN\n", false, kLgAbsent, ""},
    {"LongerNameIsNoCandidate", "types = CIN\n", false, kLgAbsent, ""},
    {"NameAtEndOfText", "x\ntype", false, kLgAbsent, ""},
    // Commented out where it first stands: absent, even with an active line after it.
    {"Commented", "#type = CIN\r\ntype = KRSB\r\n", true, kLgNone,
     "'type' directive not found in demo.kd\n"},
    {"CommentedWithBlanks", "x\n # \ttype = CIN\ntype = KRSB\n", false, kLgAbsent, ""},
    {"CharBeforeName", "xtype = CIN\n", true, kLgNone, "reverse scan found a x\n"},
    // The name inside an earlier line's value is found first.
    {"InsideEarlierValue", "name = type\r\ntype = CIN\r\n", true, kLgNone,
     "reverse scan found a =\n"},
    {"NoEquals", "type CIN\r\nname = x\r\n", true, kLgNone,
     "no '=' found after directive 'type'\n"},
    {"EqualsOnNextLfLine", "type\n= CIN\n", true, kLgNone, "no '=' found after directive 'type'\n"},
    {"NoEqualsAtEnd", "type ", true, kLgNone, "no '=' found after directive 'type'\n"},
    {"NoInfoCrLf", "type =  \r\nCIN\r\n", true, kLgNone, "no info after directive type\n"},
    {"NoInfoLf", "type =\nCIN\n", true, kLgNone, "no info after directive type\n"},
    {"NoInfoAtEnd", "type = \t", true, kLgNone, "no info after directive type\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Find, testing::ValuesIn(kFindCases), testutil::ByLabel());

// ---- CheckOutDirective -----------------------------------------------------------------

struct CheckCase {
  const char* label;
  std::string value;  // the text, with the value at position 0
  // The rule the value is held to: 0 a single entry, 1 names of up to eight characters, 2 one of
  // the three type words, 3 the characters of a path, 4 a full path with drive, colon and
  // backslash, 5 a single entry that does not end in a backslash. The table also passes 6, to get
  // the internal error.
  int kind;
  std::string msgs;  // empty when the value passes
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, PassesOrSaysWhy) {
  const CheckCase& c = GetParam();
  // The value stands at the start of a longer text, so a case can put a second line behind it and
  // show that the check stops at the line end: in PathChars the slash of /nope would be refused if
  // it were reached.
  Fixture f(c.value);
  EXPECT_EQ(CheckOutDirective(f.st, 0, c.kind), c.msgs.empty() ? 0 : 1);
  EXPECT_EQ(f.msgs, c.msgs);
}

// These texts have to stand above kCheckCases: they and the table are filled at program start in
// the order of definition, and the table copies them.
const std::string kOnlyOne = "only one entry allowed on directive 'd'\n";
const std::string kBadName = "improper DOS filename on directive 'd'\n";
const std::string kMustBe = "directive 'd' must be 'CIN', 'KRSB', or 'DRVR'\n";
const std::string kNotFull = "not a full filename on directive 'd'\n";

// Takes a string and not a char so that a case can pass an empty one: a NUL in the value prints
// nothing between the quotes, as PathNul expects.
std::string Unexpected(const std::string& c) {
  return "unexpected symbol '" + c + "' for directive 'd'\n";
}

// NamePunctuation has a blank in the middle because its 16 characters would break the limit of
// eight as one name; split, they are two names of eight. PathNul gives its length, 8, since a
// string made from the bare literal would end at the NUL. BackslashThenSecondEntry breaks two
// rules and shows that the backslash is reported first.
const CheckCase kCheckCases[] = {
    {"Space", " x", 0, "CheckOutDirective function received a space.\n"},
    {"UnknownKind", "x", 6, "unknown switch (internal error)\n"},
    {"OneEntry", "abc \t\r\nmore words", 0, ""},
    {"OneEntryLf", "abc\nmore words", 0, ""},
    {"TwoEntries", "abc def\r\n", 0, kOnlyOne},
    {"NamesPass", "alpha\tbeta  gamma12\r\n", 1, ""},
    {"NamesAtEndOfText", "alpha beta", 1, ""},
    {"NamePunctuation", "!#$%&'() -^_`{}~@\r\n", 1, ""},  // all 15 and the at sign
    {"NameEightChars", "abcdefgh\r\n", 1, ""},
    {"NameNineChars", "toolongname\r\n", 1, kBadName},
    {"SecondNameTooLong", "ab cdefghijk\r\n", 1, kBadName},
    {"NameWithDot", "demo.c\r\n", 1, Unexpected(".")},
    {"NameHighByte", "d\xe9mo\r\n", 1, Unexpected("\xe9")},
    // An entry is what CopyEntry would store: a vertical tab cannot end it.
    {"NameVerticalTab", "ab\vcd\r\n", 1, Unexpected("\v")},
    {"TypeCin", "CIN\r\n", 2, ""},
    {"TypeKrsbLf", "KRSB\n", 2, ""},
    {"TypeDrvrAtEndOfText", "DRVR", 2, ""},
    {"TypeLowerCase", "cin\r\n", 2, kMustBe},
    {"TypeLonger", "CINE\r\n", 2, kMustBe},
    {"TypePrefix", "KRS", 2, kMustBe},
    {"PathChars", "c:\\src\\x.y z\t..\\w\r\n/nope", 3, ""},
    {"PathSlash", "c:/src\r\n", 3, Unexpected("/")},
    {"PathNul", std::string("c:\\a\0b\r\n", 8), 3, Unexpected("")},
    {"FullPath", "c:\\src", 4, ""},
    {"FullPathDigitDrive", "1:\\src", 4, ""},
    {"NotFullRelative", "src", 4, kNotFull},
    {"NotFullShortText", "c:", 4, kNotFull},
    {"NotFullNoBackslash", "c:src", 4, kNotFull},
    {"EndsWithBackslash", "c:\\src\\\r\n", 5, "directive 'd' cannot end with a backslash\n"},
    {"BackslashThenSecondEntry", "c:\\src\\ x", 5, "directive 'd' cannot end with a backslash\n"},
    {"Kind5TwoEntries", "c:\\src x", 5, kOnlyOne},
    {"Kind5Passes", "tools \r\n", 5, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Check, testing::ValuesIn(kCheckCases), testutil::ByLabel());

// ---- CopyEntry -------------------------------------------------------------------------

TEST(CopyEntry, WalksEntriesOfOneLineOnly) {
  // Positions in this text: a.obj fills 0 to 4, a tab and a blank 5 and 6, b.lib 7 to 11, two
  // blanks 12 and 13, CR and LF 14 and 15, and c.obj starts at 16.
  Fixture f("a.obj\t b.lib  \r\nc.obj");
  std::string e;
  int32_t len = -1;
  int32_t next = CopyEntry(f.st, 0, &e, 243, &len);
  EXPECT_EQ(e, "a.obj");
  EXPECT_EQ(len, 5);
  ASSERT_EQ(next, 7);
  // kLgNone is no failure here: the entry has been stored and no other follows on its line. A loop
  // that stops on this answer must still use the entry.
  EXPECT_EQ(CopyEntry(f.st, next, &e, 243, &len), kLgNone);  // the CR ends the line
  EXPECT_EQ(e, "b.lib");
  EXPECT_EQ(CopyEntry(f.st, 16, &e, 243, &len), kLgNone);  // the end of the text
  EXPECT_EQ(e, "c.obj");
  EXPECT_EQ(f.msgs, "");
}

TEST(CopyEntry, LimitIsInclusiveAndTooLongLeavesDestination) {
  Fixture f("abcd abcde\n");
  std::string e = "old";
  int32_t len = 0;
  EXPECT_EQ(CopyEntry(f.st, 0, &e, 4, &len), 5);
  EXPECT_EQ(e, "abcd");
  // Without this reset, a copy of abcde cut to four characters would look just like the abcd left
  // from the first call.
  e = "old";
  EXPECT_EQ(CopyEntry(f.st, 5, &e, 4, &len), kLgTooLong);
  EXPECT_EQ(e, "old");
  EXPECT_EQ(f.msgs, "string exceeded maximum length\n");
}

// ---- Whole runs in memory --------------------------------------------------------------

const char kLnkName[] = "C:\\p\\demo.lnk";
const char kGluName[] = "C:\\p\\demo.glu";

std::string Directives(const std::string& extra, const std::string& dir = "C:\\p") {
  return "type = KRSB\r\nname = demo\r\ncodeDir = " + dir +
         "\r\nwcDir = C:\\wc\r\ncinToolsDir = tools\r\n" + extra;
}

// The link file of Directives("") with no glue file.
const std::string kPlainLnk =
    "library tools\\krlib\r\n"
    "f tools\\krsbstrt.obj\r\n"
    "f demo.obj\r\n"
    "f C:\\wc\\lib386\\win\\clib3r(hugeval)\r\n"
    "f C:\\wc\\lib386\\win\\clib3r(seterrno)\r\n"
    "f C:\\wc\\lib386\\win\\clib3r(errno)\r\n";
const std::string kGlueHead = "#pragma aux retPrag = 0xc3 parm []\r\nvoid retPrag(long);\r\n\r\n";

struct RunCase {
  const char* label;
  std::string text;
  std::string msgs;       // everything printed before "an error occurred"
  bool keepsOld = false;  // the run fails before it knows the old outputs' names
  int failCreate = 0;
  // The bytes that can be written before a write falls short; -1 sets no limit. ShortWriteOfText
  // sets 14: the word library and a blank take 8, tools and a backslash 6, so the write that falls
  // short is that of krlib with its line end, the string the message quotes.
  long writeBudget = -1;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, FailsCleanlyWithItsLines) {
  const RunCase& c = GetParam();
  Fixture f(c.text);
  f.mem.failCreate = c.failCreate;
  f.mem.writeBudget = c.writeBudget;
  // Outputs of an earlier run are removed by a failure too.
  f.mem.files[kLnkName] = "old";
  // The glue file is seeded even where the case has no subrNames, so a failing run has to remove a
  // stale one that it would not have written itself.
  f.mem.files[kGluName] = "old";
  EXPECT_EQ(LgRunDirectives(f.st), 1);
  EXPECT_EQ(f.msgs, c.msgs + "an error occurred\n");
  // In DriveNotPresent the outputs would lie under D:\p, so both files seeded under C:\p stay.
  // After the short writes, 0 also shows that the half-written output is gone.
  EXPECT_EQ(f.mem.files.size(), c.keepsOld ? 2u : 0u);
  EXPECT_EQ(f.mem.openCount, 0);
}

const std::string kTooLong = "string exceeded maximum length\n";

// The budgets add up what is written before the failing write. ShortWriteOfGlueLineEnd takes 1 off
// because sizeof counts the closing NUL, so just the line end fails; ShortWriteOfObjEntry adds 2
// for the f and its blank. The overlong folders and the object entry have 244 characters, one over
// the limit: in CodeDirTooLong 3 for the drive and 241 letters.
const RunCase kRunCases[] = {
    {"GlueCreateRefused", Directives("subrNames = a\r\n"),
     "error 13 creating C:\\p\\demo.glu\n"
     "  (13: permission denied: C:\\p\\demo.glu)\n",
     false, 13},
    {"LinkCreateRefused", Directives(""),
     "error 13 creating C:\\p\\demo.lnk\n  (13: permission denied: C:\\p\\demo.lnk)\n", false, 13},
    // The meaning line names the file as codeDir was typed.
    {"LinkCreateRefusedHostDir", "toolchain = watcom\n" + Directives("", "/p"),
     "error 13 creating C:\\p\\demo.lnk\n  (13: permission denied: /p/demo.lnk)\n", false, 13},
    {"DriveNotPresent", Directives("", "D:\\p"),
     "error 2 creating D:\\p\\demo.lnk\n  (2: no such file or directory: D:\\p\\demo.lnk)\n", true},
    {"ShortWriteOfText", Directives(""),
     "error 28 writing string krlib\r\n\n  (28: disk full: C:\\p\\demo.lnk)\n", false, 0, 14},
    {"ShortWriteOfGlueLineEnd", Directives("subrNames = alpha\r\n"),
     "error 28 writing return\n  (28: disk full: C:\\p\\demo.glu)\n", false, 0,
     static_cast<long>(kGlueHead.size() + sizeof("long gKRSBalpha = 'BSRK';") - 1)},
    {"ShortWriteOfObjEntry", Directives("objFiles = x.obj\r\n"),
     "error 28 writing string x.obj\n  (28: disk full: C:\\p\\demo.lnk)\n", false, 0,
     static_cast<long>(kPlainLnk.size() + 2)},
    {"CodeDirTooLong", Directives("", "C:\\" + std::string(241, 'a')),
     kTooLong + "codeDir directive too long\n", true},
    {"KrsbDirTooLong",
     "type = CIN\nname = demo\ncodeDir = C:\\p\nwcDir = C:\\wc\ncinToolsDir = " +
         std::string(244, 't') + "\n",
     kTooLong + "krsbDir directive too long\n"},
    // Kind 2 takes white space after the type; the stored entry then runs past 4 chars.
    {"TypeTooLong", "type = KRSB\v\nname = x\n", kTooLong + "type directive too long\n", true},
    {"ObjEntryTooLong", Directives("objFiles = a.obj " + std::string(244, 'o') + "\r\n"),
     kTooLong + "objFiles directive too long\n"},
    {"BadSubrNameAfterGlueCreated", Directives("subrNames = ab cdefghijk\r\n"),
     "improper DOS filename on directive 'subrNames'\n"},
    // DOS names, but codepack would read "do" for both: each name whole, once.
    {"SubrNameUnderscore", Directives("subrNames = do_a do_b\r\n"),
     "subroutine name 'do_a' on directive 'subrNames' must be letters and digits only\n"},
    {"SubrNamePunctuation", Directives("subrNames = ok x$y\r\n"),
     "subroutine name 'x$y' on directive 'subrNames' must be letters and digits only\n"},
    // Each name becomes a C function of the glue source.
    {"SubrNameStartsWithDigit", Directives("subrNames = ok 9z\r\n"),
     "subroutine name '9z' on directive 'subrNames' must start with a letter\n"},
    {"SubrNameKeyword", Directives("subrNames = Int int\r\n"),
     "subroutine name 'int' on directive 'subrNames' is reserved in the glue source (a C "
     "keyword or retPrag)\n"},
    {"SubrNameGlueHelper", Directives("subrNames = retPrag\r\n"),
     "subroutine name 'retPrag' on directive 'subrNames' is reserved in the glue source (a C "
     "keyword or retPrag)\n"},
    {"SubrNameTwiceIgnoringCase", Directives("subrNames = alpha beta Alpha\r\n"),
     "subroutine name 'Alpha' given twice on directive 'subrNames'\n"},
    {"BadObjFilesChar", Directives("objFiles = a/b.obj\r\n"),
     "unexpected symbol '/' for directive 'objFiles'\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Run, testing::ValuesIn(kRunCases), testutil::ByLabel());

// The counterpart of the too-long cases: folders and object entry have 243 characters and the name
// eight, the most that is accepted. The link file's name then comes to 243 + 1 + 8 + 4 = 256
// characters and must be kept whole.
TEST(RunInMemory, LongestValuesFitAndAreWrittenWhole) {
  const std::string dir = "C:\\" + std::string(240, 'c');  // 243 characters
  const std::string wc = "C:\\" + std::string(240, 'w');
  Fixture f("type = DRVR\nname = abcdefgh\ncodeDir = " + dir + "\nwcDir = " + wc +
            "\ncinToolsDir = " + std::string(243, 't') + "\nobjFiles = " + std::string(243, 'o') +
            "\n");
  ASSERT_EQ(LgRunDirectives(f.st), 0) << f.msgs;
  EXPECT_EQ(f.msgs, "linkgen completed successfully\n");
  EXPECT_EQ(f.st.lnkFileName, dir + "\\abcdefgh.lnk");
  // Indexing adds an empty file when the name is missing, so the later count of 1 does not prove
  // that the link file was written; the search in its text does. The count shows that no glue file
  // came with it.
  const std::string& lnk = f.mem.files[f.st.lnkFileName];
  EXPECT_NE(
      lnk.find("f " + wc + "\\lib386\\win\\clib3r(errno)\r\nf " + std::string(243, 'o') + "\r\n"),
      std::string::npos);
  EXPECT_EQ(f.mem.files.size(), 1u);
  EXPECT_EQ(f.mem.openCount, 0);
}

TEST(RunInMemory, PlainLinkFileOnly) {
  Fixture f(Directives(""));
  ASSERT_EQ(LgRunDirectives(f.st), 0) << f.msgs;
  EXPECT_EQ(f.mem.files[kLnkName], kPlainLnk);
  EXPECT_EQ(f.mem.files.size(), 1u);
}

TEST(RunInMemory, GlueLinesPerNameAndLinkLineForIt) {
  Fixture f(Directives("subrNames = x\r\n"));
  ASSERT_EQ(LgRunDirectives(f.st), 0) << f.msgs;
  EXPECT_EQ(f.mem.files[kGluName],
            kGlueHead +
                "long gKRSBx = 'BSRK';\r\nvoid x(void);\r\nvoid x() {\r\n\tretPrag(gKRSBx);\r\n"
                "\t}\r\n\r\n");
  EXPECT_NE(f.mem.files[kLnkName].find("f demo.obj\r\nf demo.kob\r\n"), std::string::npos);
}

// Letters and digits, a letter first; a keyword in other letters is a name of its own in C.
TEST(RunInMemory, SubrNamesOfLettersAndDigitsPass) {
  Fixture f(Directives("subrNames = a1 B2\tz9 A2345678 Void\r\n"));
  ASSERT_EQ(LgRunDirectives(f.st), 0) << f.msgs;
  for (const char* name : {"a1", "B2", "z9", "A2345678", "Void"}) {
    EXPECT_NE(f.mem.files[kGluName].find("long gKRSB" + std::string(name) + " = 'BSRK';"),
              std::string::npos)
        << name;
  }
}

// ---- Warnings ---------------------------------------------------------------------------

struct WarnCase {
  const char* label;
  std::string extra;  // lines after Directives(""), which end on line 5
  std::string warns;
};

void PrintTo(const WarnCase& c, std::ostream* os) { *os << c.label; }

class Warnings : public testing::TestWithParam<WarnCase> {};

// The warnings go to their own stream; what the run prints and writes is what it is
// without the lines warned of.
TEST_P(Warnings, NameTheLineAndLeaveTheRunAsItIs) {
  const WarnCase& c = GetParam();
  Fixture plain(Directives("subrNames = a\r\n"));
  Fixture f(Directives("subrNames = a\r\n" + c.extra));
  EXPECT_EQ(LgRunDirectives(plain.st), 0) << plain.msgs;
  EXPECT_EQ(LgRunDirectives(f.st), 0) << f.msgs;
  EXPECT_EQ(f.warns, c.warns);
  EXPECT_EQ(f.msgs, plain.msgs);
  EXPECT_EQ(f.mem.files, plain.mem.files);
}

// An unknown name gets a nearest one even when nothing is close, as version gets wcDir. In
// CommentedFirst the first objFiles stands behind a #, and since the lookup goes by the first
// place, the active line after it has no effect. NotDirectives comments subrNames out below its
// active line, which changes nothing and so gives no warning.
const WarnCase kWarnCases[] = {
    {"UnknownNearName", "subrName = b\r\n",
     "demo.kd:7: warning: unknown directive 'subrName' is ignored; the nearest known one is "
     "'subrNames'\n"},
    {"UnknownOtherCase", "  ObjFiles= x.obj\n",
     "demo.kd:7: warning: unknown directive 'ObjFiles' is ignored; the nearest known one is "
     "'objFiles'\n"},
    {"UnknownFarName", "version = 2\r\n",
     "demo.kd:7: warning: unknown directive 'version' is ignored; the nearest known one is "
     "'wcDir'\n"},
    {"GivenTwice", "\r\nsubrNames = b c\r\n",
     "demo.kd:8: warning: directive 'subrNames' given again is ignored; line 6 is the one "
     "used\n"},
    {"RequiredGivenTwice", "type\t= CIN\r\n",
     "demo.kd:7: warning: directive 'type' given again is ignored; line 1 is the one used\n"},
    {"CommentedFirst", "#objFiles = a.obj\r\nobjFiles = b.obj\r\n",
     "demo.kd:8: warning: directive 'objFiles' is ignored: line 7 comments it out, so it "
     "counts as absent\n"},
    {"Several", "subrNams = b\r\nsubrNames = c\r\nwcdir = x\r\n",
     "demo.kd:7: warning: unknown directive 'subrNams' is ignored; the nearest known one is "
     "'subrNames'\n"
     "demo.kd:8: warning: directive 'subrNames' given again is ignored; line 6 is the one "
     "used\n"
     "demo.kd:9: warning: unknown directive 'wcdir' is ignored; the nearest known one is "
     "'wcDir'\n"},
    // Lines that give no directive are passed over as before: no warning.
    {"NotDirectives", "# notes = here\r\njust words\r\n= x\r\n#subrNames = z\r\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Warnings, testing::ValuesIn(kWarnCases), testutil::ByLabel());

TEST(LinkgenMain, ArgumentErrorsCarryUsage) {
  // The number in the first message counts the arguments after the program name, so lg alone gives
  // 0. The option must be exactly -f: -ff and a lone dash are refused by name, and a word without
  // a dash gets a message of its own.
  const std::string usage = "# Usage - linkgen -f <make file, full pathname>\n";
  struct {
    std::vector<std::string> args;
    std::string msgs;
  } cases[] = {
      {{"lg"}, "wrong number of arguments to linkgen (0)\n" + usage},
      {{"lg", "-f"}, "wrong number of arguments to linkgen (1)\n" + usage},
      {{"lg", "-f", "a", "b"}, "wrong number of arguments to linkgen (3)\n" + usage},
      {{"lg", "f", "a"}, "### lg - need a option (dash-character) for arg 1\n" + usage},
      {{"lg", "-x", "a"}, "### lg - \"-x\" is not an option.\n" + usage},
      {{"lg", "-ff", "a"}, "### lg - \"-ff\" is not an option.\n" + usage},
      {{"lg", "-", "a"}, "### lg - \"-\" is not an option.\n" + usage},
  };
  // Taken by plain reference because argv needs char pointers, and data() gives those just for a
  // string that is not const.
  for (auto& c : cases) {
    Fixture f("");
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(LinkgenMain(static_cast<int>(c.args.size()), argv.data(), f.st), 1);
    EXPECT_EQ(f.msgs, c.msgs);
  }
}

}  // namespace
