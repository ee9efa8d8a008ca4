// Path operations and the flattened forms.
#include <memory>
#include <random>

#include "fm_fixture.h"

namespace fmtest {
namespace {

using PathOpsTest = FileMgrTest;

// In a handle the path takes two bytes of kind, two of count, then for each component a length
// byte and its characters. D:\src is 4 + 2 + 4 = 10 bytes; appending app.map adds 8, and the
// handle must be back at 10 once FDirName has run with source and result the same path.
TEST_F(PathOpsTest, AppendThenDirNameRestoresThePath) {
  Path p = P("D:\\src");
  int32_t before = AZGetHandleSize(p);
  SStr name("app.map");
  ASSERT_EQ(FAppendName(p, name.p()), kNoErr);
  EXPECT_EQ(Text(p), "D:\\src\\app.map");
  ASSERT_EQ(FDirName(p, p), kNoErr);
  EXPECT_EQ(Text(p), "D:\\src");
  EXPECT_EQ(AZGetHandleSize(p), before);
  SStr empty(""), odd("a\\b");
  ASSERT_EQ(FAppendName(p, empty.p()), kNoErr);
  ASSERT_EQ(FAppendName(p, odd.p()), kNoErr);
  // An empty name is stored as a component of its own, the step up shown as "<..>", and a name
  // holding a backslash stays one component: FAppendName does not parse its argument.
  EXPECT_EQ(Comps(p), (std::vector<std::string>{"D", "src", "<..>", "a\\b"}));
  EXPECT_EQ(FAppendName(Path(), name.p()), kBadArgErr);
  // The failed append must leave the path whole: the depth stays 4, counting D, src, the empty
  // name and a\b.
  MTestFailNthAlloc(1);
  EXPECT_EQ(FAppendName(p, name.p()), kMemFullErr);
  EXPECT_EQ(FPathDepth(p), 4);
  FFreePath(p);
}

// A name appended to a path with spare bytes (older flattened form) lands behind the
// record, not behind the spare bytes, which the walk would read as components.
TEST_F(PathOpsTest, AppendToAPathWithSpareBytes) {
  // S counts the 4-byte header of the handle too: header 4 + "C" 2 + "a" 2 makes 8, so S = 12
  // leaves 4 over. The first component is not empty, which makes the path absolute.
  const uint8_t old[] = {0, 0, 0, 12, 0, 0, 0, 2, 1, 'C', 1, 'a'};  // S = 12: 4 spare bytes
  Path p;
  ASSERT_EQ(FFlatToPath(old, sizeof old, &p), 12);
  // The handle keeps the size S gives, so the spare bytes are really there when the append below
  // runs.
  ASSERT_EQ(AZGetHandleSize(p), 12);
  SStr x("x");
  ASSERT_EQ(FAppendName(p, x.p()), kNoErr);
  EXPECT_EQ(Text(p), "C:\\a\\x");
  // The append trims as well as grows: the record of three one-letter names takes 4 + 6 = 10
  // bytes, fewer than the 12 the handle had before.
  EXPECT_EQ(AZGetHandleSize(p), FPathSize(p));
  FFreePath(p);
}

// Taking the last component off leaves the kind as it was: D: becomes the empty absolute path
// (kind 0), while x becomes the empty relative path (kind 1), written ".". With no component left,
// FDirName, FLastName and FLastNameCopy answer kBadArgErr.
TEST_F(PathOpsTest, DirNameLastNameVolume) {
  Path d = P("D:"), rel = P("x"), out = FEmptyPath(Path()), abs = P("D:\\a\\b");
  ASSERT_EQ(FDirName(d, out), kNoErr);
  EXPECT_TRUE(FPathIsEmpty(out));
  EXPECT_EQ(KindOf(out), 0);
  ASSERT_EQ(FDirName(rel, out), kNoErr);
  EXPECT_EQ(Text(out), ".");
  EXPECT_EQ(KindOf(out), 1);
  EXPECT_EQ(FDirName(out, out), kBadArgErr) << "no component left";
  ASSERT_EQ(FDirName(abs, out), kNoErr);
  EXPECT_EQ(Text(out), "D:\\a");
  EXPECT_EQ(Text(abs), "D:\\a\\b") << "the source is untouched";

  // One byte is too small on purpose: FLastName has to resize the caller's handle to the count
  // byte plus the name, 2 bytes for "b".
  Handle h = AZNewHandle(1);
  ASSERT_EQ(FLastName(abs, h), kNoErr);
  EXPECT_EQ(AZGetHandleSize(h), 2);
  EXPECT_EQ(AZDeref(h)[1], 'b');
  // FLastNameCopy gets no buffer size, so the buffer has room for the count byte and the longest
  // name it can describe, 255 bytes.
  uint8_t buf[256];
  ASSERT_EQ(FLastNameCopy(abs, buf), kNoErr);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 'b');
  Path empty = FEmptyPath(Path());
  EXPECT_EQ(FLastName(empty, h), kBadArgErr);
  EXPECT_EQ(FLastNameCopy(empty, buf), kBadArgErr);

