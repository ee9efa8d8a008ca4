// What a user of command-line tools and of a C++ library expects: --help and --version,
// result codes in words, a lost standard output reported as a failure, and an installed
// tree that other projects build against with CMake and with pkg-config.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/paramname.h"
#include "common/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string kCodepackUsage =
    "# Usage - codepack -c <name> -t <type> -d <code's directory> \n"
    " -r <resource file> -v <version> -vi <vi for KRSB replacement>\n";
const std::string kLinkgenUsage = "# Usage - linkgen -f <make file, full pathname>\n";

std::string VersionLine(const std::string& prog) {
  return prog + " (korvane code tools) " KT_PROJECT_VERSION "\n";
}

// ---- --help and --version ----------------------------------------------------------------

struct InfoCase {
  const char* label;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out;  // exact output; empty: starts with the program's usage line
};

// The start of a program's usage text, for the programs whose text is long.
std::string UsageStart(const std::string& program) {
  std::string name = std::filesystem::path(program).filename().string();
  if (name == "ksbdump") return "usage: ksbdump [--json]";
  if (name == "codepack")
    return "usage: codepack -c <name> -t <type> -v <version> -d <code's directory>\n";
  if (name == "linkgen") return kLinkgenUsage;
  return name == "ksbrun" ? "usage: ksbrun [OPTION]... FILE.ksb\n"
                          : "usage: " + name + " DESC -o OUT\n";
}

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.label; }

class StandardOptions : public testing::TestWithParam<InfoCase> {};

TEST_P(StandardOptions, AnswerOnStandardOutput) {
  const InfoCase& c = GetParam();
  testutil::ScratchDir dir;
  RunResult r = testutil::Run(c.program, c.args, dir.path().string(), "prog");
  EXPECT_EQ(r.status, c.status) << r.out;
  if (c.out.empty()) {
    EXPECT_EQ(r.out.rfind(UsageStart(c.program), 0), 0u) << r.out;
  } else {
    EXPECT_EQ(r.out, c.out);
  }
}

