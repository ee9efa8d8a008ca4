// From C source to a running code resource: each example's run.sh builds it through
// linkgen, the compiler, the linker and codepack and runs it with ksbrun; copies packed
// from a changed map or type show ksbrun (and ksbdump --check) refusing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

const std::string kSource = KT_SOURCE_DIR;
const std::string kBin = KT_BUILD_DIR;

// What ksbrun prints for the example of a route, after its own build lines.
std::string RunLines(const std::string& tools, int bytes) {
  return "== ksbrun hello.ksb\n"
         "ksbrun: running \"hello\" (type KRSB, version 1, " +
         std::to_string(bytes) +
         " bytes, 3 subroutines)\n"
         "hello from a code resource built with the " +
         tools +
         " tools\n"
         "ksbrun: \"hello\" returned 1238\n";
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Runs examples/<route>/run.sh on the programs of this build into run (its scratch folder).
testutil::RunResult RunExample(const std::string& route, const std::string& run,
                               const std::string& watcom = "") {
  std::string script = "KT_BIN='" + kBin + "' KT_RUN_DIR='" + run + "'" +
                       (watcom.empty() ? "" : " WATCOM='" + watcom + "'") + " bash '" + kSource +
                       "/examples/" + route + "/run.sh'";
  return testutil::Run("/bin/sh", {"-c", script});
}

bool HaveProgram(const std::string& name) {
  return testutil::Run("/bin/sh", {"-c", "command -v " + name}).status == 0;
}

#ifdef KT_KSBRUN

TEST(GnuRoute, BuildsRunsAndRefusesDamagedCopies) {
  if (!(HaveProgram("clang") || HaveProgram("gcc")) ||
      !(HaveProgram("ld.lld") || HaveProgram("ld"))) {
    GTEST_SKIP() << "no 32-bit C compiler or linker for the GNU route";
  }
  testutil::ScratchDir dir;
  const std::string run = dir / "gnu";
  testutil::RunResult r = RunExample("gnu", run);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string work = run + "/hello.krsb";
  const std::string image = testutil::ReadFile(work + "/hello.tmp");
  EXPECT_TRUE(EndsWith(r.out, RunLines("GNU", static_cast<int>(image.size())))) << r.out;

  // Each case packs the image again, from the map changed as given, with codepack's -t.
  const std::string map = testutil::ReadFile(work + "/hello.map");
  const std::string slotLine = map.substr(map.rfind('\n', map.find("gKRSBAddNums")) + 1, 8);
  struct Case {
    const char* label;
    std::string from, to, type;
    std::string why;  // ksbrun's refusal after "ksbrun: <file>: "
    bool checkFails;  // ksbdump --check refuses it as well
  } cases[] = {
      {"SlotOutside", slotLine + " D gKRSBAddNums", "ffffff00 D gKRSBAddNums", "KRSB",
       "subroutine 'AddNums': its slot at 0xffffff00 lies outside the image (" +
           std::to_string(image.size()) + " bytes)",
       true},
      {"SlotNotMarker", slotLine + " D gKRSBAddNums", "00000010 D gKRSBAddNums", "KRSB",
       "subroutine 'AddNums': its slot at 0x00000010 does not hold the glue's initial value "
       "\"KRSB\"",
       true},
      {"NotProvided", "gKRSBHostNum", "gKRSBShout1", "KRSB",
       "subroutine 'Shout1' is not one ksbrun provides", false},
      {"CinType", "", "", "CIN", "code type 'CIN ' is not one ksbrun runs (it runs 'KRSB')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::ScratchDir copy;
    std::string changed = map;
    if (!c.from.empty()) {
      ASSERT_NE(changed.find(c.from), std::string::npos) << map;
      changed.replace(changed.find(c.from), c.from.size(), c.to);
    }
    testutil::WriteFile(copy / "hello.map", changed);
    testutil::WriteFile(copy / "hello.tmp", image);
    testutil::RunResult pack = testutil::Run(
        KT_CODEPACK, {"-c", "hello", "-t", c.type, "-v", "1", "-d", copy.path().string()});
    ASSERT_EQ(pack.status, 0) << pack.out;
    const std::string ksb = copy / "hello.ksb";
    testutil::RunResult k = testutil::Run(KT_KSBRUN, {ksb});
    EXPECT_EQ(k.status, 2);
    EXPECT_EQ(k.out, "ksbrun: " + ksb + ": " + c.why + "\n");
    if (c.checkFails) {
      testutil::RunResult check = testutil::Run(KT_KSBDUMP, {"--check", ksb});
      EXPECT_EQ(check.status, 2) << check.out;
      EXPECT_EQ(check.out.rfind(ksb + ": 'KIsb' id 0 \"hello\": ", 0), 0u) << check.out;
    }
  }
}

TEST(WatcomRoute, BuildsAndRuns) {
  const char* env = std::getenv("WATCOM");
  const std::string watcom = env ? env : "";
  if (watcom.empty() || !testutil::Exists(watcom + "/binl64/wcc386")) {
    GTEST_SKIP() << "no Watcom tools: WATCOM does not name a folder with binl64/wcc386";
  }
  testutil::ScratchDir dir;
  testutil::RunResult r = RunExample("watcom", dir / "watcom", watcom);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string image = testutil::ReadFile(dir / "watcom/hello.krsb/hello.tmp");
  EXPECT_TRUE(EndsWith(r.out, RunLines("Watcom", static_cast<int>(image.size())))) << r.out;
}

TEST(Ksbrun, RefusesFilesItCannotRun) {
  testutil::ScratchDir dir;
  struct Case {
    const char* label;
    std::string bytes, why;
  } cases[] = {
      {"NoImage", rsrcfixture::Write({rsrcfixture::R("PLAT", 0, "i386", "x")}),
       "no 'KRSB' resource"},
      {"NotResourceFile", "plain text\n", "not a resource file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::WriteFile(dir / "x.ksb", c.bytes);
    testutil::RunResult k = testutil::Run(KT_KSBRUN, {dir / "x.ksb"});
    EXPECT_EQ(k.status, 2);
    EXPECT_EQ(k.out, "ksbrun: " + (dir / "x.ksb") + ": " + c.why + "\n");
  }
  testutil::RunResult usage = testutil::Run(KT_KSBRUN, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "usage: ksbrun FILE.ksb\n");
}

#else

TEST(GnuRoute, BuildsRunsAndRefusesDamagedCopies) {
  GTEST_SKIP() << "ksbrun is not built: this compiler cannot make 32-bit x86 programs";
}

#endif

}  // namespace
