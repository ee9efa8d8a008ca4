// Resource file operations: opening and closing, the layout the write-back gives, the
// safe write-back under injected faults, file attributes and file information.
#include <sys/stat.h>

#include "rsrc_fixture.h"

namespace rtest {
namespace {

using FileTest = RsrcTest;

// Data offsets of the file's references in map order, and the data of each.
struct Layout {
  std::vector<int32_t> ids;      // map order
  std::vector<int32_t> offsets;  // each reference's dataOffset
};
Layout LayoutOf(const std::string& file) {
  Layout out;
  size_t map = GetBE32(file, 16);
  int32_t types = static_cast<int32_t>(GetBE32(file, map + 52)) + 1;
  size_t ref = map + 56 + 12 * types;
  for (int32_t t = 0; t < types; ++t) {
    int32_t n = static_cast<int32_t>(GetBE32(file, map + 56 + 12 * t + 4)) + 1;
    for (int32_t i = 0; i < n; ++i, ref += 20) {
      out.ids.push_back(static_cast<int32_t>(GetBE32(file, ref)));
      out.offsets.push_back(static_cast<int32_t>(GetBE32(file, ref + 12)));
    }
  }
  return out;
}

// Checks the shape every written file has: data area at 32 and packed, map behind it,
// the file ending with the map.
void ExpectWrittenShape(const std::string& file) {
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(GetBE32(file, 24), 32u);
  EXPECT_EQ(GetBE32(file, 16), 32 + GetBE32(file, 28));
  EXPECT_EQ(file.size(), GetBE32(file, 16) + GetBE32(file, 20));
  if (GetBE32(file, 20) != 0) {
    EXPECT_EQ(file.substr(GetBE32(file, 16), 32), file.substr(0, 32));
  }
}

TEST_F(FileTest, ClosingWithoutChangesWritesNothing) {
  const std::string image = Image({{"KEEP", 1, "a", "abc"}, {"KEEP", 2, std::nullopt, "defgh"}});
  Write("k.ksb", image);
  FileRef f = Open("k.ksb");
  List(f);
  StartCapture();
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(EndCapture(), "read write resource file with no changes\n");
  f = Open("k.ksb", kRsrcReadOnly);
  StartCapture();
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(EndCapture(), "");
  EXPECT_EQ(Read("k.ksb"), image);
  EXPECT_EQ(FMOpenFileCount(), 0);
}

TEST_F(FileTest, ModeAndReferenceRefusals) {
  Write("k.ksb", Image({{"KEEP", 1, std::nullopt, "abc"}}));
  FileRef f = 5;
  EXPECT_EQ(RCloseFile(12345), kNotRsrcFileErr);
  EXPECT_EQ(RError(), kNotRsrcFileErr);
  // A bad mode is refused before anything, and the last error is left as it was.
  EXPECT_EQ(OpenCode("k.ksb", &f, 2), kBadArgErr);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(RError(), kNotRsrcFileErr);
  EXPECT_EQ(OpenCode("k.ksb", &f, -1), kBadArgErr);
  EXPECT_EQ(FMOpenFileCount(), 0);
  int32_t attrs = 0;
  EXPECT_EQ(RGetFileAttrs(77, &attrs), kNotRsrcFileErr);
  EXPECT_EQ(RSetFileAttrs(77, 0), kNotRsrcFileErr);
  EXPECT_EQ(RUpdateFile(77), kNotRsrcFileErr);
  // Opened twice: two records with their own references.
  FileRef a = Open("k.ksb", kRsrcReadOnly);
  FileRef b = Open("k.ksb", kRsrcReadOnly);
  EXPECT_NE(a, b);
  EXPECT_EQ(RGetFileAttrs(a, &attrs), kNoErr);
  EXPECT_EQ(attrs, kMapReadOnly);
  Handle ha, hb;
  ASSERT_EQ(RGetInd(a, T("KEEP"), 1, &ha), kNoErr);
  ASSERT_EQ(RGetInd(b, T("KEEP"), 1, &hb), kNoErr);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(RCloseFile(a), kNoErr);
  EXPECT_EQ(RIsResource(hb), kNoErr);
  EXPECT_EQ(RCloseFile(b), kNoErr);
}

TEST_F(FileTest, RemovingTheOnlyResourceLeavesTheEmptyHeader) {
  Write("one.ksb", Image({{"ONLY", 3, "nm", "data"}}));
  FileRef f = Open("one.ksb");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("ONLY"), 3, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("one.ksb"), Image({}));
}

// Marked changed with every resource unchanged and packed: the entries stay where they
// are, and the file comes out as it was (its mapAttr was the changed bit already).
// A file without resources that is longer than its header is cut back to it when open
// read-write, even unchanged; read-only it is left alone.
TEST_F(FileTest, EmptyMapCutsTheFileToTheHeader) {
  const std::string longer = Image({}) + "trailing";
  Write("e.ksb", longer);
  FileRef f = Open("e.ksb", kRsrcReadOnly);
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("e.ksb"), longer);
  f = Open("e.ksb");
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("e.ksb"), Image({}));
  // A version-2 header is kept as it was read; the offsets become the empty file's.
  Write("e.ksb", "RSRC" + std::string("ab") + BE16(2) + "TYPECRTR" + BE32(36) + BE32(0) + BE32(32) +
                     BE32(4) + "data");
  f = Open("e.ksb");
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("e.ksb"), "RSRC" + std::string("ab") + BE16(2) + "TYPECRTR" + BE32(32) + BE32(0) +
                               BE32(32) + BE32(0));
}

