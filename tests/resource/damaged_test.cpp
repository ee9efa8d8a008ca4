// Damaged files: every truncation and thousands of random corruptions of a valid file are
// refused or read without any access outside a buffer (the sanitizer build checks the
// second part), and whatever is read can be worked on and written back readable.
#include <random>

#include "rsrc_fixture.h"

namespace rtest {
namespace {

class DamagedTest : public RsrcTest {
 protected:
  void SetUp() override {
    RsrcTest::SetUp();
    image_ = Image({{"AAAA", 1, "first", "0123456789"},
                    {"AAAA", -7, std::nullopt, ""},
                    {"BBBB", 128, "b", "xyz"},
                    {"AAAA", 3, "third one", std::string(33, 'q')},
                    {"CCCC", 0, "", "four"},
                    {"BBBB", 129, std::nullopt, "z"}},
                   {5, 2, 0, 4, 1, 3});
  }

  // Works on an open file the way codepack and other callers do; every answer must be one
  // the operations document. A write-back that succeeds must leave a readable file.
  void Exercise(FileRef f, const std::string& name) {
    int32_t types = 0;
    ASSERT_EQ(RCountTypes(f, &types), kNoErr);
    std::vector<Handle> fetched;
    for (int32_t t = 1; t <= types; ++t) {
      OSType type = 0;
      ASSERT_EQ(RGetIndType(f, &type, t), kNoErr);
      int32_t n = 0;
      ASSERT_EQ(RCount(f, type, &n), kNoErr);
      for (int32_t i = 1; i <= n; ++i) {
        Handle h;
        int32_t e = RGetInd(f, type, i, &h);
        ASSERT_TRUE(e == kNoErr || e == kEofErr) << e;
        if (e != kNoErr) continue;
        int32_t id = 0, size = 0;
        OSType t2 = 0;
        uint8_t nm[256];
        ASSERT_EQ(RGetInfo(h, &id, &t2, nm), kNoErr);
        ASSERT_EQ(RSize(h, &size), kNoErr);
        ASSERT_EQ(size, AZGetHandleSize(h));
        Handle again;
        // The first resource of the name may be a damaged one that cannot be loaded.
        if (nm[0] > 0) {
          e = RGetNamed(f, type, nm, &again);
          ASSERT_TRUE(e == kNoErr || e == kEofErr) << e;
        }
        fetched.push_back(h);
      }
    }
    RUniqueID(f, MakeOSType("AAAA"));
    RNumChanged(f);
    if (!fetched.empty()) {
      int32_t attrs = 0;
      ASSERT_EQ(RGetAttrs(fetched[0], &attrs), kNoErr);
      if (!(attrs & kRsrcProtected)) {
        ASSERT_EQ(RRemove(fetched[0], f), kNoErr);
        AZFreeHandle(fetched[0]);
      }
    }
    Handle added = H("added data");
    ASSERT_EQ(
        RAdd(added, f, MakeOSType("AAAA"), RUniqueID(f, MakeOSType("AAAA")), SStr("added").p()),
        kNoErr);
    Handle other = H("other");
    ASSERT_EQ(RAdd(other, f, MakeOSType("NEWT"), 1, nullptr), kNoErr);
    int32_t e = RCloseFile(f);
    if (e != kNoErr) {
      // Only a damaged data entry that had to be copied stops the write-back.
      ASSERT_EQ(e, kEofErr);
      ASSERT_EQ(RSetFileAttrs(f, 0), kNoErr);
      ASSERT_EQ(RCloseFile(f), kNoErr);
      return;
    }
    FileRef g = 0;
    ASSERT_EQ(OpenCode(name, &g, kRsrcReadOnly), kNoErr) << "a written file must be readable";
    std::vector<Seen> seen = List(g);
    ASSERT_GE(seen.size(), 2u);
    ASSERT_EQ(RCloseFile(g), kNoErr);
  }

  std::string image_;
};

TEST_F(DamagedTest, TheUndamagedFileWorks) {
  Write("d.ksb", image_);
  FileRef f = Open("d.ksb");
  ASSERT_EQ(List(f).size(), 6u);
  Exercise(f, "d.ksb");
}

TEST_F(DamagedTest, EveryTruncationIsRefused) {
  for (size_t len = 0; len < image_.size(); ++len) {
    Write("t.ksb", image_.substr(0, len));
    FileRef f = 99;
    int32_t e = OpenCode("t.ksb", &f);
    EXPECT_TRUE(e == kNotRsrcFileErr || e == kEofErr) << len << ": " << e;
    EXPECT_EQ(f, 0u);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
}

TEST_F(DamagedTest, RandomCorruptionsAreRefusedOrReadSafely) {
  std::mt19937 rng(20240601);
  const size_t map = GetBE32(image_, 16);
  // Values that land on boundaries more often than random bytes do.
  const uint32_t words[] = {0,
                            1,
                            2,
                            3,
                            4,
                            12,
                            16,
                            20,
                            32,
                            52,
                            56,
                            88,
                            0x7FFFFFFF,
                            0x80000000,
                            0xFFFFFFFF,
                            0xFFFFFFFE,
                            static_cast<uint32_t>(image_.size()),
                            static_cast<uint32_t>(map),
                            static_cast<uint32_t>(image_.size() - map)};
  int opened = 0;
  gMsg.msgEnabled = 0;  // damaged attributes and unchanged write-backs print messages
  for (int round = 0; round < 3000; ++round) {
    std::string s = image_;
    int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; ++c) {
      // Half in the header, half in the map; whole words or single bytes.
      size_t off = rng() % 2 ? rng() % 32 : map + rng() % (s.size() - map);
      if (rng() % 2) {
        off &= ~size_t{3};
        if (off + 4 > s.size()) continue;
        s.replace(off, 4, BE32(words[rng() % std::size(words)]));
      } else {
        s[off] = static_cast<char>(rng());
      }
    }
    Write("r.ksb", s);
    FileRef f = 0;
    int32_t e = OpenCode("r.ksb", &f);
    if (e != kNoErr) {
      ASSERT_TRUE(e == kNotRsrcFileErr || e == kEofErr) << round << ": " << e;
      ASSERT_EQ(f, 0u);
      continue;
    }
    ++opened;
    Exercise(f, "r.ksb");
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
    ASSERT_EQ(FMOpenFileCount(), 0) << round;
  }
  gMsg.msgEnabled = 1;
  // Some corruptions hit words the reader does not depend on (mapAttr, ids, data bytes).
  EXPECT_GT(opened, 100);
}

}  // namespace
}  // namespace rtest
