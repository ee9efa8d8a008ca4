// The map utilities that codepack carries but never calls end with "Called a stub".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/capture.h"
#include "utilmap.h"

namespace {

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The line numbers of the lines of builder/utilmap.cpp that hold the stub's message.
std::vector<int> StubLines() {
  std::ifstream in(SourceRoot() / "builder/utilmap.cpp");
  std::vector<int> lines;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find("\"Called a stub\"") != std::string::npos) lines.push_back(n);
  }
  return lines;
}

TEST(MapStubDeathTest, StubsReportCalledAStub) {
  std::vector<int> map = StubLines();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_FATAL_REPORT(CPMapUtilStubA(),
                      "^ASSERT Called a stub: line " + std::to_string(map[0]) + ", utilmap\n$");
  EXPECT_FATAL_REPORT(CPMapUtilStubB(),
                      "^ASSERT Called a stub: line " + std::to_string(map[1]) + ", utilmap\n$");
}

}  // namespace