TEST_F(FileTest, PackedUnchangedEntriesStayInPlace) {
  const std::string image = Image(
      {{"AAAA", 1, "x", "1"}, {"AAAA", 2, std::nullopt, "22222"}, {"BBBB", 3, "y", ""}}, {2, 0, 1});
  Write("p.ksb", image);
  FileRef f = Open("p.ksb");
  ASSERT_EQ(RSetFileAttrs(f, kMapChanged), kNoErr);
  EXPECT_EQ(RUpdateFile(f), kNoErr);
  EXPECT_EQ(Read("p.ksb"), image);
  EXPECT_EQ(RUpdateFile(f), kNoErr);  // mapChanged stays set: a second write-back, the same
  EXPECT_EQ(Read("p.ksb"), image);
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("p.ksb"), image);
}

TEST_F(FileTest, RemovalMovesLaterEntriesDownInOrder) {
  // Entries in the data area: id 4 (0), id 2 (8), id 1 (20), id 3 (28).
  std::vector<Res> res{{"DATA", 1, std::nullopt, "11"},
                       {"DATA", 2, std::nullopt, "2222222"},
                       {"DATA", 3, std::nullopt, "333"},
                       {"DATA", 4, std::nullopt, "4"}};
  Write("m.ksb", Image(res, {3, 1, 0, 2}));
  EXPECT_EQ(LayoutOf(Read("m.ksb")).offsets, (std::vector<int32_t>{20, 8, 28, 0}));
  FileRef f = Open("m.ksb");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("DATA"), 2, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  ASSERT_EQ(RCloseFile(f), kNoErr);
  std::string file = Read("m.ksb");
  ExpectWrittenShape(file);
  Layout l = LayoutOf(file);
  EXPECT_EQ(l.ids, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(l.offsets, (std::vector<int32_t>{8, 16, 0}));  // 1 and 3 moved down by 12
  EXPECT_EQ(file.substr(32, 24), BE32(1) + "4" + std::string(3, '\0') + BE32(2) + "11" +
                                     std::string(2, '\0') + BE32(3) + "333" + '\0');
  f = Open("m.ksb");
  EXPECT_EQ(List(f),
            (std::vector<Seen>{
                {"DATA", 1, "", 0, "11"}, {"DATA", 3, "", 0, "333"}, {"DATA", 4, "", 0, "4"}}));
}

TEST_F(FileTest, NewResourcesFollowInMapOrder) {
  FileRef f = CreateOpen("n.ksb");
  Add(f, "AAAA", 1, "a1");
  Add(f, "BBBB", 2, "b2");
  Add(f, "AAAA", 3, "a3");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  std::string file = Read("n.ksb");
  ExpectWrittenShape(file);
  Layout l = LayoutOf(file);
  EXPECT_EQ(l.ids, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(l.offsets, (std::vector<int32_t>{0, 8, 16}));
  // Then new ones go behind the unchanged, and changed ones move there too, unchanged
  // entries first by old offset, changed ones in the exchange order of the partition.
  f = Open("n.ksb");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("AAAA"), 3, &h), kNoErr);
  ASSERT_EQ(RChanged(h), kNoErr);
  Add(f, "CCCC", 4, "c4");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  // Work list (map order) 3c, 1, 2, 4c: the exchange gives 2, 1, 3c, 4c.
  l = LayoutOf(Read("n.ksb"));
  EXPECT_EQ(l.ids, (std::vector<int32_t>{3, 1, 2, 4}));
  EXPECT_EQ(l.offsets, (std::vector<int32_t>{16, 0, 8, 24}));
}