const InfoCase kInfoCases[] = {
    {"CodepackHelp", KT_CODEPACK, {"--help"}, 0, ""},
    {"CodepackShortHelp", KT_CODEPACK, {"-h"}, 0, ""},
    {"CodepackVersion", KT_CODEPACK, {"--version"}, 0, VersionLine("codepack")},
    // Where an option may stand, also after other options; the rest is not looked at.
    {"CodepackHelpAfterOption", KT_CODEPACK, {"-c", "demo", "--help", "-zz"}, 0, ""},
    {"CodepackShortHelpAfterOption", KT_CODEPACK, {"-c", "demo", "-h"}, 0, ""},
    // A bad option still prints the short usage text of the refusals.
    {"CodepackUpperCaseH",
     KT_CODEPACK,
     {"-H", "x"},
     2,
     "prog - \"-H\" is not an option.\n" + kCodepackUsage},
    {"CodepackVersionBeforeRefusal", KT_CODEPACK, {"--version", "x"}, 0, VersionLine("codepack")},
    // As the value of an option it is a value: here a name, and the type is missing.
    {"CodepackHelpAsValue",
     KT_CODEPACK,
     {"-c", "--help"},
     2,
     "prog - has an unrecognized type '    '\n" + kCodepackUsage},
    {"CodepackOtherLongOption",
     KT_CODEPACK,
     {"--helps", "x"},
     2,
     "prog - \"--helps\" is not an option.\n" + kCodepackUsage},
    {"LinkgenHelp", KT_LINKGEN, {"--help"}, 0, kLinkgenUsage},
    {"LinkgenShortHelp", KT_LINKGEN, {"-h"}, 0, kLinkgenUsage},
    {"LinkgenVersion", KT_LINKGEN, {"--version"}, 0, VersionLine("linkgen")},
    {"LinkgenOneOtherArgument",
     KT_LINKGEN,
     {"-help"},
     1,
     "wrong number of arguments to linkgen (1)\n" + kLinkgenUsage},
    {"KsbdumpHelp", KT_KSBDUMP, {"--help"}, 0, ""},
    {"KsbdumpShortHelp", KT_KSBDUMP, {"-h"}, 0, ""},
    {"KsbdumpVersion", KT_KSBDUMP, {"--version"}, 0, VersionLine("ksbdump")},
    {"KsbdumpVersionAmongFiles", KT_KSBDUMP, {"a.ksb", "--version"}, 0, VersionLine("ksbdump")},
    {"KsbdumpVersionAfterDashDash",
     KT_KSBDUMP,
     {"--", "--version"},
     2,
     "ksbdump: --version: cannot be opened: not found\n"},
    {"KsbpackHelp", KT_KSBPACK, {"--help"}, 0, ""},
    {"KsbpackShortHelp", KT_KSBPACK, {"-h"}, 0, ""},
    {"KsbpackVersion", KT_KSBPACK, {"--version"}, 0, VersionLine("ksbpack")},
#ifdef KT_KSBRUN
    {"KsbrunHelp", KT_KSBRUN, {"--help"}, 0, ""},
    {"KsbrunShortHelp", KT_KSBRUN, {"-h"}, 0, ""},
    {"KsbrunVersion", KT_KSBRUN, {"--version"}, 0, VersionLine("ksbrun")},
    // Only as the one argument: with another it is the usage refusal, as any two words.
    {"KsbrunVersionAndFile",
     KT_KSBRUN,
     {"--version", "a.ksb"},
     2,
     "usage: ksbrun [OPTION]... FILE.ksb\n"},
    // A file that cannot be read is refused with the host's reason in words.
    {"KsbrunMissingFile",
     KT_KSBRUN,
     {"nope.ksb"},
     2,
     "ksbrun: nope.ksb: cannot be read: no such file or directory\n"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Table, StandardOptions, testing::ValuesIn(kInfoCases),
                         testutil::ByLabel());

// codepack's --help names every option with its meaning, in 80 columns.
TEST(CodepackHelp, NamesEveryOptionWithinEightyColumns) {
  testutil::ScratchDir dir;
  RunResult r = testutil::Run(KT_CODEPACK, {"--help"}, dir.path().string());
  ASSERT_EQ(r.status, 0);
  for (const char* opt : {"\n  -c <name> ", "\n  -t <type> ", "\n  -v <version> ",
                          "\n  -d <directory> ", "\n  -r <file> ", "\n  -vi <vi file> ",
                          "\n  -m <bytes> ", "\n  -h, --help ", "\n  --version "}) {
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  }
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << r.out.substr(start, end - start);
  }
}

// ---- A standard output that cannot be written --------------------------------------------

struct FullRun {
  int status = -1;
  std::string err;  // standard error
};

// Runs program with args in cwd, its standard output on /dev/full; what the run prints
// is then its standard error alone.
FullRun RunIntoFullDevice(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" >/dev/full", program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  RunResult r = testutil::Run("/bin/sh", shellArgs, cwd);
  return FullRun{r.status, r.out};
}

const char kDirectives[] =
    "type = KRSB\r\nname = demo\r\ncodeDir = @DIR@\r\nwcDir = C:\\wc\r\n"
    "cinToolsDir = tools\r\n";

