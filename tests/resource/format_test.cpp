// The resource file format: byte-exact files as written, what the reader accepts, and the
// checks a file read from disk must pass before it is trusted.
#include "rsrc_fixture.h"

namespace rtest {
namespace {

using FormatTest = RsrcTest;

// The 32 bytes of a file without resources, as created for codepack.
std::string EmptyFile() {
  return std::string("RSRC")  // magic
         + "\r\n"             // lineEnd
         + BE16(3)            // version
         + "KRSB"             // fileType
         + "KRNX"             // creator
         + BE32(32)           // mapOffset
         + BE32(0)            // mapSize: no map
         + BE32(32)           // dataAreaOffset
         + BE32(0);           // dataAreaSize
}

TEST_F(FormatTest, NewFileIsTheEmptyHeader) {
  Path p = P("new.ksb");
  ASSERT_EQ(RCreateCorrectFile(p, 1, T("KRNX"), T("KRSB"), 0644), kNoErr);
  EXPECT_EQ(Read("new.ksb"), EmptyFile());
  // Opened read-write and closed without changes: the same 32 bytes, nothing printed.
  FileRef f = Open("new.ksb");
  StartCapture();
  EXPECT_EQ(RCloseFile(f), kNoErr);
  EXPECT_EQ(EndCapture(), "");
  EXPECT_EQ(Read("new.ksb"), EmptyFile());
  // Without the overwrite flag an existing file is kept.
  EXPECT_EQ(RCreateCorrectFile(p, 0, T("XXXX"), T("YYYY"), 0644), kExistsErr);
  EXPECT_EQ(Read("new.ksb"), EmptyFile());
  FFreePath(p);
  // A folder where the file belongs: access denied, and the folder stays.
  std::filesystem::create_directory(Host("sub"));
  Path folder = P("sub");
  EXPECT_EQ(RCreateCorrectFile(folder, 1, T("KRNX"), T("KRSB"), 0644), kAccessErr);
  EXPECT_TRUE(std::filesystem::is_directory(Host("sub")));
  FFreePath(folder);
}

TEST_F(FormatTest, OnePlatResourceNamedAbcIs132Bytes) {
  FileRef f = CreateOpen("one.ksb");
  Add(f, "PLAT", 0, "i386", "abc");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  const std::string header = std::string("RSRC") + "\r\n" + BE16(3) + "KRSB" + "KRNX" +
                             BE32(40)    // mapOffset: right behind the one data entry
                             + BE32(92)  // mapSize
                             + BE32(32)  // dataAreaOffset
                             + BE32(8);  // dataAreaSize
  const std::string want = header +
                           // data area at 32: length word, then the data; 4 bytes need no pad
                           BE32(4) + "i386" +
                           // map at 40
                           header +            // header copy
                           BE32(0) +           // next, reserved
                           BE32(0) +           // fileRef, reserved
                           BE32(0x20) +        // mapAttr: mapChanged
                           BE32(52) +          // typeListOffset
                           BE32(88) +          // nameListOffset
                           BE32(0) +           // typeCountMinusOne
                           "PLAT" + BE32(0) +  // type, countMinusOne
                           BE32(16) +          // refListOffset from map offset 52
                           BE32(0) +           // id
                           BE32(0) +           // nameOffset
                           BE32(0) +           // rsrcAttr: the changed bit is never written
                           BE32(0) +           // dataOffset
                           BE32(0) +           // dataHdl, reserved
                           "\003abc";          // the name list
  EXPECT_EQ(Read("one.ksb").size(), 132u);
  EXPECT_EQ(Read("one.ksb"), want);
}

TEST_F(FormatTest, DataEntriesArePaddedToFourBytes) {
  FileRef f = CreateOpen("pad.ksb");
  Add(f, "DATA", 1, "hello");
  Add(f, "DATA", 2, "");  // a new resource of a known type becomes its index 1
  ASSERT_EQ(RCloseFile(f), kNoErr);
  std::string file = Read("pad.ksb");
  const std::string dataArea = BE32(0) +                                  // id 2: 4 bytes
                               BE32(5) + "hello" + std::string(3, '\0');  // id 1: 12 bytes
  EXPECT_EQ(file.substr(32, 16), dataArea);
  EXPECT_EQ(GetBE32(file, 28), 16u);  // dataAreaSize
  EXPECT_EQ(GetBE32(file, 16), 48u);  // mapOffset
  // The references, in list order: id 2 at data offset 0, id 1 at 4.
  size_t refs = 48 + 52 + 4 + 12;
  EXPECT_EQ(GetBE32(file, refs + 0), 2u);
  EXPECT_EQ(GetBE32(file, refs + 12), 0u);
  EXPECT_EQ(GetBE32(file, refs + 20 + 0), 1u);
  EXPECT_EQ(GetBE32(file, refs + 20 + 12), 4u);
}

TEST_F(FormatTest, NameListAppearsWithTheFirstName) {
  FileRef f = CreateOpen("names.ksb");
  Add(f, "AAAA", 7, "xy");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  std::string file = Read("names.ksb");
  size_t map = GetBE32(file, 16);
  EXPECT_EQ(GetBE32(file, 20), 88u);                // mapSize: header, one type, one reference
  EXPECT_EQ(GetBE32(file, map + 48), 0u);           // nameListOffset: no name list
  EXPECT_EQ(GetBE32(file, map + 72), 0xFFFFFFFFu);  // nameOffset -1
  EXPECT_EQ(file.size(), map + 88);

  f = Open("names.ksb");
  Add(f, "BBBB", 8, "z", "nm");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  file = Read("names.ksb");
  map = GetBE32(file, 16);
  const std::string mapTail = BE32(52) +   // typeListOffset
                              BE32(120) +  // nameListOffset: 52 + 4 + 2 * 12 + 2 * 20
                              BE32(1) +    // typeCountMinusOne
                              "AAAA" + BE32(0) + BE32(28) +  // refListOffset 4 + 24
                              "BBBB" + BE32(0) + BE32(48) +  // behind AAAA's reference
                              BE32(7) + BE32(0xFFFFFFFF) + BE32(0) + BE32(0) + BE32(0) +  // no name
                              BE32(8) + BE32(0) + BE32(0) + BE32(8) + BE32(0) +  // data behind 7's
                              "\002nm";                                          // the name list
  EXPECT_EQ(file.substr(map + 44), mapTail);
  EXPECT_EQ(GetBE32(file, 20), 123u);
}

// Version 2 headers are read whatever bytes 4 and 5 hold; version 3 needs CR LF there.
TEST_F(FormatTest, VersionAndLineEndRules) {
  struct Case {
    uint16_t version;
    std::string lineEnd;
    int32_t want;
  } cases[] = {
      {2, "\r\n", kNoErr},
      {2, "xy", kNoErr},
      {2, std::string(2, '\0'), kNoErr},
      {3, "\r\n", kNoErr},
      {3, "\n\r", kNotRsrcFileErr},
      {3, "\r ", kNotRsrcFileErr},
      {1, "\r\n", kNotRsrcFileErr},
      {4, "\r\n", kNotRsrcFileErr},
      {0x0302, "\r\n", kNotRsrcFileErr},
  };
  std::vector<Res> one{{"TEST", 1, std::nullopt, "data"}};
  for (const Case& c : cases) {
    for (bool withMap : {false, true}) {
      Write("v.ksb", Image(withMap ? one : std::vector<Res>{}, {}, c.version, c.lineEnd));
      FileRef f = 99;
      EXPECT_EQ(OpenCode("v.ksb", &f), c.want) << c.version << " " << withMap;
      if (c.want == kNoErr) {
        EXPECT_EQ(RCloseFile(f), kNoErr);
      } else {
        EXPECT_EQ(f, 0u);
      }
      OSType type = 1, creator = 1;
      Path p = P("v.ksb");
      EXPECT_EQ(RGetFileInfo(p, &type, &creator), c.want);
      EXPECT_EQ(type, c.want == kNoErr ? T("KRSB") : 0u);
      EXPECT_EQ(creator, c.want == kNoErr ? T("KRNX") : 0u);
      FFreePath(p);
    }
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
}

TEST_F(FormatTest, WriteBackKeepsTheVersionRead) {
  Write("v2.ksb", Image({{"TEST", 1, std::nullopt, "data"}}, {}, 2, "xy"));
  FileRef f = Open("v2.ksb");
  Add(f, "MORE", 2, "abc");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  std::string file = Read("v2.ksb");
  EXPECT_EQ(file.substr(0, 8), std::string("RSRCxy") + BE16(2));
  EXPECT_EQ(file.substr(GetBE32(file, 16), 32), file.substr(0, 32));
}

TEST_F(FormatTest, ShortOrForeignHeadersAreRefused) {
  const std::string good = EmptyFile();
  struct Case {
    const char* what;
    std::string bytes;
    int32_t open, info;
  } cases[] = {
      {"31 bytes", good.substr(0, 31), kNotRsrcFileErr, kEofErr},
      {"empty file", "", kNotRsrcFileErr, kEofErr},
      {"magic", "rSRC" + good.substr(4), kNotRsrcFileErr, kNotRsrcFileErr},
      // The map and the data area must lie inside the file.
      {"mapOffset past the end", good.substr(0, 16) + BE32(33) + good.substr(20), kNotRsrcFileErr,
       kNoErr},
      {"map past the end", good.substr(0, 20) + BE32(4) + good.substr(24), kNotRsrcFileErr, kNoErr},
      {"negative mapSize", good.substr(0, 20) + BE32(0xFFFFFFF0) + good.substr(24), kNotRsrcFileErr,
       kNoErr},
      {"data area past the end", good.substr(0, 28) + BE32(1), kNotRsrcFileErr, kNoErr},
      {"negative data area", good.substr(0, 24) + BE32(0x80000000) + good.substr(28),
       kNotRsrcFileErr, kNoErr},
      // A map that is not 0 bytes holds a type and a reference.
      {"52-byte map", good.substr(0, 20) + BE32(52) + good.substr(24) + std::string(52, '\0'),
       kNotRsrcFileErr, kNoErr},
  };
  for (const Case& c : cases) {
    Write("h.ksb", c.bytes);
    FileRef f = 99;
    EXPECT_EQ(OpenCode("h.ksb", &f), c.open) << c.what;
    EXPECT_EQ(f, 0u);
    Path p = P("h.ksb");
    OSType type = 0, creator = 0;
    EXPECT_EQ(RGetFileInfo(p, &type, &creator), c.info) << c.what;
    FFreePath(p);
    EXPECT_EQ(Read("h.ksb"), c.bytes);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
  FileRef f = 0;
  EXPECT_EQ(OpenCode("missing.ksb", &f), kNotFoundErr);
}

// A valid three-type file with names; each case damages one word of its map.
class MapCheckTest : public RsrcTest {
 protected:
  void SetUp() override {
    RsrcTest::SetUp();
    image_ = Image({{"AAAA", 1, "one", "1111"},
                    {"AAAA", 2, std::nullopt, "22"},
                    {"BBBB", 1, "three", "333"},
                    {"CCCC", 9, "x", ""}});
    map_ = GetBE32(image_, 16);
  }
  // The image with bytes put at map offset off.
  std::string At(size_t off, const std::string& bytes) const {
    std::string s = image_;
    s.replace(map_ + off, bytes.size(), bytes);
    return s;
  }
  std::string image_;
  size_t map_ = 0;
};

TEST_F(MapCheckTest, DamagedMapsAreNotResourceFiles) {
  // Map layout: types at 56, 68, 80; references at 92 (AAAA 1, AAAA 2), 132 (BBBB),
  // 152 (CCCC); names at 172: "one" 0, "three" 4, "x" 10; map size 184.
  ASSERT_EQ(GetBE32(image_, map_ + 48), 172u);
  struct Case {
    const char* what;
    size_t off;
    std::string bytes;
    size_t off2 = 0;  // a second change where one is needed
    std::string bytes2 = "";
  } cases[] = {
      {"typeListOffset", 44, BE32(56)},
      {"typeCountMinusOne too big", 52, BE32(3)},
      {"typeCountMinusOne huge", 52, BE32(0x7FFFFFFF)},
      {"typeCountMinusOne negative", 52, BE32(0xFFFFFFFF)},
      {"countMinusOne negative", 56 + 4, BE32(0xFFFFFFFE)},
      {"countMinusOne too big", 80 + 4, BE32(1)},
      {"refListOffset gap", 68 + 8, BE32(4 + 36 + 60)},
      {"refListOffset overlap", 68 + 8, BE32(4 + 36 + 20)},
      {"refListOffset out of order", 80 + 8, BE32(4 + 36 + 40)},
      {"no name list but names", 48, BE32(0)},
      {"name list not behind the references", 48, BE32(176)},
      {"name list past the end", 48, BE32(400)},
      {"nameOffset past the name list", 92 + 4, BE32(12)},
      {"nameOffset negative", 92 + 4, BE32(0xFFFFFFFE)},
      {"name running past the end", 172 + 10, "\x05"},
      {"names sharing bytes", 112 + 4, BE32(2), 172 + 2, "\x01"},  // "\x01e" inside "one"
      {"two references, one name", 112 + 4, BE32(4)},
      {"type twice", 68, "AAAA"},
      {"id twice in a type", 112, BE32(1)},
      {"header copy magic", 0, "RSRX"},
      {"header copy line end", 4, "\n\n"},
      {"header copy version", 6, BE16(7)},
      {"header copy data area past the end", 28, BE32(0x100000)},
      {"header copy map past the end", 16, BE32(0x7FFFFF00)},
  };
  for (const Case& c : cases) {
    std::string damaged = At(c.off, c.bytes);
    if (!c.bytes2.empty()) damaged.replace(map_ + c.off2, c.bytes2.size(), c.bytes2);
    Write("m.ksb", damaged);
    FileRef f = 99;
    EXPECT_EQ(OpenCode("m.ksb", &f), kNotRsrcFileErr) << c.what;
    EXPECT_EQ(f, 0u);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
  // The undamaged image, and the same id in two types, are fine.
  for (const std::string& ok : {image_, At(132, BE32(2))}) {
    Write("m.ksb", ok);
    FileRef f = Open("m.ksb", kRsrcReadOnly);
    EXPECT_EQ(List(f).size(), 4u);
    EXPECT_EQ(RCloseFile(f), kNoErr);
  }
}

TEST_F(MapCheckTest, ReaderTakesItsOffsetsFromTheHeaderCopy) {
  // The header at file offset 0 claims a different data area; the copy is what counts.
  std::string s = image_;
  s.replace(24, 8, BE32(36) + BE32(0));
  Write("m.ksb", s);
  FileRef f = Open("m.ksb", kRsrcReadOnly);
  std::vector<Seen> seen = List(f);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].data, "1111");
  EXPECT_EQ(seen[2].data, "333");
  EXPECT_EQ(RCloseFile(f), kNoErr);
}

TEST_F(FormatTest, ChangedBitIsClearedOnReadingOthersKept) {
  Write("a.ksb", Image({{"ATTR", 1, std::nullopt, "x", kRsrcChanged | kRsrcProtected | 0x40}}));
  FileRef f = Open("a.ksb");
  std::vector<Seen> seen = List(f);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].attr, kRsrcProtected | 0x40);
  // Unchanged, so it can be released and detached without a fatal report.
  Handle h;
  ASSERT_EQ(RGetInd(f, T("ATTR"), 1, &h), kNoErr);
  EXPECT_EQ(RRelease(h), kNoErr);
  EXPECT_EQ(RNumChanged(f), 0);
  EXPECT_EQ(RCloseFile(f), kNoErr);
}

TEST_F(FormatTest, DataEntriesOutsideTheDataAreaAnswerEndOfFile) {
  std::string good = Image({{"DATA", 1, std::nullopt, "abcd"}, {"DATA", 2, std::nullopt, "ef"}});
  size_t map = GetBE32(good, 16);
  size_t ref2 = map + 56 + 12 + 20;  // the second reference
  struct Case {
    const char* what;
    size_t off;
    std::string bytes;
  } cases[] = {
      {"dataOffset past the area", ref2 + 12, BE32(16)},
      {"dataOffset negative", ref2 + 12, BE32(0xFFFFFFFC)},
      {"length word past the area", ref2 + 12, BE32(14)},
      {"length past the area", 32 + 8, BE32(5)},
      {"negative length", 32 + 8, BE32(0x80000000)},
  };
  for (const Case& c : cases) {
    std::string s = good;
    s.replace(c.off, c.bytes.size(), c.bytes);
    Write("d.ksb", s);
    FileRef f = Open("d.ksb");
    Handle h(12345);
    EXPECT_EQ(RGetByID(f, T("DATA"), 2, &h), kEofErr) << c.what;
    EXPECT_EQ(RError(), kEofErr);
    EXPECT_FALSE(h);
    // The other resource is fine, and its size is known without loading it.
    ASSERT_EQ(RGetByID(f, T("DATA"), 1, &h), kNoErr);
    EXPECT_EQ(Bytes(h), "abcd");
    // A write-back that would copy the damaged entry fails and leaves the file alone.
    EXPECT_EQ(RChanged(h), kNoErr);
    EXPECT_EQ(RCloseFile(f), kEofErr) << c.what;
    EXPECT_EQ(Read("d.ksb"), s);
    EXPECT_EQ(OtherFiles({"d.ksb"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace rtest
