// ksbrun as a developer runs it: damaged files refused by it and by ksbdump --check alike,
// code resources of both routes that fault, each caught with its line after what was
// printed before, and subroutines bound to a services library, stubs and the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ksbcases.h"
#include "common/testutil.h"

namespace {

#ifdef KT_KSBRUN

const std::string kSource = KT_SOURCE_DIR;
const std::string kBin = KT_BUILD_DIR;

class CraftedFile : public testing::TestWithParam<ksbcases::Case> {};

// Every file the loader refuses, ksbdump --check reports: the rules are the same.
TEST_P(CraftedFile, RefusedByTheLoaderAndTheCheck) {
  const ksbcases::Case& c = GetParam();
  testutil::ScratchDir dir;
  const std::string file = dir / "x.ksb";
  testutil::WriteFile(file, c.file);
  testutil::RunResult run = testutil::Run(KT_KSBRUN, {file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "ksbrun: " + file + ": " + c.why + "\n");
#ifdef KT_KSBDUMP
  testutil::RunResult check = testutil::Run(KT_KSBDUMP, {"--check", file});
  if (c.why.rfind("subroutine 'Shout", 0) == 0 || c.why == "no 'KRSB' resource") {
    EXPECT_EQ(check.status, 0) << "only the loader lacks this service\n" << check.out;
  } else {
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_NE(check.out, file + ": ok\n");
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedFile, testing::ValuesIn(ksbcases::Refused()),
                         [](const testing::TestParamInfo<ksbcases::Case>& i) {
                           return std::string(i.param.label);
                         });

// A file too large for any resource file is refused by both, by its size alone (a sparse
// file: nothing of it is read).
TEST(CraftedLargeFile, RefusedByTheLoaderAndTheCheck) {
  testutil::ScratchDir dir;
  const std::string file = dir / "x.ksb";
  testutil::WriteFile(file, ksbcases::File(ksbcases::Image()));
  std::filesystem::resize_file(file, uint64_t{1} << 31);
  const std::string why = ": is larger than 2147483647 bytes: no resource file can be\n";
  testutil::RunResult run = testutil::Run(KT_KSBRUN, {file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "ksbrun: " + file + why);
#ifdef KT_KSBDUMP
  testutil::RunResult check = testutil::Run(KT_KSBDUMP, {"--check", file});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, file + why);
#endif
}

// One large entry that many references share is refused from the map, in little memory:
// the loader reads no data before the file is found sound.
TEST(KsbrunMemory, ManyReferencesToOneLargeEntry) {
  using rsrcfixture::R;
  std::vector<rsrcfixture::Rsrc> rsrcs = {
      R("PLAT", 0, "i386", "demo"),
      R("KRSB", 0, ksbcases::Image() + std::string(1 << 20, '\x90'), "demo")};
  const int kRefs = 5000;
  for (int i = 1; i <= kRefs; ++i) rsrcs.push_back(R("DATA", i, "x"));
  std::string file = rsrcfixture::Write(rsrcs);
  const size_t refs = ksbcases::MapAt(file) + 56 + 12 * 3;
  const uint32_t image = rsrcfixture::GetBE32(file, refs + 20 + 12);
  for (int i = 0; i < kRefs; ++i) {
    file = ksbcases::Put32(file, refs + 40 + 20 * static_cast<size_t>(i) + 12, image);
  }
  testutil::ScratchDir dir;
  testutil::WriteFile(dir / "x.ksb", file);
  // 64 MiB of address space: far less than one copy of the entry per reference.
  testutil::RunResult r = testutil::Run(
      "/bin/sh",
      {"-c", "ulimit -v 65536; '" + std::string(KT_KSBRUN) + "' '" + (dir / "x.ksb") + "'"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "ksbrun: " + (dir / "x.ksb") +
                       ": not a resource file: two of its regions share bytes at offset " +
                       std::to_string(32 + image) + "\n");
}

// The map beside the .ksb is read a line at a time and only the symbols inside the code
// resource's memory are kept: a map far larger than the address space the loader is
// given still names the place of a fault, and the rest of an overlong line is no symbol.
TEST(KsbrunMemory, ALargeMapIsReadALineAtATime) {
  testutil::ScratchDir dir;
  testutil::WriteFile(dir / "x.ksb", ksbcases::File(ksbcases::Image(), {}));
  std::string map = std::string(4095, 'z') + "00000008 T Wrong\n00000004 T Here\n";
  const std::string far = "ffff0000 T Far_away_from_the_image_and_never_kept\n";
  map.reserve(map.size() + 700000 * far.size());
  for (int i = 0; i < 700000; ++i) map += far;
  testutil::WriteFile(dir / "x.map", map);
  map = std::string();
  // The first page of the image is kept from stores: the image's bytes at 8 store there.
  testutil::RunResult r = testutil::Run(
      "/bin/sh",
      {"-c", "ulimit -v 65536; '" + std::string(KT_KSBRUN) + "' '" + (dir / "x.ksb") + "'"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("at offset 0x00000008 (Here+0x4)\n"), std::string::npos) << r.out;
}

TEST(KsbrunCommandLine, OptionsAndTheirRefusals) {
  testutil::ScratchDir dir;
  const std::string file = dir / "x.ksb";
  testutil::WriteFile(file, ksbcases::File(ksbcases::Image(), {{64, "PrintTxt"}, {68, "Shout"}}));
  const std::string usage = "usage: ksbrun [OPTION]... FILE.ksb\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, usage},
      {{file, file}, usage},
      {{"--stub", "Shout", file},
       "ksbrun: --stub needs NAME=VALUE with a 32-bit number: 'Shout'\n" + usage},
      {{"--stub", "Shout=4294967296", file},
       "ksbrun: --stub needs NAME=VALUE with a 32-bit number: 'Shout=4294967296'\n" + usage},
      {{"--timeout", "-1", file},
       "ksbrun: --timeout needs a number of seconds from 0 to 86400: '-1'\n" + usage},
      {{"--timeout"}, "ksbrun: --timeout needs a value\n" + usage},
      {{"--frobnicate", file}, "ksbrun: unknown option '--frobnicate'\n" + usage},
      {{"--map", dir / "none.map", "--stub", "Shout=1", file},
       "ksbrun: " + file + ": the map " + (dir / "none.map") + " cannot be read\n"},
      {{"--services", dir / "none.so", file}, ""},  // the loader's own reason follows
  };
  for (const Case& c : cases) {
    testutil::RunResult r = testutil::Run(KT_KSBRUN, c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  testutil::RunResult lib = testutil::Run(KT_KSBRUN, {"--services", dir / "none.so", file});
  EXPECT_EQ(lib.out.rfind("ksbrun: " + file + ": the services library " + (dir / "none.so") +
                              " cannot be loaded: ",
                          0),
            0u)
      << lib.out;
  testutil::RunResult help = testutil::Run(KT_KSBRUN, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, testutil::Run(KT_KSBRUN, {"--help"}).out);
  EXPECT_NE(help.out.find("--services LIB.so"), std::string::npos) << help.out;
}

bool HaveProgram(const std::string& name) {
  return testutil::Run("/bin/sh", {"-c", "command -v " + name + " >/dev/null"}).status == 0;
}

// The code resources of tests/e2e/loader built on one route, with the services library.
struct LoaderBuild {
  std::string route, dir, skip, out;
  bool ok = false;
};

LoaderBuild Build(const std::string& route, const testutil::ScratchDir& scratch) {
  LoaderBuild b;
  b.route = route;
  b.dir = scratch / route;
  std::string env;
  if (route == "watcom") {
    const char* w = std::getenv("WATCOM");
    if (!w || !testutil::Exists(std::string(w) + "/binl64/wcc386")) {
      b.skip = "no Watcom tools: WATCOM does not name a folder with binl64/wcc386";
      return b;
    }
  } else if (!(HaveProgram("clang") || HaveProgram("gcc")) ||
             !(HaveProgram("ld.lld") || HaveProgram("ld"))) {
    b.skip = "no 32-bit C compiler or linker for the GNU route";
    return b;
  }
  const std::string script = "set -e; cmake -S '" + kSource + "/tests/e2e/loader' -B '" + b.dir +
                             "' -DKT_ROUTE=" + route + " -DKORVANE_LINKGEN='" + kBin +
                             "/linkgen' -DKORVANE_CODEPACK='" + kBin +
                             "/codepack' >/dev/null && cmake --build '" + b.dir +
                             "' >/dev/null && gcc -m32 -shared -fPIC -o '" + b.dir +
                             "/services.so' '" + kSource + "/tests/e2e/loader/services.c'";
  testutil::RunResult r = testutil::Run("/bin/sh", {"-c", script});
  b.out = r.out;
  b.ok = r.status == 0;
  return b;
}

// Runs ksbrun with its standard output to a file, as a CI job does, and answers the file's
// text after the status; standard error apart.
struct Ran {
  int status = -1;
  std::string out, err;
};

Ran RunToFile(const LoaderBuild& b, const std::string& name, const std::string& options) {
  const std::string ksb = b.dir + "/" + name + ".krsb/" + name + ".ksb";
  const std::string out = b.dir + "/" + name + ".out", err = b.dir + "/" + name + ".err";
  testutil::RunResult r =
      testutil::Run("/bin/sh", {"-c", "'" + std::string(KT_KSBRUN) + "' " + options + " '" + ksb +
                                          "' >'" + out + "' 2>'" + err + "'; echo $?"});
  Ran ran;
  ran.status = std::atoi(r.out.c_str());
  ran.out = testutil::ReadFile(out);
  ran.err = testutil::ReadFile(err);
  return ran;
}

bool FilterRefused(const Ran& r) {
  return r.err.find("the host refuses the system call filter") != std::string::npos;
}

class Route : public testing::TestWithParam<const char*> {};

TEST_P(Route, FaultsAreCaughtAfterWhatWasPrinted) {
  testutil::ScratchDir scratch;
  const LoaderBuild b = Build(GetParam(), scratch);
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  ASSERT_TRUE(b.ok) << b.out;
  // The entry function's name in each route's map.
  const std::string main = b.route == "watcom" ? "KrsbMain_" : "KrsbMain";
  struct Case {
    const char* name;
    std::string options, fault, symbol;
  } cases[] = {
      {"nullptr", "", "invalid memory access (to 0x00000000)", main},
      {"wild", "", "invalid memory access (to 0x00008000)", main},
      {"divide", "", "divide error", main},
      {"illegal", "", "illegal instruction", main},
      {"endless", "--timeout 1", "no return within 1 second (--timeout)", main},
      {"syscall", "", "a system call of its own (number 20)", main},
      {"deep", "", "stack overflow", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = RunToFile(b, c.name, c.options);
    if (c.fault.find("system call") != std::string::npos && FilterRefused(r)) {
      std::printf("skipped: the host refuses the system call filter: %s", r.err.c_str());
      continue;
    }
    if (r.out.find("the image's segments cannot be made") != std::string::npos) {
      GTEST_SKIP() << r.out;
    }
    EXPECT_EQ(r.status, 3) << r.out;
    const std::string head = std::string("ksbrun: running \"") + c.name + "\"";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    const std::string tail = "printed before the fault\nksbrun: \"" + std::string(c.name) +
                             "\": " + c.fault + " at offset 0x";
    const size_t at = r.out.find(tail);
    ASSERT_NE(at, std::string::npos) << r.out;
    // One line ends the output, with the nearest symbol of the map beside the .ksb.
    const std::string last = r.out.substr(at + tail.size());
    EXPECT_EQ(last.find('\n'), last.size() - 1) << r.out;
    if (!c.symbol.empty()) {
      EXPECT_NE(last.find(" (" + c.symbol + "+0x"), std::string::npos) << r.out;
    }
  }
  // A map given with --map names the place instead of the one beside the .ksb.
  testutil::WriteFile(b.dir + "/whole.map", "00000000 T Whole\n");
  const Ran mapped = RunToFile(b, "divide", "--map '" + b.dir + "/whole.map'");
  EXPECT_EQ(mapped.status, 3);
  EXPECT_NE(mapped.out.find("divide error at offset 0x"), std::string::npos) << mapped.out;
  EXPECT_NE(mapped.out.find(" (Whole+0x"), std::string::npos) << mapped.out;
}

TEST_P(Route, ServicesFromALibraryAndStubsWithTheTrace) {
  testutil::ScratchDir scratch;
  const LoaderBuild b = Build(GetParam(), scratch);
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  ASSERT_TRUE(b.ok) << b.out;
  const std::string lib = "--services '" + b.dir + "/services.so'";
  const Ran missing = RunToFile(b, "calls", lib);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find(": subroutine 'Answer' is not one ksbrun provides (give it with "
                             "--services LIB.so or --stub Answer=VALUE)\n"),
            std::string::npos)
      << missing.out;

  const Ran r = RunToFile(b, "calls", lib + " --stub Answer=-5 --trace");
  if (r.out.find("the image's segments cannot be made") != std::string::npos) GTEST_SKIP() << r.out;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The text lies on the code resource's own stack; its tab is printed escaped. A service
  // whose argument count ksbrun does not know shows its first stack words.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0].rfind("ksbrun: running \"calls\" (type KRSB, version 1, ", 0), 0u);
  EXPECT_EQ(lines[1], "on\\tstak");
  EXPECT_EQ(lines[2].rfind("ksbrun: trace: PrintTxt(", 0), 0u) << lines[2];
  EXPECT_EQ(lines[2].substr(lines[2].size() - 5), ") = 7");
  EXPECT_EQ(lines[3].rfind("ksbrun: trace: Twice(3, 4, ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 11), ", ...) = 14");
  EXPECT_EQ(lines[4], "greetings from the services library, 41");
  EXPECT_EQ(lines[5].rfind("ksbrun: trace: Greet(41, ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6].rfind("ksbrun: trace: Answer(", 0), 0u) << lines[6];
  EXPECT_EQ(lines[6].substr(lines[6].size() - 5), " = -5");
  EXPECT_EQ(lines[7], "ksbrun: \"calls\" returned 51");
}

INSTANTIATE_TEST_SUITE_P(Both, Route, testing::Values("gnu", "watcom"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

#else

TEST(Ksbrun, FaultsAndServices) {
  GTEST_SKIP() << "ksbrun is not built: this compiler cannot make 32-bit x86 programs";
}

#endif

}  // namespace