TEST(LostOutput, IsAFailureWhateverTheRunDid) {
  if (!testutil::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testutil::ScratchDir dir;
  std::string d = dir.path().string();
  WriteFile(dir / "demo.tmp", codefixture::Image(64, 0));
  WriteFile(dir / "demo.map", codefixture::Map({}));
  std::string dosDir = "C:" + d;
  for (char& ch : dosDir) ch = ch == '/' ? '\\' : ch;
  std::string directives = kDirectives;
  directives.replace(directives.find("@DIR@"), 5, dosDir);
  WriteFile(dir / "demo.kd", directives);

  const std::vector<std::string> build = {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", "."};
  struct {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"CodepackBuilt", KT_CODEPACK, build, 2},
      {"CodepackRefused", KT_CODEPACK, {"-x", "1"}, 2},
      {"CodepackHelp", KT_CODEPACK, {"--help"}, 2},
      {"CodepackVersion", KT_CODEPACK, {"--version"}, 2},
      {"LinkgenWrote", KT_LINKGEN, {"-f", "demo.kd"}, 1},
      {"LinkgenHelp", KT_LINKGEN, {"--help"}, 1},
      {"KsbdumpVersion", KT_KSBDUMP, {"--version"}, 2},
      {"KsbdumpHelp", KT_KSBDUMP, {"--help"}, 2},
      {"KsbpackVersion", KT_KSBPACK, {"--version"}, 2},
      {"KsbpackHelp", KT_KSBPACK, {"--help"}, 2},
#ifdef KT_KSBRUN
      {"KsbrunVersion", KT_KSBRUN, {"--version"}, 2},
      {"KsbrunHelp", KT_KSBRUN, {"--help"}, 2},
#endif
  };
  for (const auto& c : cases) {
    FullRun r = RunIntoFullDevice(c.program, c.args, d);
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
    std::string prog = std::filesystem::path(c.program).filename().string();
    EXPECT_EQ(r.err, prog + ": the standard output cannot be written\n") << c.label;
  }
  // The files were written all the same; only their report was lost.
  EXPECT_TRUE(testutil::Exists(dir / "demo.ksb"));
  EXPECT_TRUE(testutil::Exists(dir / "demo.lnk"));
}

// ---- Result codes in words ---------------------------------------------------------------

class CodeMeaning : public testing::Test {
 protected:
  testutil::ScratchDir dir_;
  std::string DosDir() const {
    std::string dos = "C:" + dir_.path().string();
    for (char& ch : dos) ch = ch == '/' ? '\\' : ch;
    return dos;
  }
  RunResult Codepack(const std::string& codeDir, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"-c", "demo", "-t", "KRSB", "-v", "1", "-d", codeDir};
    a.insert(a.end(), more.begin(), more.end());
    return testutil::Run(KT_CODEPACK, a, dir_.path().string(), "codepack");
  }
};