  ASSERT_EQ(FVolumePath(abs, out), kNoErr);
  EXPECT_EQ(Text(out), "D:\\");
  // Source and result may be the same path here too. A relative path and an empty one have no
  // volume to give, hence the two refusals below.
  ASSERT_EQ(FVolumePath(abs, abs), kNoErr);
  EXPECT_EQ(Text(abs), "D:\\");
  EXPECT_EQ(FVolumePath(rel, out), kBadArgErr);
  EXPECT_EQ(FVolumePath(empty, out), kBadArgErr);
  AZFreeHandle(h);
  for (Path p : {d, rel, out, abs, empty}) FFreePath(p);
}

// In JoinPath a is the base and b the relative path; in MakeRelative a is the base and b the
// target. result is the text expected of the output path.
struct TwoPathCase {
  std::string a, b, result;
};

// Joining takes the relative components in order: an empty one removes the last component gathered
// so far, another is added. For D:\a\b and ..\c that drops b and adds c, giving D:\a\c. Climbing
// above the empty path is not an error code: the call answers kNoErr and the result itself is no
// path.
TEST_F(PathOpsTest, JoinPath) {
  const TwoPathCase cases[] = {
      {"D:\\a\\b", "..\\c", "D:\\a\\c"},
      {"D:\\a\\b", "c\\d", "D:\\a\\b\\c\\d"},
      {"D:\\a\\b", ".", "D:\\a\\b"},
      {"D:\\a", "..\\..\\x", "x:\\"},  // climbs to the empty path: x becomes the volume
      {"D:\\a", "..\\..", ""},
      {"", "x\\y", "x:\\y"},
      {"D:\\a", "..\\..\\..\\x", "<Not A Path>"},  // above everything base holds
  };
  for (const TwoPathCase& c : cases) {
    SCOPED_TRACE(c.a + " + " + c.b);
    Path base = P(c.a), rel = P(c.b), out = FEmptyPath(Path());
    ASSERT_EQ(FJoinPath(base, rel, out), kNoErr);
    EXPECT_EQ(Text(out), c.result);
    // out may be base or rel.
    ASSERT_EQ(FJoinPath(base, rel, rel), kNoErr);
    EXPECT_EQ(Text(rel), c.result);
    // The join before wrote its result into rel, so the relative path has to be built afresh
    // before base becomes the output.
    Path rel2 = P(c.b);
    ASSERT_EQ(FJoinPath(base, rel2, base), kNoErr);
    EXPECT_EQ(Text(base), c.result);
    for (Path p : {base, rel, out, rel2}) FFreePath(p);
  }
  Path abs = P("D:\\a"), rel = P("b");
  // The base must be absolute and the second path relative; each of these two calls breaks one of
  // the conditions.
  EXPECT_EQ(FJoinPath(rel, rel, abs), kBadArgErr);
  EXPECT_EQ(FJoinPath(abs, abs, abs), kBadArgErr);
  Path out = FEmptyPath(Path());
  MTestFailNthAlloc(1);
  EXPECT_EQ(FJoinPath(abs, rel, out), kMemFullErr);
  EXPECT_TRUE(FPathIsEmpty(out)) << "a failed resize leaves out as it was";
  for (Path p : {abs, rel, out}) FFreePath(p);
}

// The result holds one step up for each base component behind the common start, then the rest of
// the target. From D:\a\b to D:\a\c\d the common part is D, a: one step up, then c, d. With
// different volumes nothing is common, so D:\a to E:\b climbs twice and E follows as a plain name,
// which becomes the volume again when joined.
TEST_F(PathOpsTest, MakeRelative) {
  const TwoPathCase cases[] = {
      {"D:\\a\\b", "D:\\a\\c\\d", "..\\c\\d"}, {"D:\\a\\b", "D:\\a", ".."},
      {"D:\\a\\b", "d:\\A\\B", "."},           {"D:\\a", "E:\\b", "..\\..\\E\\b"},
      {"D:\\a", "D:\\a\\b\\c", "b\\c"},
  };
  for (const TwoPathCase& c : cases) {
    SCOPED_TRACE(c.a + " -> " + c.b);
    Path base = P(c.a), target = P(c.b), out = FEmptyPath(Path());
    ASSERT_EQ(FMakeRelative(base, target, out), kNoErr);
    EXPECT_EQ(Text(out), c.result);
    EXPECT_EQ(KindOf(out), 1);
    // Joining it back to base names target again.
    Path back = FEmptyPath(Path());
    ASSERT_EQ(FJoinPath(base, out, back), kNoErr);
    // The comparison ignores case, which the third row needs: its result "." joins back to the
    // base's spelling, not the target's.
    EXPECT_EQ(FComparePaths(back, target), 0) << Text(back);
    // This overwrites target, so it has to come after the comparison that still needs the
    // original.
    ASSERT_EQ(FMakeRelative(base, target, target), kNoErr);
    EXPECT_EQ(Text(target), c.result);
    for (Path p : {base, target, out, back}) FFreePath(p);
  }
  Path rel = P("x"), abs = P("D:\\x");
  EXPECT_EQ(FMakeRelative(rel, abs, abs), kBadArgErr);
  EXPECT_EQ(FMakeRelative(abs, rel, abs), kBadArgErr);
  FFreePath(rel);
  FFreePath(abs);
}

// 0 means equal without regard to case; a positive answer is the position, counted from 1, of the
// first component that differs. A component missing on one side counts as a difference: D:\a
// against D:\a\b gives 3. An absolute path against a relative one, or a path against none, gives
// -1.
TEST_F(PathOpsTest, ComparePaths) {
  struct Case {
    std::string a, b;
    int32_t result;
  };
  const Case cases[] = {
      {"D:\\a\\b", "d:\\A\\B", 0},
      {"D:\\a\\x\\y", "D:\\a\\q", 3},
      {"D:\\a\\q", "D:\\a\\x\\y", 3},
      {"D:\\a", "D:\\a\\b", 3},
      {"D:\\a\\b", "D:\\a", 3},
      {"D:\\a", "a", -1},
      {"", "", 0},
      {"D:", "E:", 1},
      {".", "x", 1},
  };
  for (const Case& c : cases) {
    Path a = P(c.a), b = P(c.b);
    EXPECT_EQ(FComparePaths(a, b), c.result) << c.a << " vs " << c.b;
    FFreePath(a);
    FFreePath(b);
  }
  Path a = P("D:\\a");
  EXPECT_EQ(FComparePaths(a, Path()), -1);
  FFreePath(a);
}

// The flat form is the tag, the handle's size and then the handle's bytes: 4 + 4 + 8 = 16. A null
// buffer asks for the size alone.
TEST_F(PathOpsTest, FlattenTheExamplePath) {
  Path p = P("D:\\x");
  ASSERT_EQ(AZGetHandleSize(p), 8);
  EXPECT_EQ(FPathToFlat(p, nullptr), 16);
  uint8_t buf[32];
  // The filler shows up any write behind the 16 bytes: buf[16] must still hold 0xEE.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(FPathToFlat(p, buf), 16);
  const uint8_t expected[16] = {
      'P', 'T', 'H', '0',  // tag
      0,   0,   0,   8,    // size of the Path handle
      0,   0,              // kind: absolute
      0,   2,              // count
      1,   'D',            // volume
      1,   'x',            // name
  };
  EXPECT_EQ(0, std::memcmp(buf, expected, 16));
  EXPECT_EQ(buf[16], 0xEE);
  Path back;
  ASSERT_EQ(FFlatToPath(buf, 16, &back), 16);
  EXPECT_EQ(Text(back), "D:\\x");
  EXPECT_EQ(AZGetHandleSize(back), 8);
  FFreePath(p);
  FFreePath(back);
}

// No path is written as size 0 followed by four zero bytes, so the record still takes 12 bytes,
// and reading it gives none with all 12 counted.
TEST_F(PathOpsTest, FlattenNoPath) {
  uint8_t buf[12];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(FPathToFlat(Path(), buf), 12);
  const uint8_t expected[12] = {'P', 'T', 'H', '0', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(buf, expected, 12));
  Path p = Path(4444);  // the variable's former value is neither used nor freed
  EXPECT_EQ(FFlatToPath(buf, 12, &p), 12);
  EXPECT_FALSE(p);
}

// The fixed seed repeats the same 300 paths on every run, so a failure can be reproduced.
TEST_F(PathOpsTest, FlattenRoundTripsRandomPaths) {
  std::mt19937 rng(20240601);
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<SStr> names;
    int n = static_cast<int>(rng() % 12);
    int32_t kind = static_cast<int32_t>(rng() % 3);
    // Kind 2 is tried without components only.
    if (kind == 2) n = 0;
    for (int i = 0; i < n; ++i) {
      std::string s(rng() % 40, 'a');
      // Bytes run from 1 to 255, so separators and non-ASCII characters occur inside names;
      // lengths run from 0 to 39, so steps up occur too.
      for (char& ch : s) ch = static_cast<char>(1 + rng() % 255);
      // An absolute path needs a volume, so its first component is not left empty.
      if (i == 0 && kind == 0 && s.empty()) s = "C";
      names.emplace_back(s);
    }
    std::vector<const uint8_t*> list;
    // The pointers lead into the elements of names, so they are taken only once that vector has
    // stopped growing; a reallocation would leave earlier ones dangling.
    for (const SStr& s : names) list.push_back(s.p());
    list.push_back(nullptr);
    Path p = FBuildPathList(Path(), kind, list.data());
    ASSERT_TRUE(p);
    std::vector<uint8_t> flat(static_cast<size_t>(FPathToFlat(p, nullptr)));
    ASSERT_EQ(FPathToFlat(p, flat.data()), static_cast<int32_t>(flat.size()));
    Path back;
    ASSERT_EQ(FFlatToPath(flat.data(), static_cast<int32_t>(flat.size()), &back),
              static_cast<int32_t>(flat.size()));
    ASSERT_TRUE(back);
    ASSERT_EQ(AZGetHandleSize(back), AZGetHandleSize(p));
    EXPECT_EQ(0, std::memcmp(AZDeref(back), AZDeref(p), AZGetHandleSize(p)));
    FFreePath(p);
    FFreePath(back);
  }
}

