// Shared fixture of the file manager tests: a fresh memory manager per test, the host
// seam reset, and small helpers to make and read paths.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/capture.h"
#include "common/testutil.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "platform/hostio.h"
#include "support/report.h"
#include "support/strutil.h"

namespace fmtest {

// An SStr of text (cut at 255), held in a 256-byte buffer.
struct SStr {
  uint8_t b[256] = {};
  explicit SStr(const std::string& s) {
    b[0] = static_cast<uint8_t>(s.size() > 255 ? 255 : s.size());
    std::memcpy(b + 1, s.data(), b[0]);
  }
  const uint8_t* p() const { return b; }
};

// A Path made from DOS text (ASSERTs that the text turned into a path).
inline Path P(const std::string& text) {
  Path p;
  EXPECT_EQ(FTextToPath(text, &p), kNoErr);
  return p;
}

// The text of p, or "<bad>" when it is no path record.
inline std::string Text(Path p) {
  uint8_t m[4];
  LStrSetLen(m, -1);
  if (FPathToText(p, m) != kNoErr) return "<bad>";
  std::vector<uint8_t> buf(4 + static_cast<size_t>(LStrLen(m)));
  LStrSetLen(buf.data(), 0);
  FPathToText(p, buf.data());
  return std::string(reinterpret_cast<char*>(buf.data() + 4),
                     static_cast<size_t>(LStrLen(buf.data())));
}

inline int32_t KindOf(Path p) {
  int32_t k = -1;
  FGetPathKind(p, &k);
  return k;
}

// The components of p; a parent component is written "<..>".
inline std::vector<std::string> Comps(Path p) {
  std::vector<std::string> out;
  const uint8_t* d = AZDeref(p);
  int16_t count;
  std::memcpy(&count, d + 2, 2);
  int32_t off = 4;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = d[off];
    out.push_back(len ? std::string(reinterpret_cast<const char*>(d + off + 1), len) : "<..>");
    off += len + 1;
  }
  return out;
}

// The DOS text that names a host path under the DOS view (C:\ is /).
inline std::string Dos(const std::string& host) {
  std::string s = "C:";
  for (char c : host) s += c == '/' ? '\\' : c;
  return s;
}

class FileMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MInitMemory(1 << 22), kNoErr);
    HIOReset();
    gMsg.msgEnabled = 1;
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
  }
  void TearDown() override {
    HIOReset();
    FSetTypeTable(Handle());
    FSetRSetFileInfoHook(nullptr);
    EXPECT_EQ(FMOpenFileCount(), 0) << "a test left a file open";
    MTestTeardown();
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string cwd_;
};

}  // namespace fmtest