// Each line that carries a bare code is followed by the code's meaning and the file, the
// file named as the user gave it: the code directory as typed (DOS text or host path,
// with or without its separator) with the name added, -r and -vi files as typed.
TEST_F(CodeMeaning, FollowsEveryCodeLine) {
  std::string d = dir_.path().string();
  WriteFile(dir_ / "notes.txt", "not a resource file\n");
  struct {
    const char* label;
    bool map;         // demo.map is there
    const char* tmp;  // what stands at demo.tmp: "file" or "dir"
    bool ksbIsDir;
    std::string codeDir;
    std::vector<std::string> more;
    std::string lines;
  } cases[] = {
      {"MapMissingHostDirWithSlash",
       false,
       "file",
       false,
       d + "/",
       {},
       "FMOpen error 7 on map file\n  (7: not found: " + d + "/demo.map)\n"},
      {"ImageIsAFolderDosDir",
       true,
       "dir",
       false,
       DosDir(),
       {},
       "FMOpen error 8\n  (8: access denied: " + DosDir() + "\\demo.tmp)\n"},
      {"OutputCannotBeCreated",
       true,
       "file",
       true,
       ".",
       {},
       "RCreateCorrectFile error 8\n  (8: access denied: ./demo.ksb)\n"},
      {"ExtraFileNoResourceFile",
       true,
       "file",
       false,
       ".",
       {"-r", d + "/notes.txt"},
       "error 13 opening new code resource's resource file\n"
       "  (13: not a resource file: " +
           d + "/notes.txt)\n"},
      {"ViMissing",
       true,
       "file",
       false,
       ".",
       {"-vi", "C:\\nowhere\\x.vi"},
       "error 7 opening new code resource's resource file\n"
       "  (7: not found: C:\\nowhere\\x.vi)\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "demo.tmp");
    std::filesystem::remove_all(dir_ / "demo.ksb");
    std::filesystem::remove(dir_ / "demo.map");
    if (c.map) WriteFile(dir_ / "demo.map", codefixture::Map({}));
    if (std::string(c.tmp) == "file") WriteFile(dir_ / "demo.tmp", codefixture::Image(64, 0));
    if (std::string(c.tmp) == "dir") std::filesystem::create_directory(dir_ / "demo.tmp");
    if (c.ksbIsDir) std::filesystem::create_directory(dir_ / "demo.ksb");
    RunResult r = Codepack(c.codeDir, c.more);
    EXPECT_EQ(r.status, 2) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.label << "\n" << r.out;
  }
}

// A host error that the library has no code of its own for is still named in the meaning
// line (the code stays 6); a full disk says so, with its own code 9.
TEST_F(CodeMeaning, SaysWhatTheHostReported) {
  WriteFile(dir_ / "demo.map", codefixture::Map({}));
  WriteFile(dir_ / "demo.tmp", codefixture::Image(64, 0));
  const std::string faults = std::string(KT_BUILD_DIR) + "/codepack_faults";
  struct {
    const char* fault;  // KT_FAIL_IO
    std::string lines;
  } cases[] = {
      {"open:1:30", "FMOpen error 6 on map file\n  (6: read-only file system: ./demo.map)\n"},
      {"open:3:30", "RCreateCorrectFile error 6\n  (6: read-only file system: ./demo.ksb)\n"},
      {"rename:1:30", "resource error 6 on RCloseFile\n  (6: read-only file system: ./demo.ksb)\n"},
      {"open:3:5", "RCreateCorrectFile error 6\n  (6: input/output error: ./demo.ksb)\n"},
      {"fflush:1:28", "resource error 9 on RCloseFile\n  (9: disk full: ./demo.ksb)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = testutil::Run("/usr/bin/env",
                                {std::string("KT_FAIL_IO=") + c.fault, faults, "-c", "demo", "-t",
                                 "KRSB", "-v", "1", "-d", "."},
                                dir_.path().string());
    EXPECT_EQ(r.status, 2) << c.fault << "\n" << r.out;
    EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.fault << "\n" << r.out;
  }
}

// ---- Shell completion --------------------------------------------------------------------

// Without bash-completion the script lists folders (to walk to a file) and files of the
// option's extensions: each name once, a folder whose name has such an extension too.
TEST(Completion, OffersEachFolderAndFileOfTheKindOnce) {
  testutil::ScratchDir dir;
  for (const char* f : {"a.ksb", "b.vi", "c.kd", "d.txt"}) WriteFile(dir / f, "");
  for (const char* d : {"sub", "old.ksb"}) std::filesystem::create_directory(dir / d);
  const std::string script = std::string(KT_SOURCE_DIR) + "/completion/korvane-tools.bash";
  struct {
    const char* words;  // the command line, the word being completed last
    const char* fn;
    std::string want;  // the offers, sorted, one a line
  } cases[] = {
      {"codepack -r ''", "_kt_codepack", "a.ksb\nb.vi\nold.ksb\nsub\n"},
      {"codepack -c demo -vi ''", "_kt_codepack", "b.vi\nold.ksb\nsub\n"},
      {"linkgen -f ''", "_kt_linkgen", "c.kd\nold.ksb\nsub\n"},
      {"ksbdump --check ''", "_kt_ksbdump", "a.ksb\nb.vi\nold.ksb\nsub\n"},
      {"ksbrun ''", "_kt_ksbrun", "a.ksb\nold.ksb\nsub\n"},
      {"ksbrun --v", "_kt_ksbrun", "--version\n"},
      {"ksbdump --so", "_kt_ksbdump", "--source\n"},
      {"ksbdump --source ''", "_kt_ksbdump", "a.ksb\nb.vi\nold.ksb\nsub\n"},
      {"ksbpack x.desc -o ''", "_kt_ksbpack", "a.ksb\nb.vi\nc.kd\nd.txt\nold.ksb\nsub\n"},
      {"linkgen -", "_kt_linkgen", "--help\n--version\n-f\n-h\n"},
      {"codepack -c demo -h", "_kt_codepack", "-h\n"},
      {"ksbrun --trace --s", "_kt_ksbrun", "--services\n--stub\n"},
      {"ksbrun --services x.so --stub N=1 ''", "_kt_ksbrun", "a.ksb\nold.ksb\nsub\n"},
  };
  for (const auto& c : cases) {
    std::string cmd = "source '" + script + "' && COMP_WORDS=(" + c.words +
                      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " + c.fn +
                      " && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    RunResult r =
        testutil::Run("/bin/bash", {"--norc", "--noprofile", "-c", cmd}, dir.path().string());
    EXPECT_EQ(r.status, 0) << c.words << "\n" << r.out;
    EXPECT_EQ(r.out, c.want) << c.words;
  }
}

// ---- The installed tree ------------------------------------------------------------------

// A consumer of the library: a zone, a handle, a formatted message and a code in words.
const char kConsumerMain[] = R"(#include <cstdio>
#include <korvane/support/report.h>
#include <korvane/memory/memory.h>
#include <korvane/support/support.h>
#include <korvane/resource/resource.h>
#include <korvane/platform/hostpath.h>

int main() {
  if (MInitMemory(0) != 0) return 3;
  Handle h = AZNewHandle(100);
  if (!h) return 4;
  MsgPrintf("handle of %ld bytes, code 7 is %s", AZGetHandleSize(h), ResultCodeText(7));
  return 0;
}
)";