TEST_F(FileTest, PartitionExchangesChangedEntriesWithLaterUnchangedOnes) {
  std::vector<Res> res;
  for (int32_t id = 1; id <= 5; ++id)
    res.push_back({"PART", id, std::nullopt, std::string(4, 'a' + id)});
  Write("x.ksb", Image(res));
  FileRef f = Open("x.ksb");
  for (int32_t id : {1, 3}) {
    Handle h;
    ASSERT_EQ(RGetByID(f, T("PART"), id, &h), kNoErr);
    ASSERT_EQ(RChanged(h), kNoErr);
  }
  ASSERT_EQ(RCloseFile(f), kNoErr);
  // 1c 2 3c 4 5 -> swap 1 and 5 -> 5 2 3c 4 1c -> swap 3 and 4 -> 5 2 4 3c 1c; the
  // unchanged 5, 2, 4 are sorted by old offset: 2, 4, 5, then 3 and 1.
  Layout l = LayoutOf(Read("x.ksb"));
  EXPECT_EQ(l.offsets, (std::vector<int32_t>{32, 0, 24, 8, 16}));
}

// A loaded resource whose bytes a caller changed without RChanged: where its entry lies
// in the packed run from offset 0, the write-back keeps the file's bytes; behind that run
// every entry is written again, a loaded one from its handle.
TEST_F(FileTest, KeptEntriesStayAsTheFileHoldsThem) {
  struct Case {
    const char* name;
    bool removeFirst;    // remove resource 1, so that the run from offset 0 is broken
    std::string second;  // what the file then holds for resource 2
  };
  const Case cases[] = {{"kept", false, "two"}, {"rewritten", true, "TWO"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("k.ksb", Image({{"DATA", 1, std::nullopt, "one"},
                          {"DATA", 2, std::nullopt, "two"},
                          {"DATA", 3, std::nullopt, "three"}}));
    FileRef f = Open("k.ksb");
    Handle h;
    ASSERT_EQ(RGetByID(f, T("DATA"), 2, &h), kNoErr);
    std::memcpy(AZDeref(h), "TWO", 3);  // changed, not marked
    if (c.removeFirst) {
      Handle first;
      ASSERT_EQ(RGetByID(f, T("DATA"), 1, &first), kNoErr);
      ASSERT_EQ(RRemove(first, f), kNoErr);
      AZFreeHandle(first);
    }
    Add(f, "NEW ", 4, "four");
    ASSERT_EQ(RCloseFile(f), kNoErr);
    std::string file = Read("k.ksb");
    ExpectWrittenShape(file);
    f = Open("k.ksb", kRsrcReadOnly);
    std::vector<Seen> want;
    if (!c.removeFirst) want.push_back({"DATA", 1, "", 0, "one"});
    want.push_back({"DATA", 2, "", 0, c.second});
    want.push_back({"DATA", 3, "", 0, "three"});
    want.push_back({"NEW ", 4, "", 0, "four"});
    EXPECT_EQ(List(f), want);
    ASSERT_EQ(RCloseFile(f), kNoErr);
  }
}

// Kept entries go out as the write-back writes every entry: pad bytes that a foreign
// writer left nonzero come out as 0, wherever they stand in the run that is kept.
TEST_F(FileTest, KeptEntriesGetZeroPadBytes) {
  const std::string clean = Image({{"DATA", 1, std::nullopt, "1"},
                                   {"DATA", 2, std::nullopt, "22222"},
                                   {"DATA", 3, std::nullopt, "333"}});
  const uint32_t area = GetBE32(clean, kHDataAreaOffset);
  auto update = [&](const std::string& image) {
    Write("z.ksb", image);
    FileRef f = Open("z.ksb");
    Add(f, "NEW ", 4, "four");
    EXPECT_EQ(RCloseFile(f), kNoErr);
    return Read("z.ksb");
  };
  const std::string want = update(clean);
  ASSERT_EQ(want.substr(area, 28), clean.substr(area, 28)) << "the three stay where they were";
  // Pad bytes: 3 behind the first entry (from 5), 3 behind the second (from 17), 1 behind
  // the third (at 27).
  for (uint32_t pad : {6u, 18u, 27u}) {
    std::string dirty = clean;
    dirty[area + pad] = 'Z';
    EXPECT_EQ(update(dirty), want) << "pad byte at " << pad;
  }
}

// A resource added and then given attributes without the changed bit has no entry in the
// file to keep: it is written from its handle, and the entry at offset 0 stays its own.
TEST_F(FileTest, AnAddedResourceIsWrittenWhateverItsAttributes) {
  Write("a.ksb", Image({{"DATA", 1, std::nullopt, "old"}}));
  FileRef f = Open("a.ksb");
  Handle h = Add(f, "DATA", 2, "new!");
  ASSERT_EQ(RSetAttrs(h, 0), kNoErr);
  ASSERT_EQ(RCloseFile(f), kNoErr);
  ExpectWrittenShape(Read("a.ksb"));
  f = Open("a.ksb", kRsrcReadOnly);
  EXPECT_EQ(List(f), (std::vector<Seen>{{"DATA", 2, "", 0, "new!"}, {"DATA", 1, "", 0, "old"}}));
  ASSERT_EQ(RCloseFile(f), kNoErr);
}

// The open-file record is the one block ROpenFile makes in the zone, and the write-back's
// work list takes 4 bytes a resource: each fits a zone whose only hole is just its size.
class ZoneBlocksTest : public RsrcTest {
 protected:
  // Leaves one free block of hole bytes (a multiple of 16), its neighbours allocated.
  void LeaveOnlyHole(int32_t hole) {
    Ptr keep = AZNewPtr(hole - 12);
    ASSERT_NE(keep, nullptr);
    for (int32_t n = AZMaxFreeBlock(); n >= 4; n = AZMaxFreeBlock())
      ASSERT_NE(AZNewPtr(n), nullptr);
    ASSERT_EQ(AZFreePtr(keep), kNoErr);
    ASSERT_EQ(AZMaxFreeBlock(), hole - 12);
  }
  int32_t Blocks() {
    MemStats st{};
    EXPECT_EQ(AZMemStats(&st), 0);
    return st.nPointers + st.nUnlockedHdls + st.nLockedHdls;
  }
};

TEST_F(ZoneBlocksTest, OpenMakesOnlyTheMap) {
  struct Case {
    const char* name;
    std::string image;
    int32_t hole;  // the record's raw size
  };
  const Case cases[] = {
      {"empty", Image({}), 64},                                          // 52 bytes
      {"one resource", Image({{"DATA", 1, std::nullopt, "abc"}}), 112},  // 88 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("o.ksb", c.image);
    Path p = P("o.ksb");
    LeaveOnlyHole(c.hole);
    int32_t before = Blocks();
    FileRef f = 0;
    ASSERT_EQ(ROpenFile(p, kRsrcReadWrite, &f, nullptr, nullptr), kNoErr);
    EXPECT_EQ(Blocks(), before + 1);
    EXPECT_EQ(AZMaxFreeBlock(), -12) << "the hole is taken whole";
    StartCapture();
    ASSERT_EQ(RCloseFile(f), kNoErr);
    EndCapture();
    EXPECT_EQ(Read("o.ksb"), c.image);
    FFreePath(p);
    MTestTeardown();
    ASSERT_EQ(MInitMemory(ArenaSize()), kNoErr);
  }
}

TEST_F(ZoneBlocksTest, WriteBackListTakesFourBytesAResource) {
  std::vector<Res> res;
  for (int32_t id = 1; id <= 10; ++id) res.push_back({"TEN ", id, std::nullopt, "x"});
  const std::string image = Image(res);
  Write("t.ksb", image);
  FileRef f = Open("t.ksb");
  ASSERT_EQ(RSetFileAttrs(f, kMapChanged), kNoErr);
  LeaveOnlyHole(64);  // 40 bytes of list
  int32_t before = Blocks();
  EXPECT_EQ(RUpdateFile(f), kNoErr);
  EXPECT_EQ(Blocks(), before);
  EXPECT_EQ(AZMaxFreeBlock(), 64 - 12);
  EXPECT_EQ(Read("t.ksb"), image);
  EXPECT_EQ(RNumChanged(f), 0);
  LeaveOnlyHole(48);  // no room for the list
  EXPECT_EQ(RUpdateFile(f), kMemFullErr);
  EXPECT_EQ(RNumChanged(f), -3);
  EXPECT_EQ(Read("t.ksb"), image);
}

TEST_F(FileTest, OpenFileNamesTheNewFileAfterAWriteBack) {
  Write("t.ksb", Image({{"DATA", 1, std::nullopt, "first"}, {"DATA", 2, std::nullopt, "second"}}));
  ::chmod(Host("t.ksb").c_str(), 0640);
  FileRef f = Open("t.ksb");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("DATA"), 1, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  ASSERT_EQ(RUpdateFile(f), kNoErr);
  // Resource 2 moved to offset 0 of the new file; it is read from there.
  Handle h2;
  ASSERT_EQ(RGetByID(f, T("DATA"), 2, &h2), kNoErr);
  EXPECT_EQ(Bytes(h2), "second");
  struct stat st;
  ASSERT_EQ(::stat(Host("t.ksb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(OtherFiles({"t.ksb"}), std::vector<std::string>{});
  ::chmod(Host("t.ksb").c_str(), 0606);
  Add(f, "MORE", 1, "x");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  ASSERT_EQ(::stat(Host("t.ksb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0606u);
}

TEST_F(FileTest, ReadOnlyFileIsNeverWritten) {
  const std::string image = Image({{"RO  ", 1, std::nullopt, "abc"}});
  Write("r.ksb", image);
  FileRef f = Open("r.ksb", kRsrcReadOnly);
  Handle h;
  ASSERT_EQ(RGetByID(f, T("RO  "), 1, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  EXPECT_EQ(RCloseFile(f), kAccessErr);  // the file stays open and listed
  EXPECT_EQ(Read("r.ksb"), image);
  EXPECT_EQ(RSetFileAttrs(f, kMapReadOnly), kNoErr);  // no longer changed
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("r.ksb"), image);
  EXPECT_EQ(OtherFiles({"r.ksb"}), std::vector<std::string>{});
}

TEST_F(FileTest, LongPathsWriteBack) {
  std::string dir = "a-directory-name-long-enough/another-long-directory-name/third-level";
  std::filesystem::create_directories(Host(dir));
  std::string name = dir + "/file-with-a-long-name.ksb";
  ASSERT_GT(Host(name).size(), 60u);
  FileRef f = CreateOpen(name);
  Add(f, "LONG", 1, "deep", "n");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  f = Open(name, kRsrcReadOnly);
  EXPECT_EQ(List(f), (std::vector<Seen>{{"LONG", 1, "n", 0, "deep"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(dir)),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(FileTest, FileInfoRewritesOnlyTheHeaderCodes) {
  std::string image = Image({{"INFO", 1, std::nullopt, "abc"}});
  Write("i.ksb", image);
  Path p = P("i.ksb");
  EXPECT_EQ(RSetFileInfo(p, T("TYPE"), T("CRTR")), kNoErr);
  std::string want = image;
  want.replace(8, 8, "TYPECRTR");
  EXPECT_EQ(Read("i.ksb"), want);  // the map's header copy keeps its codes
  OSType type = 0, creator = 0;
  EXPECT_EQ(RGetFileInfo(p, &type, &creator), kNoErr);
  EXPECT_EQ(type, T("TYPE"));
  EXPECT_EQ(creator, T("CRTR"));
  // Through the file manager's set-file-information operation.
  FileInfo info;
  ASSERT_EQ(FGetFileInfo(p, &info), kNoErr);
  info.fileType = T("VIAF");
  info.creator = T("SETF");
  EXPECT_EQ(FSetFileInfo(p, &info), kNoErr);
  EXPECT_EQ(Read("i.ksb").substr(8, 8), "VIAFSETF");
  FFreePath(p);
  // Files that are no resource files are left alone.
  for (const std::string& bytes : {std::string("short"), std::string(40, 'x')}) {
    Write("o.ksb", bytes);
    Path q = P("o.ksb");
    EXPECT_EQ(RSetFileInfo(q, T("TYPE"), T("CRTR")), bytes.size() < 32 ? kEofErr : kNotRsrcFileErr);
    EXPECT_EQ(RGetFileInfo(q, &type, &creator), bytes.size() < 32 ? kEofErr : kNotRsrcFileErr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(Read("o.ksb"), bytes);
    FFreePath(q);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
}

// Each write-back step made to fail in turn: the file stays as it was with no file left
// beside it, the code comes back, and a later close writes the right file.
class LargeFileTest : public RsrcTest {
 protected:
  int32_t ArenaSize() override { return 96 << 20; }
};

// A large file is sent towards the disk while it is written; a host that cannot do that
// changes nothing of what is written.
TEST_F(LargeFileTest, WriteOutOnTheWayIsOnlyAHint) {
  std::string want;
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "done");
    FileRef f = CreateOpen("big.ksb");
    for (int32_t i = 1; i <= 3; ++i)
      Add(f, "DATA", i, std::string(8 << 20, static_cast<char>('a' + i)));
    HIOReset();
    if (refused) HIOFailCall(kHIOSyncFileRange, 1, EIO, 1);
    ASSERT_EQ(RCloseFile(f), kNoErr);
    EXPECT_GT(HIOCallCount(kHIOSyncFileRange), 0);
    HIOReset();
    std::string file = Read("big.ksb");
    if (want.empty()) want = file;
    EXPECT_EQ(file, want);
  }
  EXPECT_EQ(GetBE32(want, kHDataAreaSize), 3 * (4 + (8u << 20)));
}

class FaultTest : public RsrcTest {
 protected:
  // Opens the fixture file and makes its changes: one removed, one changed, one new.
  FileRef Prepare(const std::string& name) {
    Write(name, original_);
    FileRef f = Open(name);
    Handle h;
    EXPECT_EQ(RGetByID(f, T("DATA"), 2, &h), kNoErr);
    EXPECT_EQ(RRemove(h, f), kNoErr);
    EXPECT_EQ(RGetByID(f, T("DATA"), 3, &h), kNoErr);
    std::memcpy(AZDeref(h), "CHANGED", 7);
    EXPECT_EQ(RChanged(h), kNoErr);
    Add(f, "NEW ", 1, std::string(20000, 'n'), "new one");
    return f;
  }
  std::string original_ = Image({{"DATA", 1, "one", std::string(10000, '1')},
                                 {"DATA", 2, std::nullopt, "2"},
                                 {"DATA", 3, "three", "3333333"},
                                 {"OTHR", 4, std::nullopt, ""}},
                                {2, 1, 0, 3});
};

TEST_F(FaultTest, EveryFailedStepLeavesTheFileAsItWas) {
  FileRef ref = Prepare("ref.ksb");
  ASSERT_EQ(RCloseFile(ref), kNoErr);
  const std::string want = Read("ref.ksb");
  ExpectWrittenShape(want);

  struct Kind {
    HIOKind kind;
    int err;
    int32_t code;
  } kinds[] = {{kHIOFwrite, ENOSPC, kDiskFullErr}, {kHIOFflush, EIO, kIoErr},
               {kHIORename, EACCES, kAccessErr},   {kHIOOpen, EMFILE, kTooManyFilesErr},
               {kHIOFread, EIO, kIoErr},           {kHIOFseek, EIO, kIoErr},
               {kHIOChmod, EPERM, kAccessErr},     {kHIOFdopen, ENOMEM, kMemFullErr}};
  for (const Kind& k : kinds) {
    bool succeeded = false;
    int failures = 0;
    for (int32_t nth = 1; !succeeded && nth < 200; ++nth) {
      FileRef f = Prepare("f.ksb");
      HIOFailCall(k.kind, nth, k.err);
      int32_t e = RUpdateFile(f);
      HIOClearFaults();
      if (e == kNoErr) {
        succeeded = true;  // the fault came after every step that matters, or never
      } else {
        ++failures;
        EXPECT_EQ(e, k.code) << HIOKindName(k.kind) << " " << nth;
        EXPECT_EQ(RError(), k.code);
        EXPECT_EQ(Read("f.ksb"), original_) << HIOKindName(k.kind) << " " << nth;
      }
      EXPECT_EQ(OtherFiles({"f.ksb", "ref.ksb"}), std::vector<std::string>{})
          << HIOKindName(k.kind) << " " << nth;
      ASSERT_EQ(RCloseFile(f), kNoErr) << HIOKindName(k.kind) << " " << nth;
      EXPECT_EQ(Read("f.ksb"), want) << HIOKindName(k.kind) << " " << nth;
    }
    EXPECT_TRUE(succeeded) << HIOKindName(k.kind);
    EXPECT_GT(failures, 0) << HIOKindName(k.kind);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
}

TEST_F(FaultTest, MemoryFailuresLeaveTheFileAsItWas) {
  FileRef ref = Prepare("ref.ksb");
  ASSERT_EQ(RCloseFile(ref), kNoErr);
  const std::string want = Read("ref.ksb");
  bool succeeded = false;
  for (int32_t nth = 1; !succeeded && nth < 50; ++nth) {
    FileRef f = Prepare("f.ksb");
    MTestFailNthAlloc(nth);
    int32_t e = RCloseFile(f);
    MTestFailNthAlloc(0);
    if (e == kNoErr) {
      succeeded = true;
    } else {
      EXPECT_EQ(e, kMemFullErr);
      EXPECT_EQ(Read("f.ksb"), original_);
      ASSERT_EQ(RCloseFile(f), kNoErr);
    }
    EXPECT_EQ(Read("f.ksb"), want);
    EXPECT_EQ(OtherFiles({"f.ksb", "ref.ksb"}), std::vector<std::string>{});
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(FaultTest, FailedEmptyWriteBackKeepsTheFile) {
  Write("e.ksb", Image({{"ONLY", 1, std::nullopt, "x"}}));
  FileRef f = Open("e.ksb");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("ONLY"), 1, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  HIOFailCall(kHIORename, 1, EIO);
  EXPECT_EQ(RCloseFile(f), kIoErr);
  EXPECT_EQ(Read("e.ksb"), Image({{"ONLY", 1, std::nullopt, "x"}}));
  EXPECT_EQ(OtherFiles({"e.ksb"}), std::vector<std::string>{});
  HIOClearFaults();
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(Read("e.ksb"), Image({}));
}

}  // namespace
}  // namespace rtest