// Damaged and short PTH0 records give none and answer 0; nothing past length is read.
TEST_F(PathOpsTest, DamagedFlatRecordsGiveNone) {
  const std::vector<uint8_t> good = {'P', 'T', 'H', '0', 0, 0, 0, 8, 0, 0, 0, 2, 1, 'D', 1, 'x'};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  // Each copy differs from the good record in one byte: 7 is the low byte of the size, 9 of the
  // kind, 11 of the count, 10 the count's sign byte, and 14 the length byte of "x".
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  // A result of 0 means the record's extent could not be relied on. The row with size 2 answers 10
  // instead: its 8 + 2 bytes are all present and are counted, though they are too few for a path.
  const Case cases[] = {
      {"cut inside the record", std::vector<uint8_t>(good.begin(), good.end() - 1), 0},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 6), 0},
      {"tag only", std::vector<uint8_t>(good.begin(), good.begin() + 4), 0},
      {"size beyond the buffer", with(7, 200), 0},
      {"kind out of range", with(9, 3), 0},
      {"negative count", with(10, 0x80), 0},
      {"count past the record", with(11, 3), 0},
      {"component past the record", with(14, 9), 0},
      {"no path cut short", {'P', 'T', 'H', '0', 0, 0, 0, 0, 0, 0}, 0},
      {"size below a header", {'P', 'T', 'H', '0', 0, 0, 0, 2, 0, 0}, 10},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes sit at the very end of a heap block, so a read past them is caught by
    // the address sanitizer.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size() + 1]);
    // The extra byte lies in front, so the data ends exactly where the block does. With no data,
    // at points one past the end and even a single read is out of bounds.
    uint8_t* at = buf.get() + 1;
    // An empty vector may give a null data(), which memcpy must not be handed even for a length of
    // 0.
    if (!c.bytes.empty()) std::memcpy(at, c.bytes.data(), c.bytes.size());
    Path p;
    EXPECT_EQ(FFlatToPath(at, static_cast<int32_t>(c.bytes.size()), &p), c.result);
    EXPECT_FALSE(p);
  }
  Path p;
  MTestFailNthAlloc(1);
  EXPECT_EQ(FFlatToPath(good.data(), 16, &p), 16) << "no memory: none, bytes still counted";
  EXPECT_FALSE(p);
}

