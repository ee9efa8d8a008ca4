// ksbpack and ksbdump --source from end to end: codepack's outputs (with -r and -vi) come
// back byte for byte from their descriptions; refused descriptions and command lines say
// where and why, end with status 2 and leave every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using codefixture::Image;
using codefixture::Map;
using rsrcfixture::R;
using testutil::ReadFile;
using testutil::WriteFile;

// Tests make a file with codepack or ksbpack and hand it to ExpectRoundTrip. The ASSERTs in the
// void helpers leave just the helper, not the test, so after a failed step the test goes on and
// may report further failures that follow from the first.
class KsbpackE2e : public testing::Test {
 protected:
  testutil::ScratchDir dir_;
  std::string Path(const std::string& name) const { return dir_ / name; }
  testutil::RunResult Run(const std::string& program, std::vector<std::string> args,
                          const std::string& argv0) {
    return testutil::Run(program, args, dir_.path().string(), argv0);
  }
  testutil::RunResult Ksbpack(std::vector<std::string> args) {
    return Run(KT_KSBPACK, args, "ksbpack");
  }
  // ksbdump --source FILE > DESC, with only the standard output in DESC.
  void SourceTo(const std::string& file, const std::string& desc) {
    // The shell takes the words behind the script as $0, $1 and $2, here the program, the file and
    // the description. The quotes keep a path with blanks in one piece.
    auto r =
        Run("/bin/sh",
            {"-c", std::string("\"$0\" --source \"$1\" > \"$2\""), KT_KSBDUMP, file, desc}, "sh");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // The round trip of FILE: its description, built again, is FILE byte for byte.
  void ExpectRoundTrip(const std::string& file) {
    // Both rt files are overwritten on each call. The description stays in the folder, and tests
    // read it afterwards to see which sections it has.
    SourceTo(file, "rt.desc");
    auto r = Ksbpack({"rt.desc", "-o", "rt.ksb"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(Path("rt.ksb")), ReadFile(Path(file))) << ReadFile(Path("rt.desc"));
  }
  // Expects demo.tmp and demo.map in the folder already; the extra arguments go behind the fixed
  // ones.
  void Codepack(std::vector<std::string> more) {
    std::vector<std::string> a = {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", "."};
    a.insert(a.end(), more.begin(), more.end());
    auto r = Run(KT_CODEPACK, a, "codepack");
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(KsbpackE2e, CodepackOutputsComeBackByteForByte) {
  WriteFile(Path("demo.tmp"), Image(200, 1, 3));
  WriteFile(Path("demo.map"), Map({{0xa8, "alpha"}, {0xac, "beta"}}));
  // -r: a colliding PLAT, a PLAT of another id (its name goes behind the others), strings.
  WriteFile(Path("extra.rsrc"),
            rsrcfixture::Write(
                {R("PLAT", 0, "m68k", "x"), R("STR#", 1, std::string("\0\1\2hi", 5), "list"),
                 R("PLAT", 5, "ppc", "alt"), R("DATA", -3, std::string(300, '\7'), nullptr, 8),
                 R("STR ", 7, "\3abc"), R("STR ", 8, "")},
                "rsrc", "KRNX"));
  Codepack({"-r", "extra.rsrc"});
  ExpectRoundTrip("demo.ksb");
  std::string desc = ReadFile(Path("rt.desc"));
  // The round trip would also pass on a file that needs no such section, so this checks that the
  // input really brought the case up. The data-order test below does the same.
  EXPECT_NE(desc.find("\nname-order\n"), std::string::npos) << desc;

  // -vi: the old resources stay in front, the new ones go behind them.
  WriteFile(Path("app.vi"),
            rsrcfixture::Write({R("STR#", 1, std::string("\0\1\2hi", 5), "list"),
                                R("KRSB", 128, "old code", "demo"),
                                R("KRSB", 5, "another", "other"), R("PLAT", 129, "i386", "demo")},
                               "LVIN", "LBVW"));
  Codepack({"-vi", "app.vi"});
  ExpectRoundTrip("app.vi");
  desc = ReadFile(Path("rt.desc"));
  EXPECT_NE(desc.find("\ndata-order\n"), std::string::npos) << desc;
  // ... and again, into the vi codepack already updated.
  Codepack({"-vi", "app.vi", "-r", "extra.rsrc"});
  ExpectRoundTrip("app.vi");
}

// Data larger than the pieces the description goes out in, in a shuffled data order, with
// data files read when their resources are added.
TEST_F(KsbpackE2e, LargeDataComesBackByteForByte) {
  std::string big(3u << 19, '\0');
  // The product i * 7 repeats every 256 bytes; i / 4096 shifts the pattern by one from block to
  // block. Byte 0 is 0 and byte 4096 is 1, so neighbouring blocks that were swapped or written
  // twice would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(Path("big.bin"), big);
  WriteFile(Path("files.desc"),
            "resource 'DATA' 1\n  file \"big.bin\"\nend\n"
            "resource 'DATA' 2\n  text \"x\"\n  file \"big.bin\"\nend\n"
            "data-order\n  'DATA' 2\n  'DATA' 1\nend\n");
  ASSERT_EQ(Ksbpack({"files.desc", "-o", "files.ksb"}).status, 0);
  // DATA 1 is expected first although data-order puts the bytes of DATA 2 in front: that section
  // does not change the order in which the resources are listed. The text and file lines of DATA 2
  // are joined in the order they are written.
  EXPECT_EQ(rsrcfixture::Read(ReadFile(Path("files.ksb"))),
            (std::vector<rsrcfixture::Rsrc>{R("DATA", 1, big), R("DATA", 2, "x" + big)}));
  ExpectRoundTrip("files.ksb");
}

TEST_F(KsbpackE2e, DataFilesComeFromTheDescriptionsFolder) {
  std::filesystem::create_directories(Path("src/art"));
  WriteFile(Path("src/art/icon.bin"), std::string("\0\1\2\3\4", 5));
  WriteFile(Path("src/extra.desc"),
            "creator 'ME  '\n"
            "resource 'ICON' 128 \"app\"\n  file \"art/icon.bin\"\nend\n"
            "resource 'STR#' 200 \"menu\"\n  strings\n    \"Open\"\n    \"Close\"\n  end\nend\n");
  // The program runs in the scratch folder, which has no art folder of its own, so "art/icon.bin"
  // can be found only by starting from src, where the description is.
  auto r = Ksbpack({"src/extra.desc", "-o", "out.rsrc"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The strings block becomes a 2-byte count and strings with a length byte in front: 2 + (1 + 4)
  // + (1 + 5) = 13 bytes.
  EXPECT_EQ(rsrcfixture::Read(ReadFile(Path("out.rsrc"))),
            (std::vector<rsrcfixture::Rsrc>{
                R("ICON", 128, std::string("\0\1\2\3\4", 5), "app"),
                R("STR#", 200, std::string("\0\2\4Open\5Close", 13), "menu")}));
  auto check = Run(KT_KSBDUMP, {"--check", "out.rsrc"}, "ksbdump");
  EXPECT_EQ(check.out, "out.rsrc: ok\n");
  ExpectRoundTrip("out.rsrc");
}

TEST_F(KsbpackE2e, RefusalsLeaveEveryFileAsItWas) {
  WriteFile(Path("good.desc"), "resource 'DATA' 1\n  text \"keep\"\nend\n");
  ASSERT_EQ(Ksbpack({"good.desc", "-o", "out.ksb"}).status, 0);
  // Kept as the reference for the loop below, which compares the file with it after each refused
  // run.
  std::string out = ReadFile(Path("out.ksb"));
  WriteFile(Path("bad.desc"), "resource 'DATA' 1\nend\nresource 'DATA' 1\nend\n");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"bad.desc", "-o", "out.ksb"},
       "bad.desc:3:10: duplicate resource 'DATA' 1 (first at line 1)\n"},
      {{"bad.desc", "-o", "new.ksb"},
       "bad.desc:3:10: duplicate resource 'DATA' 1 (first at line 1)\n"},
      {{"--into", "out.ksb", "bad.desc"},
       "bad.desc:3:10: duplicate resource 'DATA' 1 (first at line 1)\n"},
      {{"missing.desc", "-o", "new.ksb"}, "ksbpack: missing.desc: cannot be opened: not found\n"},
      {{"good.desc", "-o", "good.desc"}, "ksbpack: good.desc: is the description itself\n"},
      {{"--into", "out.ksb", "--remove", "DATA:2"},
       "ksbpack: out.ksb: there is no resource 'DATA' 2\n"},
      {{"--into", "good.desc", "--remove", "DATA:1"},
       "ksbpack: good.desc: cannot be opened as a resource file: not a resource file\n"},
  };
  for (const auto& c : cases) {
    auto r = Ksbpack(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(ReadFile(Path("out.ksb")), out);
    // A description refused halfway must not leave a started output, so the new name has to stay
    // unused.
    EXPECT_FALSE(testutil::Exists(Path("new.ksb")));
  }
  // No file of the run is left behind.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    files += e.is_regular_file();
  // These are good.desc, bad.desc and out.ksb; a temporary file left by one of the runs would
  // raise the count.
  EXPECT_EQ(files, 3u);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"good.desc"},
                                             {"good.desc", "-o", "a", "--into", "b"},
                                             {"--into", "out.ksb", "--remove"},
                                             {"-o", "a", "--remove", "DATA:1"},
                                             {"--into", "out.ksb", "--remove", "DATA"},
                                             {"--frob"}}) {
    auto r = Ksbpack(args);
    EXPECT_EQ(r.status, 2);
    // A wrong command line brings the usage text along, whereas the refusals above have to give
    // their one line and nothing else.
    EXPECT_NE(r.out.find("usage: ksbpack DESC -o OUT"), std::string::npos) << r.out;
  }
}

TEST_F(KsbpackE2e, IntoAndRemoveChangeTheFileInPlace) {
  // DATA 1 is there to be replaced, with a new name and new data, and the empty DATA 2 to be
  // removed.
  WriteFile(Path("a.desc"), "resource 'DATA' 1\n  text \"one\"\nend\nresource 'DATA' 2\nend\n");
  WriteFile(Path("b.desc"), "resource 'DATA' 1 \"new\"\n  text \"uno\"\nend\n");
  ASSERT_EQ(Ksbpack({"a.desc", "-o", "f.ksb"}).status, 0);
  // Set before both changes, because a file that is replaced by a newly written one loses its mode
  // unless the mode is carried over.
  chmod(Path("f.ksb").c_str(), 0640);
  auto r = Ksbpack({"--into", "f.ksb", "b.desc"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = Ksbpack({"--into", "f.ksb", "--remove", "DATA:2"});
  ASSERT_EQ(r.status, 0) << r.out;
  // DATA 1 appears once, with the new text and name: --into replaces a resource of the same type
  // and ID instead of adding a second.
  EXPECT_EQ(rsrcfixture::Read(ReadFile(Path("f.ksb"))),
            std::vector<rsrcfixture::Rsrc>{R("DATA", 1, "uno", "new")});
  struct stat st;
  ASSERT_EQ(stat(Path("f.ksb").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ExpectRoundTrip("f.ksb");
}

}  // namespace
