// The DOS view of host path text: each direction as a table, the user text rule, and the
// forms that read the real current directory.
#include "platform/hostpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/paramname.h"

namespace {

struct DosCase {
  const char* label;
  std::string dos;
  int32_t err;
  std::string host;  // expected when err is kNoErr
};

void PrintTo(const DosCase& c, std::ostream* os) { *os << c.label; }

class DosToHost : public testing::TestWithParam<DosCase> {};

TEST_P(DosToHost, MapsOrRefuses) {
  const DosCase& c = GetParam();
  std::string host = "untouched";
  EXPECT_EQ(HPDosToHost(c.dos, &host), c.err) << c.dos;
  EXPECT_EQ(host, c.err == kNoErr ? c.host : "untouched") << c.dos;
}

const DosCase kDosCases[] = {
    // The drive: either case, with or without a backslash; ':' and '\' mean C too.
    {"DriveC", "C:\\home\\me\\x", kNoErr, "/home/me/x"},
    {"DriveSmallC", "c:\\home\\me\\x", kNoErr, "/home/me/x"},
    {"DriveRoot", "C:\\", kNoErr, "/"},
    {"DriveAlone", "C:", kNoErr, "/"},
    {"DriveWithoutBackslash", "C:dir", kNoErr, "/dir"},
    {"DriveTwoColons", "C::\\dir", kNoErr, "/dir"},
    {"LeadingBackslash", "\\a\\b", kNoErr, "/a/b"},
    {"BackslashAlone", "\\", kNoErr, "/"},
    {"LeadingColon", ":a\\b", kNoErr, "/a/b"},
    // Relative text stays relative, for the host's current directory.
    {"Relative", "src\\demo.map", kNoErr, "src/demo.map"},
    {"RelativeName", "demo", kNoErr, "demo"},
    // Separators: runs count as one, trailing ones are ignored.
    {"SeparatorRuns", "C:\\a\\\\b\\\\", kNoErr, "/a/b"},
    {"RelativeSeparatorRuns", "a\\\\b\\", kNoErr, "a/b"},
    // "." and ".." resolved lexically; a relative text keeps the ".." it cannot undo.
    {"DotsResolved", "C:\\a\\.\\b\\..\\c", kNoErr, "/a/c"},
    {"ParentOfRoot", "C:\\..\\..\\x", kNoErr, "/x"},
    {"RelativeParentKept", "..\\x", kNoErr, "../x"},
    {"RelativeParentUndone", "x\\..", kNoErr, "."},
    {"RelativeDot", ".\\x", kNoErr, "x"},
    // ':' after the first name and other bytes pass through unchanged.
    {"ColonAndBlankInNames", "C:\\a:b\\Name With Blank", kNoErr, "/a:b/Name With Blank"},
    // Other drives are not present.
    {"DriveD", "D:\\x", kNotFoundErr, ""},
    {"DriveSmallD", "d:", kNotFoundErr, ""},
    {"TwoLetterDrive", "CC:\\x", kNotFoundErr, ""},
    // Names the host cannot hold are refused whole, never split or cut.
    {"SlashInName", "C:\\a/b", kBadArgErr, ""},
    {"RelativeSlash", "a/b", kBadArgErr, ""},
    {"NulInName", std::string("C:\\a\0b", 6), kBadArgErr, ""},
    {"Empty", "", kBadArgErr, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, DosToHost, testing::ValuesIn(kDosCases), testutil::ByLabel());

struct HostCase {
  const char* label;
  std::string host;
  std::string cwd;
  int32_t err;
  std::string dos;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.label; }

class HostToDos : public testing::TestWithParam<HostCase> {};

TEST_P(HostToDos, MapsOrRefuses) {
  const HostCase& c = GetParam();
  std::string dos = "untouched";
  EXPECT_EQ(HPHostToDos(c.host, c.cwd, &dos), c.err) << c.host;
  EXPECT_EQ(dos, c.err == kNoErr ? c.dos : "untouched") << c.host;
}

const HostCase kHostCases[] = {
    {"Absolute", "/home/me/x", "/elsewhere", kNoErr, "C:\\home\\me\\x"},
    {"Root", "/", "/elsewhere", kNoErr, "C:\\"},
    {"SlashRuns", "//a///b/", "/", kNoErr, "C:\\a\\b"},
    {"Relative", "out", "/home/me", kNoErr, "C:\\home\\me\\out"},
    {"Dot", ".", "/home/me", kNoErr, "C:\\home\\me"},
    {"Parent", "../x", "/home/me", kNoErr, "C:\\home\\x"},
    {"DotsAndTrailingSlashInCwd", "./a/../b", "/home/me/", kNoErr, "C:\\home\\me\\b"},
    {"ParentsPastRoot", "../../../..", "/home/me", kNoErr, "C:\\"},
    {"AbsoluteParentsPastRoot", "/a/../../b", "/", kNoErr, "C:\\b"},
    {"ColonInName", "a:b", "/", kNoErr, "C:\\a:b"},
    // A backslash in a host name would split it in DOS text.
    {"BackslashInName", "/a\\b", "/", kBadArgErr, ""},
    {"RelativeCwd", "x", "relative/cwd", kBadArgErr, ""},
    {"Empty", "", "/", kBadArgErr, ""},
    {"NulInName", std::string("/a\0b", 4), "/", kBadArgErr, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, HostToDos, testing::ValuesIn(kHostCases), testutil::ByLabel());

TEST(HostPathUserText, DosTextIsRecognisedByItsStart) {
  for (const char* dos : {"C:\\x", "c:x", "D:", "z:\\", "x:\\", "\\x", ":x", "\\"}) {
    EXPECT_TRUE(HPIsDosText(dos)) << dos;
  }
  for (const char* host : {"", "x", "/x", "./x", "1:\\x", "C", "ab:\\x", "~/x"}) {
    EXPECT_FALSE(HPIsDosText(host)) << host;
  }
}

TEST(HostPathUserText, EachFormReachesTheHostAndDos) {
  std::string out;
  ASSERT_EQ(HPUserToHost("C:\\home\\me\\demo.kd", &out), kNoErr);
  EXPECT_EQ(out, "/home/me/demo.kd");
  ASSERT_EQ(HPUserToHost("sub/demo.kd", &out), kNoErr);  // a host path, as typed
  EXPECT_EQ(out, "sub/demo.kd");
  ASSERT_EQ(HPUserToHost("\\etc\\x", &out), kNoErr);
  EXPECT_EQ(out, "/etc/x");
  EXPECT_EQ(HPUserToHost("D:\\x", &out), kNotFoundErr);

  ASSERT_EQ(HPUserToDos("/home/me/x", &out), kNoErr);
  EXPECT_EQ(out, "C:\\home\\me\\x");
  ASSERT_EQ(HPUserToDos("D:\\kept", &out), kNoErr);  // DOS text stays as typed
  EXPECT_EQ(out, "D:\\kept");
}

TEST(HostPathUserText, RelativeTextIsTakenAgainstTheRealCurrentDirectory) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  std::string cwdDos;
  ASSERT_EQ(HPHostToDos(buf, "/", &cwdDos), kNoErr);

  std::string dos;
  ASSERT_EQ(HPCurrentDirDos(&dos), kNoErr);
  EXPECT_EQ(dos, cwdDos);
  ASSERT_EQ(HPUserToDos("out", &dos), kNoErr);
  EXPECT_EQ(dos, (cwdDos == "C:\\" ? cwdDos : cwdDos + "\\") + "out");

  // Back to the host: the same directory.
  std::string host;
  ASSERT_EQ(HPDosToHost(cwdDos, &host), kNoErr);
  EXPECT_EQ(host, buf);
}

}  // namespace