// Each stored component is filled up to an even length, but S counts them without fill: 4 + 1 + 2
// + 3 = 10. The buffer holds 8 + 2 + 2 + 4 = 16 bytes, which is the answer. The empty first
// component turns into the relative kind and is not a step up.
TEST_F(PathOpsTest, OldFlatForm) {
  const uint8_t old[] = {
      0, 0,   0,   0x0A,  // S: a 10-byte handle
      0, 0,   0,   3,     // K: three components stored
      0, 0,               // empty first component (relative), fill byte
      1, 'a',             // 'a'
      2, 'b', 'c', 0      // 'bc', fill byte
  };
  testing::internal::CaptureStdout();
  Path p;
  EXPECT_EQ(FFlatToPath(old, sizeof old, &p), 16);
  // The message shows that FFlatToPath, finding no PTH0 tag, went over to the old form by itself.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unflattening oldstyle flattened path\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(KindOf(p), 1);
  EXPECT_EQ(Text(p), "a\\bc");
  EXPECT_EQ(AZGetHandleSize(p), 10);
  FFreePath(p);

  const uint8_t abs[] = {0, 0, 0, 8, 0, 0, 0, 2, 1, 'C', 1, 'x'};
  ASSERT_EQ(FOldFlatToPath(abs, sizeof abs, &p), 12);
  EXPECT_EQ(Text(p), "C:\\x");
  FFreePath(p);
}

