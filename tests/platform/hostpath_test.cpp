// The DOS view of host path text: each direction as a table, the user text rule, and the
// forms that read the real current directory.
#include "platform/hostpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

struct DosCase {
  std::string dos;
  int32_t err;
  std::string host;  // expected when err is kNoErr
};

class DosToHost : public testing::TestWithParam<DosCase> {};

TEST_P(DosToHost, MapsOrRefuses) {
  const DosCase& c = GetParam();
  std::string host = "untouched";
  EXPECT_EQ(HPDosToHost(c.dos, &host), c.err) << c.dos;
  EXPECT_EQ(host, c.err == kNoErr ? c.host : "untouched") << c.dos;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosToHost,
    testing::Values(
        // The drive: either case, with or without a backslash; ':' and '\' mean C too.
        DosCase{"C:\\home\\me\\x", kNoErr, "/home/me/x"},
        DosCase{"c:\\home\\me\\x", kNoErr, "/home/me/x"}, DosCase{"C:\\", kNoErr, "/"},
        DosCase{"C:", kNoErr, "/"}, DosCase{"C:dir", kNoErr, "/dir"},
        DosCase{"C::\\dir", kNoErr, "/dir"}, DosCase{"\\a\\b", kNoErr, "/a/b"},
        DosCase{"\\", kNoErr, "/"}, DosCase{":a\\b", kNoErr, "/a/b"},
        // Relative text stays relative, for the host's current directory.
        DosCase{"src\\demo.map", kNoErr, "src/demo.map"}, DosCase{"demo", kNoErr, "demo"},
        // Separators: runs count as one, trailing ones are ignored.
        DosCase{"C:\\a\\\\b\\\\", kNoErr, "/a/b"}, DosCase{"a\\\\b\\", kNoErr, "a/b"},
        // "." and ".." resolved lexically; a relative text keeps the ".." it cannot undo.
        DosCase{"C:\\a\\.\\b\\..\\c", kNoErr, "/a/c"}, DosCase{"C:\\..\\..\\x", kNoErr, "/x"},
        DosCase{"..\\x", kNoErr, "../x"}, DosCase{"x\\..", kNoErr, "."},
        DosCase{".\\x", kNoErr, "x"},
        // ':' after the first name and other bytes pass through unchanged.
        DosCase{"C:\\a:b\\Name With Blank", kNoErr, "/a:b/Name With Blank"},
        // Other drives are not present.
        DosCase{"D:\\x", kNotFoundErr, ""}, DosCase{"d:", kNotFoundErr, ""},
        DosCase{"CC:\\x", kNotFoundErr, ""},
        // Names the host cannot hold are refused whole, never split or cut.
        DosCase{"C:\\a/b", kBadArgErr, ""}, DosCase{"a/b", kBadArgErr, ""},
        DosCase{std::string("C:\\a\0b", 6), kBadArgErr, ""}, DosCase{"", kBadArgErr, ""}));

struct HostCase {
  std::string host;
  std::string cwd;
  int32_t err;
  std::string dos;
};

class HostToDos : public testing::TestWithParam<HostCase> {};

TEST_P(HostToDos, MapsOrRefuses) {
  const HostCase& c = GetParam();
  std::string dos = "untouched";
  EXPECT_EQ(HPHostToDos(c.host, c.cwd, &dos), c.err) << c.host;
  EXPECT_EQ(dos, c.err == kNoErr ? c.dos : "untouched") << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostToDos,
    testing::Values(
        HostCase{"/home/me/x", "/elsewhere", kNoErr, "C:\\home\\me\\x"},
        HostCase{"/", "/elsewhere", kNoErr, "C:\\"}, HostCase{"//a///b/", "/", kNoErr, "C:\\a\\b"},
        HostCase{"out", "/home/me", kNoErr, "C:\\home\\me\\out"},
        HostCase{".", "/home/me", kNoErr, "C:\\home\\me"},
        HostCase{"../x", "/home/me", kNoErr, "C:\\home\\x"},
        HostCase{"./a/../b", "/home/me/", kNoErr, "C:\\home\\me\\b"},
        HostCase{"../../../..", "/home/me", kNoErr, "C:\\"},
        HostCase{"/a/../../b", "/", kNoErr, "C:\\b"}, HostCase{"a:b", "/", kNoErr, "C:\\a:b"},
        // A backslash in a host name would split it in DOS text.
        HostCase{"/a\\b", "/", kBadArgErr, ""}, HostCase{"x", "relative/cwd", kBadArgErr, ""},
        HostCase{"", "/", kBadArgErr, ""}, HostCase{std::string("/a\0b", 4), "/", kBadArgErr, ""}));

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
