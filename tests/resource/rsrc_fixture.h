// Shared fixture of the resource manager tests: a fresh memory manager, host seam and
// resource manager per test in a scratch folder, paths to files in it, captured messages,
// and a small generator of resource file images written independently of the manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/capture.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"
#include "resource/resource.h"
#include "resource/resource_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace rtest {

inline OSType T(const char (&s)[5]) { return MakeOSType(s); }

inline std::string TypeText(OSType t) { return std::string(reinterpret_cast<char*>(&t), 4); }

// An SStr of text, in a 256-byte buffer.
struct SStr {
  uint8_t b[256] = {};
  explicit SStr(const std::string& s) {
    b[0] = static_cast<uint8_t>(s.size() > 255 ? 255 : s.size());
    std::memcpy(b + 1, s.data(), b[0]);
  }
  const uint8_t* p() const { return b; }
};

inline std::string FromSStr(const uint8_t* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// Big-endian words for hand-written images.
inline std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
inline std::string BE16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline uint32_t GetBE32(const std::string& s, size_t off) {
  return ReadBE32(reinterpret_cast<const uint8_t*>(s.data()) + off);
}

// One resource of a generated image.
struct Res {
  std::string type;
  int32_t id = 0;
  std::optional<std::string> name;
  std::string data;
  int32_t attr = 0;
};

// Lays out a resource file as the format describes it, through the tests' own writer:
// types in order of first appearance, each type's references in the order given, names
// appended in that order, data entries packed from data-area offset 0 in entryOrder
// (indexes into res; empty for the order given).
inline std::string Image(const std::vector<Res>& res, std::vector<size_t> entryOrder = {},
                         uint16_t version = 3, const std::string& lineEnd = "\r\n") {
  std::vector<rsrcfixture::Rsrc> rsrcs;
  for (const Res& r : res) {
    rsrcs.push_back({r.type, r.id, r.name.has_value(), r.name.value_or(""), r.attr, r.data});
  }
  if (entryOrder.empty()) {
    for (size_t i = 0; i < res.size(); ++i) entryOrder.push_back(i);
  }
  return rsrcfixture::Write(rsrcs, "KRSB", "KRNX", entryOrder, version, lineEnd);
}

// What a fresh open reads of one resource.
struct Seen {
  std::string type;
  int32_t id;
  std::string name;
  int32_t attr;
  std::string data;
  friend bool operator==(const Seen&, const Seen&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.type << "/" << s.id << "/'" << s.name << "'/" << s.attr << "/" << s.data.size()
            << "B";
}

class RsrcTest : public ::testing::Test {
 protected:
  virtual int32_t ArenaSize() { return 1 << 20; }

  void SetUp() override {
    HIOReset();
    RTestReset();
    // Every change of a map checks the index against a scan of the maps.
    gRsrc.index.verify = true;
    ASSERT_EQ(MInitMemory(ArenaSize()), kNoErr);
  }

  void TearDown() override {
    HIOReset();
    for (const RFileSide& s : gRsrc.sides) FMClose(s.fileRef);
    RTestReset();
    MTestTeardown();
  }

  // The host path and a Path of the file name in the scratch folder.
  std::string Host(const std::string& name) { return dir_ / name; }
  Path P(const std::string& name) {
    std::string dos;
    EXPECT_EQ(HPHostToDos(Host(name), "/", &dos), kNoErr);
    Path p;
    EXPECT_EQ(FTextToPath(dos, &p), kNoErr);
    return p;
  }

  std::string Read(const std::string& name) { return testutil::ReadFile(Host(name)); }
  void Write(const std::string& name, const std::string& bytes) {
    testutil::WriteFile(Host(name), bytes);
  }

  // Opens name (mode 0 or 1), expecting success; answers the file reference.
  FileRef Open(const std::string& name, int32_t mode = kRsrcReadWrite) {
    FileRef f = 0;
    Path p = P(name);
    EXPECT_EQ(ROpenFile(p, mode, &f, nullptr, nullptr), kNoErr) << name;
    FFreePath(p);
    return f;
  }
  int32_t OpenCode(const std::string& name, FileRef* f, int32_t mode = kRsrcReadWrite) {
    Path p = P(name);
    int32_t e = ROpenFile(p, mode, f, nullptr, nullptr);
    FFreePath(p);
    return e;
  }
  // Creates name as a new empty resource file (KRSB, KRNX) and opens it read-write.
  FileRef CreateOpen(const std::string& name) {
    Path p = P(name);
    EXPECT_EQ(RCreateCorrectFile(p, 1, T("KRNX"), T("KRSB"), 0644), kNoErr);
    FFreePath(p);
    return Open(name);
  }

  // A new handle holding bytes.
  static Handle H(const std::string& bytes) {
    Handle h = AZNewHandle(static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(h);
    if (!bytes.empty()) std::memcpy(AZDeref(h), bytes.data(), bytes.size());
    return h;
  }
  static std::string Bytes(Handle h) {
    return std::string(reinterpret_cast<char*>(AZDeref(h)),
                       static_cast<size_t>(AZGetHandleSize(h)));
  }
  // Adds a resource holding bytes; answers its handle.
  Handle Add(FileRef f, const std::string& type, int32_t id, const std::string& bytes,
             const std::optional<std::string>& name = std::nullopt) {
    Handle h = H(bytes);
    int32_t e =
        name ? RAdd(h, f, T4(type), id, SStr(*name).p()) : RAdd(h, f, T4(type), id, nullptr);
    EXPECT_EQ(e, kNoErr) << type << " " << id;
    return h;
  }
  static OSType T4(const std::string& s) {
    OSType t;
    std::memcpy(&t, s.data(), 4);
    return t;
  }

  // Every resource of the open file in type-list and index order, loading each.
  std::vector<Seen> List(FileRef f) {
    std::vector<Seen> out;
    int32_t types = 0;
    EXPECT_EQ(RCountTypes(f, &types), kNoErr);
    for (int32_t t = 1; t <= types; ++t) {
      OSType type = 0;
      EXPECT_EQ(RGetIndType(f, &type, t), kNoErr);
      int32_t n = 0;
      EXPECT_EQ(RCount(f, type, &n), kNoErr);
      for (int32_t i = 1; i <= n; ++i) {
        Handle h;
        EXPECT_EQ(RGetInd(f, type, i, &h), kNoErr);
        Seen s{TypeText(type), 0, "", 0, Bytes(h)};
        uint8_t name[256];
        OSType t2 = 0;
        EXPECT_EQ(RGetInfo(h, &s.id, &t2, name), kNoErr);
        EXPECT_EQ(RGetAttrs(h, &s.attr), kNoErr);
        s.name = FromSStr(name);
        out.push_back(s);
      }
    }
    return out;
  }

  // Names in the scratch folder other than the ones given (left-over files).
  std::vector<std::string> OtherFiles(const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
  }

  static void StartCapture() { testing::internal::CaptureStdout(); }
  static std::string EndCapture() { return testing::internal::GetCapturedStdout(); }

  testutil::ScratchDir dir_;
};

}  // namespace rtest