TEST_F(PathOpsTest, DamagedOldFlatRecordsGiveNone) {
  gMsg.msgEnabled = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  // An impossible S (3, or negative) answers 8, the two header words; the other rows answer 0. In
  // the second row two components need 4 + 4 = 8 bytes but S allows 6. In the fifth the empty
  // component's length byte is the last byte, so its fill byte is absent.
  const Case cases[] = {
      {"size below a header", {0, 0, 0, 3, 0, 0, 0, 0}, 8},
      {"record does not fit S", {0, 0, 0, 6, 0, 0, 0, 2, 1, 'C', 1, 'x'}, 0},
      {"component past the buffer", {0, 0, 0, 40, 0, 0, 0, 1, 9, 'a'}, 0},
      {"more components than bytes", {0, 0, 0, 40, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'a'}, 0},
      {"fill byte missing", {0, 0, 0, 40, 0, 0, 0, 1, 0}, 0},
      {"header cut", {0, 0, 0, 8, 0, 0}, 0},
      {"negative size", {0x80, 0, 0, 0, 0, 0, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block is exactly as long as the record, so that the address sanitizer sees a read past
    // it.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size()]);
    std::memcpy(buf.get(), c.bytes.data(), c.bytes.size());
    Path p;
    EXPECT_EQ(FOldFlatToPath(buf.get(), static_cast<int32_t>(c.bytes.size()), &p), c.result);
    EXPECT_FALSE(p);
  }
  const uint8_t ok[] = {0, 0, 0, 8, 0, 0, 0, 2, 1, 'C', 1, 'x'};
  Path p;
  MTestFailNthAlloc(1);
  // Out of memory, the old form answers 4, unlike the PTH0 form, which still counts its whole
  // record.
  EXPECT_EQ(FOldFlatToPath(ok, sizeof ok, &p), 4) << "no memory";
  EXPECT_FALSE(p);
}

}  // namespace
}  // namespace fmtest
