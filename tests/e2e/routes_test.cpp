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

// A host that forbids local descriptor tables (some containers do) cannot run an image.
bool SegmentsRefused(const testutil::RunResult& r) {
  return r.status != 0 && r.out.find("the image's segments cannot be made") != std::string::npos;
}

bool HaveProgram(const std::string& name) {
  return testutil::Run("/bin/sh", {"-c", "command -v " + name}).status == 0;
}

#ifdef KT_KSBRUN

bool HaveGnuTools() {
  return (HaveProgram("clang") || HaveProgram("gcc")) &&
         (HaveProgram("ld.lld") || HaveProgram("ld"));
}

// The GNU example built into dir; its image and map are the inputs of the damaged copies.
struct GnuBuild {
  explicit GnuBuild(const testutil::ScratchDir& dir) {
    run = RunExample("gnu", dir / "gnu");
    if (run.status != 0) return;
    image = testutil::ReadFile(dir / "gnu/hello.krsb/hello.tmp");
    map = testutil::ReadFile(dir / "gnu/hello.krsb/hello.map");
    slotLine = map.substr(map.rfind('\n', map.find("gKRSBAddNums")) + 1, 8);
  }
  testutil::RunResult run;
  std::string image, map;
  std::string slotLine;  // the address with which AddNums's marker line begins
};

// Packs the image again into copy from the map with from replaced by to; answers the .ksb.
std::string PackCopy(const GnuBuild& b, const testutil::ScratchDir& copy, const std::string& from,
                     const std::string& to, const std::string& type = "KRSB") {
  std::string changed = b.map;
  if (!from.empty()) {
    EXPECT_NE(changed.find(from), std::string::npos) << b.map;
    if (changed.find(from) != std::string::npos)
      changed.replace(changed.find(from), from.size(), to);
  }
  testutil::WriteFile(copy / "hello.map", changed);
  testutil::WriteFile(copy / "hello.tmp", b.image);
  testutil::RunResult pack = testutil::Run(
      KT_CODEPACK, {"-c", "hello", "-t", type, "-v", "1", "-d", copy.path().string()});
  EXPECT_EQ(pack.status, 0) << pack.out;
  return copy / "hello.ksb";
}

TEST(GnuRoute, BuildsRunsAndRefusesDamagedCopies) {
  if (!HaveGnuTools()) GTEST_SKIP() << "no 32-bit C compiler or linker for the GNU route";
  testutil::ScratchDir dir;
  GnuBuild b(dir);
  if (SegmentsRefused(b.run)) GTEST_SKIP() << b.run.out;
  ASSERT_EQ(b.run.status, 0) << b.run.out;
  EXPECT_TRUE(EndsWith(b.run.out, RunLines("GNU", static_cast<int>(b.image.size())))) << b.run.out;

  struct Case {
    const char* label;
    std::string from, to, type;
    std::string why;  // ksbrun's refusal after "ksbrun: <file>: "
  } cases[] = {
      {"SlotOutside", b.slotLine + " D gKRSBAddNums", "ffffff00 D gKRSBAddNums", "KRSB",
       "subroutine 'AddNums': its slot at 0xffffff00 lies outside the image (" +
           std::to_string(b.image.size()) + " bytes)"},
      {"SlotNotMarker", b.slotLine + " D gKRSBAddNums", "00000060 D gKRSBAddNums", "KRSB",
       "subroutine 'AddNums': its slot at 0x00000060 does not hold the glue's initial value "
       "\"KRSB\""},
      {"SlotInHeader", b.slotLine + " D gKRSBAddNums", "00000010 D gKRSBAddNums", "KRSB",
       "subroutine 'AddNums': its slot at 0x00000010 lies inside the image header (8 to 47)"},
      {"NotProvided", "gKRSBHostNum", "gKRSBShout1", "KRSB",
       "subroutine 'Shout1' is not one ksbrun provides (give it with --services LIB.so or "
       "--stub Shout1=VALUE)"},
      {"CinType", "", "", "CIN", "code type 'CIN ' is not one ksbrun runs (it runs 'KRSB')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::ScratchDir copy;
    const std::string ksb = PackCopy(b, copy, c.from, c.to, c.type);
    testutil::RunResult k = testutil::Run(KT_KSBRUN, {ksb});
    EXPECT_EQ(k.status, 2);
    EXPECT_EQ(k.out, "ksbrun: " + ksb + ": " + c.why + "\n");
  }
}

// ksbdump --check refuses a slot that a map placed wrongly: outside the image, or inside
// it on bytes that are not the glue's marker.
TEST(GnuRoute, CheckRefusesWrongSlots) {
  if (!HaveGnuTools()) GTEST_SKIP() << "no 32-bit C compiler or linker for the GNU route";
  testutil::ScratchDir dir;
  GnuBuild b(dir);
  if (SegmentsRefused(b.run)) GTEST_SKIP() << b.run.out;
  ASSERT_EQ(b.run.status, 0) << b.run.out;
  for (const char* to :
       {"ffffff00 D gKRSBAddNums", "00000060 D gKRSBAddNums", "00000010 D gKRSBAddNums"}) {
    SCOPED_TRACE(to);
    testutil::ScratchDir copy;
    const std::string ksb = PackCopy(b, copy, b.slotLine + " D gKRSBAddNums", to);
    testutil::RunResult check = testutil::Run(KT_KSBDUMP, {"--check", ksb});
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_EQ(check.out.rfind(ksb + ": 'KIsb' id 0 \"hello\": ", 0), 0u) << check.out;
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
  if (SegmentsRefused(r)) GTEST_SKIP() << r.out;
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
  for (const std::string& path : {dir.path().string(), dir / "missing.ksb"}) {
    testutil::RunResult k = testutil::Run(KT_KSBRUN, {path});
    EXPECT_EQ(k.status, 2);
    EXPECT_EQ(k.out,
              "ksbrun: " + path + ": " +
                  (path == dir.path().string() ? "is not a file"
                                               : "cannot be read: no such file or directory") +
                  "\n");
  }
  testutil::RunResult usage = testutil::Run(KT_KSBRUN, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "usage: ksbrun [OPTION]... FILE.ksb\n");
}

#else

TEST(GnuRoute, BuildsRunsAndRefusesDamagedCopies) {
  GTEST_SKIP() << "ksbrun is not built: this compiler cannot make 32-bit x86 programs";
}

#endif

}  // namespace
