// The Path record: text to path (every row of the examples), text of a path in both
// modes, constructors, tests and queries, the diagnostic print.
#include "fm_fixture.h"

namespace fmtest {
namespace {

using PathModelTest = FileMgrTest;

// kind is 0 for an absolute path, 1 for a relative one and 2 for a record that is not a path.
// comps uses the notation of Comps, where a parent component is stored with length zero.
struct TextCase {
  std::string text;
  int32_t kind;
  std::vector<std::string> comps;
};

TEST_F(PathModelTest, TextToPathExamples) {
  const std::string a300(300, 'a');
  // Parents are resolved while the text is read. In a\..\..\b the first parent cancels a, and the
  // second has nothing left to cancel, so it stays. In an absolute path a parent can remove even
  // the volume: D:\.. leaves an empty absolute path, and one more parent turns the record into
  // kind 2.
  const TextCase cases[] = {
      {"D:\\dir\\file.txt", 0, {"D", "dir", "file.txt"}},
      {"D:", 0, {"D"}},
      {"D:\\", 0, {"D"}},
      {"D:dir", 0, {"D", "dir"}},
      {"\\dir", 0, {"C", "dir"}},  // the current drive is C
      {":dir", 0, {"C", "dir"}},
      {"dir\\sub\\", 1, {"dir", "sub"}},
      {"a\\\\b", 1, {"a", "b"}},
      {".\\x", 1, {"x"}},
      {".", 1, {}},
      {"..\\x", 1, {"<..>", "x"}},
      {"a\\..\\..\\b", 1, {"<..>", "b"}},
      {"", 0, {}},
      {"D:\\..", 0, {}},
      {"D:\\..\\x", 0, {"x"}},
      {"D:\\..\\..", 2, {}},
      {"D:\\x\\..\\..\\y", 0, {"y"}},
      // After the first component only '\' separates.
      {"D::\\\\x:y/z\\", 0, {"D", "x:y/z"}},
      {"\\", 0, {"C"}},
      {":", 0, {"C"}},
      {"x", 1, {"x"}},
      {"..", 1, {"<..>"}},
      {".\\.\\.", 1, {}},
      // A 300-character component keeps its first 255; the text after it is read on.
      {"D:\\" + a300 + "\\z", 0, {"D", std::string(255, 'a'), "z"}},
      {a300 + ":", 0, {std::string(255, 'a')}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    Path p = P(c.text);
    ASSERT_TRUE(FIsPathRecord(p));
    EXPECT_EQ(KindOf(p), c.kind);
    EXPECT_EQ(Comps(p), c.comps);
    EXPECT_EQ(AZGetHandleSize(p), FPathSize(p)) << "the handle holds exactly the record";
    FFreePath(p);
  }
}

TEST_F(PathModelTest, TextToPathReusesAndShrinksTheHandle) {
  Path p = P("C:\\a\\long\\path\\with\\many\\names");
  Path same = p;
  ASSERT_EQ(FTextToPath("x", 1, &p), kNoErr);
  EXPECT_EQ(p, same);
  // A record is a 4-byte header plus one length byte and the text for each component, so "x" needs
  // 4 + 1 + 1 = 6 bytes.
  EXPECT_EQ(AZGetHandleSize(p), 6);
  EXPECT_EQ(Text(p), "x");
  FFreePath(p);
}

TEST_F(PathModelTest, TextToPathOutOfMemoryAnswers2AndKeepsTheVariable) {
  Path p;
  MTestFailNthAlloc(1);
  EXPECT_EQ(FTextToPath("C:\\x", 4, &p), kMemFullErr);
  EXPECT_FALSE(p);
  Path q = P("y");
  MTestFailNthAlloc(1);
  // A failed conversion must leave both the variable and the record behind it alone, so q still
  // reads as y afterwards.
  EXPECT_EQ(FTextToPath("C:\\a\\much\\longer\\text", 20, &q), kMemFullErr);
  EXPECT_EQ(Text(q), "y");
  FFreePath(q);
}

// A text longer than a record can hold is cut before the component that would not fit,
// so that the 16-bit count and sizes stay right.
TEST_F(PathModelTest, HugeTextIsCutToTheRecordLimit) {
  // Each \ab costs three bytes in the record, so 20000 of them need 60000 bytes, well beyond the
  // 32767 limit.
  std::string text = "C:";
  for (int i = 0; i < 20000; ++i) text += "\\ab";
  Path p = P(text);
  ASSERT_TRUE(FIsPath(p));
  EXPECT_LE(FPathSize(p), 32767);
  // The header takes 4 bytes and the volume C takes 2, leaving 32761. That holds 10920 whole
  // components of 3 bytes, so the depth is 10921 with the volume counted and the record ends at
  // 32766 bytes.
  EXPECT_EQ(FPathDepth(p), 1 + (32767 - 4 - 2) / 3);
  FFreePath(p);
}

TEST_F(PathModelTest, PathToTextMeasureAndWrite) {
  struct Case {
    Path p;
    std::string text;
  };
  // An empty string has length zero, which is how a record spells a parent component.
  SStr d("D"), a("a"), x("x"), parent("");
  // The component list may end with nullptr or simply stop. FBuildPath keeps a parent that follows
  // a name, so D:\a\.. appears in the text as it was built.
  const Case cases[] = {
      {FBuildPath(Path(), 0, d.p()), "D:\\"},
      {FBuildPath(Path(), 1), "."},
      {FBuildPath(Path(), 0), ""},
      {FMakeNotAPath(Path()), "<Not A Path>"},
      {P("D:\\dir\\file.txt"), "D:\\dir\\file.txt"},
      {P("dir\\sub"), "dir\\sub"},
      {P("..\\x"), "..\\x"},
      {FBuildPath(Path(), 0, d.p(), a.p(), parent.p(), nullptr), "D:\\a\\.."},
      {FBuildPath(Path(), 1, parent.p(), parent.p(), x.p()), "..\\..\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t buf[64];
    std::memset(buf, '#', sizeof buf);
    // The length field selects the mode on entry: -1 asks for the length only, 0 asks for the text
    // too. It must be set before each call, since the call replaces it with the resulting length.
    LStrSetLen(buf, -1);
    ASSERT_EQ(FPathToText(c.p, buf), kNoErr);
    EXPECT_EQ(LStrLen(buf), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(buf[4], '#') << "measure mode writes no text";
    LStrSetLen(buf, 0);
    ASSERT_EQ(FPathToText(c.p, buf), kNoErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 4), LStrLen(buf)), c.text);
    EXPECT_EQ(buf[4 + c.text.size()], '#') << "nothing written past the text";
    FFreePath(c.p);
  }
  uint8_t buf[8];
  LStrSetLen(buf, 0);
  EXPECT_EQ(FPathToText(Path(), buf), kBadArgErr);
}

TEST_F(PathModelTest, TextRoundTrips) {
  // Only texts already in the form FPathToText writes can round trip. "C:" would come back as
  // "C:\", for instance.
  for (const char* t : {"C:\\", "C:\\a", "D:\\dir\\file.txt", "x\\y\\z", "..\\..\\q", "."}) {
    Path p = P(t);
    EXPECT_EQ(Text(p), t);
    FFreePath(p);
  }
}

TEST_F(PathModelTest, ValidityTests) {
  Path abs = P("C:\\a"), rel = P("a"), empty = FEmptyPath(Path()), nap = FMakeNotAPath(Path());
  Path tiny = AZNewHandleClear(2);  // too small for a header
  Handle negCount = AZNewHandleClear(4);
  // The count sits in bytes 2 and 3, after the 16-bit kind. The cleared kind is valid, so the
  // negative count alone must make the tests reject this block.
  int16_t bad = -1;
  std::memcpy(AZDeref(negCount) + 2, &bad, 2);
  struct Case {
    Path p;
    int32_t isPath, isRecord, isAbs, isRel, isEmpty;
  };
  // The empty path counts as a valid absolute path. The not-a-path record passes only the record
  // test, and a null or unknown handle answers 0 everywhere.
  const Case cases[] = {
      {abs, 1, 1, 1, 0, 0},      {rel, 1, 1, 0, 1, 0},         {empty, 1, 1, 1, 0, 1},
      {nap, 0, 1, 0, 0, 0},      {Path(), 0, 0, 0, 0, 0},      {tiny, 0, 0, 0, 0, 0},
      {negCount, 0, 0, 0, 0, 0}, {Path(12345), 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(FIsPath(c.p), c.isPath);
    EXPECT_EQ(FIsPathRecord(c.p), c.isRecord);
    EXPECT_EQ(FIsPathOfKind(c.p, 0), c.isAbs);
    EXPECT_EQ(FIsPathOfKind(c.p, 1), c.isRel);
    EXPECT_EQ(FPathIsEmpty(c.p), c.isEmpty);
  }
  EXPECT_EQ(FPathDepth(abs), 2);
  EXPECT_EQ(FPathDepth(nap), -1);
  // AZFreeHandle is used because tiny and negCount are plain blocks and not path records.
  for (Path p : {abs, rel, empty, nap, tiny, negCount}) AZFreeHandle(p);
}

TEST_F(PathModelTest, KindQueries) {
  // Starting from 0 shows that the failing call below really stores kind 2 and does not just leave
  // the variable alone.
  int32_t kind = 0;
  EXPECT_EQ(FGetPathKind(Path(), &kind), kBadArgErr);
  EXPECT_EQ(kind, 2);
  Path p = P("a\\b");
  EXPECT_EQ(FSetPathKind(p, 2), kBadArgErr);
  EXPECT_EQ(FSetPathKind(p, 0), kNoErr);
  // Changing the kind leaves the components as they are, but the first one now reads as a volume,
  // so a\b becomes a:\b.
  EXPECT_EQ(Text(p), "a:\\b");
  EXPECT_EQ(FGetPathKind(p, &kind), kNoErr);
  EXPECT_EQ(kind, 0);
  Path nap = FMakeNotAPath(Path());
  EXPECT_EQ(FSetPathKind(nap, 0), kBadArgErr);
  EXPECT_EQ(FGetPathKind(nap, &kind), kNoErr);
  EXPECT_EQ(kind, 2);
  FFreePath(p);
  FFreePath(nap);
}

TEST_F(PathModelTest, ConstructorsReuseTheGivenHandle) {
  Path p = P("C:\\some\\path");
  EXPECT_EQ(FEmptyPath(p), p);
  EXPECT_EQ(AZGetHandleSize(p), 4);
  EXPECT_TRUE(FPathIsEmpty(p));
  EXPECT_EQ(FMakeNotAPath(p), p);
  EXPECT_EQ(KindOf(p), 2);
  SStr a("a"), b("bc");
  EXPECT_EQ(FBuildPath(p, 1, a.p(), b.p(), nullptr), p);
  EXPECT_EQ(Text(p), "a\\bc");
  EXPECT_EQ(AZGetHandleSize(p), 4 + 2 + 3);
  // Components taken from the path's own block survive its resize.
  const uint8_t* own = AZDeref(p);
  // The block holds "a" at offset 4 and "bc" at offset 6, each starting with its length byte. The
  // new record needs 14 bytes instead of 9, so the block grows while its own bytes are the source.
  EXPECT_EQ(FBuildPath(p, 1, own + 6, own + 4, own + 6, own + 4, nullptr), p);
  EXPECT_EQ(Text(p), "bc\\a\\bc\\a");
  EXPECT_FALSE(FBuildPath(p, 3, a.p()));
  EXPECT_FALSE(FBuildPath(Handle(99999), 0, a.p()));
  FFreePath(p);
}

TEST_F(PathModelTest, BuildPathRefusesAnAbsolutePathStartingWithAParent) {
  SStr parent(""), x("x");
  MTestFailNthAlloc(0);
  EXPECT_FALSE(FBuildPath(Path(), 0, parent.p(), x.p(), nullptr));
  EXPECT_EQ(MTestAllocCount(), 0) << "nothing allocated";
  Path mine = P("C:\\y");
  // The refusal consumes the handle passed in, so mine must not be used or freed after this call.
  EXPECT_FALSE(FBuildPath(mine, 0, parent.p(), x.p()));
  EXPECT_NE(AZCheckHandle(mine), kNoErr) << "the caller's handle is freed";
  Path rel = FBuildPath(Path(), 1, parent.p(), x.p());
  EXPECT_EQ(Text(rel), "..\\x");
  FFreePath(rel);
}

TEST_F(PathModelTest, CopiesAndAssignment) {
  Path src = P("C:\\a\\b");
  // Both variables name one handle until FDupPath gives var its own copy; from then on each must
  // be freed separately.
  Path var = src;
  ASSERT_EQ(FDupPath(&var), kNoErr);
  EXPECT_NE(var, src);
  EXPECT_EQ(Text(var), "C:\\a\\b");
  EXPECT_EQ(AZCheckHandle(src), kNoErr) << "the former handle stays allocated";
  Path dst = P("x");
  EXPECT_EQ(FCopyPath(dst, src), kNoErr);
  EXPECT_EQ(Text(dst), "C:\\a\\b");
  EXPECT_EQ(AZGetHandleSize(dst), AZGetHandleSize(src));
  EXPECT_EQ(FCopyPath(dst, Path()), kBadArgErr);
  Path none;
  EXPECT_EQ(FDupPath(&none), kBadArgErr);
  // A null destination makes FAssignPath create a new handle, whereas an existing one is reused
  // and returned, as rel shows below.
  Path fresh = FAssignPath(Path(), src);
  EXPECT_EQ(Text(fresh), "C:\\a\\b");
  Path rel = P("q");
  EXPECT_EQ(FAssignPath(rel, src), rel);
  EXPECT_EQ(Text(rel), "C:\\a\\b");
  EXPECT_FALSE(FAssignPath(rel, Path()));
  for (Path p : {src, var, dst, fresh, rel}) FFreePath(p);
}

TEST_F(PathModelTest, NormalizeRemovesNamedParentPairsAndTrimsTheHandle) {
  SStr c("C"), a("a"), b("b"), parent("");
  // The first parent cancels b and the second cancels a, leaving C and the last a: 4 + 2 + 2 = 8
  // bytes once the spare ones are trimmed.
  Path p = FBuildPath(Path(), 0, c.p(), a.p(), b.p(), parent.p(), parent.p(), a.p());
  AZSetHandleSize(p, AZGetHandleSize(p) + 5);  // spare bytes, as the older flat form leaves
  FNormalizePath(p);
  EXPECT_EQ(Text(p), "C:\\a");
  EXPECT_EQ(AZGetHandleSize(p), 8);
  // The named a cancels with the parent after it. The leading parent and the last one have no name
  // before them to cancel, so both stay in front of b.
  Path rel = FBuildPath(Path(), 1, parent.p(), a.p(), parent.p(), parent.p(), b.p());
  FNormalizePath(rel);
  EXPECT_EQ(Comps(rel), (std::vector<std::string>{"<..>", "<..>", "b"}));
  // The first parent removes the volume and the second climbs above the root, so only the 4-byte
  // header of a not-a-path record remains.
  Path climb = FBuildPath(Path(), 0, c.p(), parent.p(), parent.p());
  FNormalizePath(climb);
  EXPECT_EQ(KindOf(climb), 2);
  EXPECT_EQ(AZGetHandleSize(climb), 4);
  FNormalizePath(Path());  // no record: nothing happens
  for (Path q : {p, rel, climb}) FFreePath(q);
}

TEST_F(PathModelTest, LStrToPathAndLStrTexts) {
  // The long string is a 4-byte length followed by its text, hence 4 + 6 bytes for C:\x\y.
  Handle s = AZNewHandle(4 + 6);
  LStrSetLen(AZDeref(s), 6);
  std::memcpy(AZDeref(s) + 4, "C:\\x\\y", 6);
  Path p;
  ASSERT_EQ(FLStrToPath(s, &p), kNoErr);
  EXPECT_EQ(Text(p), "C:\\x\\y");
  Handle az;
  ASSERT_EQ(FPathToAZLStr(p, &az), kNoErr);
  EXPECT_EQ(AZGetHandleSize(az), 4 + 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AZDeref(az) + 4), LStrLen(AZDeref(az))),
            "C:\\x\\y");
  Handle ds;
  ASSERT_EQ(FPathToDSLStr(p, &ds), kNoErr);
  EXPECT_EQ(DSGetHandleSize(ds), 10);
  EXPECT_EQ(DSCheckHandle(ds), kNoErr) << "made in DSMemZone";
  ASSERT_EQ(FPathToAZLStr(p, &s), kNoErr) << "a given handle is resized";
  EXPECT_EQ(LStrLen(AZDeref(s)), 6);
  Handle none;
  MTestFailNthAlloc(1);
  EXPECT_EQ(FPathToAZLStr(p, &none), kMemFullErr);
  EXPECT_EQ(FPathToAZLStr(Path(), &none), kBadArgErr);
  AZFreeHandle(s);
  AZFreeHandle(az);
  // ds comes from another zone than the other handles and has to go back through the matching DS
  // call.
  DSFreeHandle(ds);
  FFreePath(p);
}

TEST_F(PathModelTest, DumpPathLines) {
  Path p = P("C:\\dir\\f.map");
  Path nap = FMakeNotAPath(Path());
  Handle junk = AZNewHandleClear(8);
  // 7 is none of the three kinds, so this block is dumped as a bad path, unlike nap, whose kind 2
  // is a valid record.
  int16_t k = 7;
  std::memcpy(AZDeref(junk), &k, 2);
  testing::internal::CaptureStdout();
  FDumpPath(p);
  FDumpPath(Path());
  FDumpPath(nap);
  FDumpPath(junk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "path = C:\\dir\\f.map\nnull Path\n not a path\n bad path\n");
  for (Path q : {p, nap, junk}) AZFreeHandle(q);
}

TEST_F(PathModelTest, DumpPathCutsTheTextTo255) {
  // The full text has 404 characters. The cut at 255 keeps C:\, all 200 of the a, the backslash
  // and 51 of the b.
  std::string text = "C:\\" + std::string(200, 'a') + "\\" + std::string(200, 'b');
  Path p = P(text);
  testing::internal::CaptureStdout();
  FDumpPath(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "path = " + text.substr(0, 255) + "\n");
  FFreePath(p);
}

TEST_F(PathModelTest, PathSizeOfNoRecordIsAFatalReport) {
  EXPECT_FATAL_REPORT(FPathSize(Path()), "^ASSERT bad path: line [0-9]+, pathmodel\n$");
  Path nap = FMakeNotAPath(Path());
  // A not-a-path record is still a record, so its size is answered with the bare header of 4 bytes
  // and no report is raised.
  EXPECT_EQ(FPathSize(nap), 4);
  FFreePath(nap);
}

}  // namespace
}  // namespace fmtest
