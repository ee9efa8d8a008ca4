// Tests of the message printer, the fatal reports and the placeholder hooks.
#include "support/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/capture.h"
#include "hooks.h"
#include "mgtypes.h"

namespace {

using testutil::Captured;

// Puts the shared message state back as a fresh program has it.
class MsgTest : public testing::Test {
 protected:
  void SetUp() override {
    gMsg.msgBusy = 0;
    gMsg.msgEnabled = 1;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(MsgTest, PrintsOneLineAndCounts) {
  int32_t before = gMsg.msgCount;
  int32_t result = 0;
  EXPECT_EQ(Captured([&] { result = MsgPrintf("zone set to %ld bytes", 131072); }),
            "zone set to 131072 bytes\n");
  EXPECT_EQ(result, before + 1);
  EXPECT_EQ(gMsg.msgCount, before + 1);
  EXPECT_EQ(gMsg.msgBusy, 0);
  EXPECT_EQ(Captured([&] { result = MsgPrintf("a\\nb"); }), "a\r\nb\n");
  EXPECT_EQ(result, before + 2);
}

TEST_F(MsgTest, CutAt512Characters) {
  const std::string exact(512, 'e');
  std::string over(600, 'o');
  over[511] = 'L';
  EXPECT_EQ(Captured([&] { MsgPrintf("%s", exact.c_str()); }), exact + "\n");
  EXPECT_EQ(Captured([&] { MsgPrintf("%s", over.c_str()); }), over.substr(0, 512) + "\n");
  // A long format is cut the same way, and the engine stops reading slots once full.
  EXPECT_EQ(Captured([&] { MsgPrintf((over + "%s").c_str(), 1); }), over.substr(0, 512) + "\n");
}

TEST_F(MsgTest, DroppedWhileAnotherMessageFormatsOrWhenDisabled) {
  // A message asked for while another is being formatted: msgBusy is set then.
  gMsg.msgBusy = 1;
  int32_t before = gMsg.msgCount;
  int32_t result = 0;
  EXPECT_EQ(Captured([&] { result = MsgPrintf("inner %ld", 1); }), "");
  EXPECT_EQ(result, before);
  EXPECT_EQ(gMsg.msgCount, before);
  EXPECT_EQ(gMsg.msgBusy, 1);  // the outer message still owns the buffer
  gMsg.msgBusy = 0;

  gMsg.msgEnabled = 0;
  EXPECT_EQ(Captured([&] { result = MsgPrintf("quiet"); }), "");
  EXPECT_EQ(result, before);
  EXPECT_EQ(gMsg.msgCount, before);
}

TEST_F(MsgTest, MsgPrintfBufIgnoresTheFlagsAndDoesNotCount) {
  gMsg.msgEnabled = 0;
  gMsg.msgBusy = 1;
  int32_t before = gMsg.msgCount;
  char* result = nullptr;
  EXPECT_EQ(Captured([&] { result = MsgPrintfBuf("buf %s", "x"); }), "buf x\n");
  EXPECT_EQ(result, gMsg.msgBuf);
  EXPECT_STREQ(result, "buf x");
  EXPECT_EQ(gMsg.msgCount, before);
}

TEST_F(MsgTest, MgErrWithCodeZeroDoesNothing) {
  int32_t before = gMsg.msgCount;
  int32_t result = -1;
  EXPECT_EQ(Captured([&] { result = MG_ERR(kNoErr, "never"); }), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(gMsg.msgCount, before);
}

TEST(SourceNameTest, BaseNameWithoutExtension) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/work/main/builder/extstubs.cpp", "extstubs"},
      {"C:\\mgsource\\memory\\azops.cpp", "azops"},
      {"relative/dir.d/utilmap.cpp", "utilmap"},
      {"plain", "plain"},
      {"a.b.cpp", "a.b"},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(MgSourceName(c.path), c.name) << c.path;
}

TEST(HooksTest, PlaceholdersDoNothing) {
  const uint8_t key[] = {12, 't', 'o', 't', 'a', 'l', 'M', 'e', 'm', 'S', 'i', 'z', 'e'};
  const uint8_t flag[] = {16,  'f', 'r', 'e', 'e', 'L', 'i', 's', 't',
                          'B', 'l', 'a', 'p', 'p', 'i', 'n', 'g'};
  int32_t size = 131072;
  int32_t on = 1;
  EXPECT_EQ(PrefLookup(4, key, &size), kNoPrefErr);
  EXPECT_EQ(size, 131072);
  EXPECT_EQ(PrefLookup(3, flag, &on), kNoPrefErr);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(ZoneHook(0), 0);
  EXPECT_EQ(ZoneHook(-1), 0);
  EXPECT_EQ(Captured([] { InitHook(); }), "");
}

// ---- Fatal reports -------------------------------------------------------------------

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The line numbers of the lines of a source file (relative to the tree) holding needle.
std::vector<int> LinesOf(const std::string& file, const std::string& needle) {
  std::ifstream in(SourceRoot() / file);
  std::vector<int> lines;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) lines.push_back(n);
  }
  return lines;
}

// The checks the reports must name: their lines are taken where they stand.
const int kAssertLine = __LINE__ + 1;
[[noreturn]] void FailAssert(const char* msg) { MG_ASSERT(msg); }
const int kMgErrLine = __LINE__ + 1;
void FailMgErr(int32_t code, const char* msg) { MG_ERR(code, msg); }

std::string Line(int n) { return std::to_string(n); }

void WriteAtExit() { (void)!write(STDERR_FILENO, "exit routine ran\n", 17); }

TEST(FatalReportDeathTest, AssertAndMgErrLines) {
  const std::string at = ": line " + Line(kAssertLine) + ", report_test\n";
  EXPECT_FATAL_REPORT_EXACTLY(FailAssert("heap check failed"), "ASSERT heap check failed" + at);
  EXPECT_FATAL_REPORT_EXACTLY(FailAssert(nullptr), "ASSERT " + at);
  EXPECT_FATAL_REPORT_EXACTLY(FailAssert(""), "ASSERT " + at);
  // The message is an argument, never a format: '%' and '\' stay as they are.
  EXPECT_FATAL_REPORT_EXACTLY(FailAssert("50% \\n %s"), "ASSERT 50% \\n %s" + at);
  // The report is a message like any other: cut at 512 characters, no line end lost.
  const std::string longMsg(600, 'm');
  EXPECT_FATAL_REPORT_EXACTLY(FailAssert(longMsg.c_str()),
                              ("ASSERT " + longMsg).substr(0, 512) + "\n");

  const std::string errAt = ": line " + Line(kMgErrLine) + ", report_test\n";
  EXPECT_FATAL_REPORT_EXACTLY(FailMgErr(3, "msg"), "MGERR msg,3" + errAt);
  EXPECT_FATAL_REPORT_EXACTLY(FailMgErr(-74, nullptr), "MGERR ,-74" + errAt);
  // Printing is still on while a message is being formatted or printing is disabled.
  EXPECT_FATAL_REPORT_EXACTLY((gMsg.msgBusy = 1, gMsg.msgEnabled = 0, FailMgErr(74, "hc")),
                              "MGERR hc,74" + errAt);
}

TEST(FatalReportDeathTest, FaultWhileFormattingAMessagePrintsOnlyTheReport) {
  std::vector<int> unknown = LinesOf("mgsource/support/textfmt.cpp", "\"Unknown Conversion\"");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_FATAL_REPORT_EXACTLY(
      MsgPrintf("partial text %k", 1.0),
      "ASSERT Unknown Conversion: line " + Line(unknown[0]) + ", textfmt\n");
}

TEST(FatalReportDeathTest, EndsThroughTheNormalExit) {
  EXPECT_FATAL_REPORT_EXACTLY(
      (std::atexit(WriteAtExit), FailAssert("x")),
      "ASSERT x: line " + Line(kAssertLine) + ", report_test\nexit routine ran\n");
}

TEST(FatalReportDeathTest, StubsReportCalledAStub) {
  std::vector<int> tw = LinesOf("mgsource/extstubs.cpp", "\"Called a stub\"");
  ASSERT_EQ(tw.size(), 1u);
  EXPECT_FATAL_REPORT_EXACTLY(TWrite(nullptr, "text", 4),
                              "ASSERT Called a stub: line " + Line(tw[0]) + ", extstubs\n");
}

}  // namespace