const char kConsumerCMake[] = R"(cmake_minimum_required(VERSION 3.20)
project(consumer CXX)
find_package(korvane_codetools CONFIG REQUIRED)
if(NOT TARGET korvane::codepack OR NOT TARGET korvane::linkgen)
  message(FATAL_ERROR "the package does not name the programs")
endif()
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE korvane::mg)
)";

RunResult Shell(const std::string& command) { return testutil::Run("/bin/sh", {"-c", command}); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(InstalledTree, BuildsAConsumerWithCMakeAndWithPkgConfig) {
  testutil::ScratchDir dir;
  std::string prefix = dir / "prefix";
  RunResult r = Shell(std::string(Quoted(KT_CMAKE)) + " --install " + Quoted(KT_BUILD_DIR) +
                      " --prefix " + Quoted(prefix) + " --strip");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f :
       {"bin/codepack", "bin/linkgen", "bin/ksbdump", "share/man/man1/codepack.1",
        "share/bash-completion/completions/codepack", "share/doc/korvane_codetools/ksbdump.md",
        "include/korvane/mgtypes.h", "include/korvane/resource/resource.h",
        "include/korvane/ksbrun.h", "share/doc/korvane_codetools/LOADING.md"}) {
    EXPECT_TRUE(testutil::Exists(prefix + "/" + f)) << f;
  }
  EXPECT_FALSE(testutil::Exists(prefix + "/include/korvane/memory/memory_internal.h"));
  r = testutil::Run(prefix + "/bin/codepack", {"--version"});
  EXPECT_EQ(r.out, VersionLine("codepack"));

  const std::string want = "handle of 100 bytes, code 7 is not found\n";
  std::string src = dir / "consumer";
  std::filesystem::create_directory(src);
  WriteFile(src + "/main.cpp", kConsumerMain);
  WriteFile(src + "/CMakeLists.txt", kConsumerCMake);
  std::string flags = KT_CONSUMER_FLAGS;
  r = Shell(std::string(Quoted(KT_CMAKE)) + " -S " + Quoted(src) + " -B " + Quoted(src + "/build") +
            " -DCMAKE_PREFIX_PATH=" + Quoted(prefix) +
            " -DCMAKE_CXX_COMPILER=" + Quoted(KT_CONSUMER_CXX) +
            " -DCMAKE_CXX_FLAGS=" + Quoted(flags) + " -DCMAKE_BUILD_TYPE=Release && " +
            Quoted(KT_CMAKE) + " --build " + Quoted(src + "/build"));
  ASSERT_EQ(r.status, 0) << r.out;
  r = testutil::Run(src + "/build/consumer", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);

  // The same program through pkg-config, with the prefix found from the .pc file's place.
  r = Shell("PKG_CONFIG_PATH=" + Quoted(prefix + "/" KT_INSTALL_LIBDIR "/pkgconfig") +
            " && export " + "PKG_CONFIG_PATH && " + Quoted(KT_CONSUMER_CXX) + " " + flags + " " +
            Quoted(src + "/main.cpp") + " -o " + Quoted(src + "/pc-consumer") +
            " $(pkg-config --cflags --libs korvane-mg)");
  if (r.status != 0 && Shell("command -v pkg-config").status != 0) {
    GTEST_SKIP() << "pkg-config is not installed";
  }
  ASSERT_EQ(r.status, 0) << r.out;
  r = testutil::Run(src + "/pc-consumer", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
}

}  // namespace
