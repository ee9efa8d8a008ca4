// The examination of whole files through the resource manager: the listing with its
// decoded contents, the problems --check names, the text output, and --extract.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "common/testutil.h"
#include "ksbdump.h"
#include "memory/memory.h"

namespace {

using rsrcfixture::BE32;
using rsrcfixture::R;
using rsrcfixture::Rsrc;

// The memory manager is set up once per process, by whichever test comes first.
void EnsureManagers() {
  // MAppZone() stays nonzero once the setup has run, so later tests skip it. A failed ASSERT
  // returns from this helper alone, but because SetUp calls it, gtest then skips the test body.
  if (MAppZone() == 0) {
    ASSERT_EQ(KdInitManagers(1 << 20), kNoErr);
  }
}

// A code image of size bytes with n = 1, stamped with type, version 1 and sizeField.
std::string Image(int32_t size, uint32_t sizeField) {
  // size must be at least 48, since the fields written below run up to byte 47. The 0x90 filler
  // makes bytes that were never set stand out, as in the "RSB\90" problem text further down.
  std::string img(static_cast<size_t>(size), '\x90');
  img[8] = 1;
  img[9] = 0;
  img.replace(24, 4, "KRSB");
  // The version is stored high byte first, while n, the memory end and the size field are stored
  // low byte first.
  img.replace(28, 4, BE32(1));
  img.replace(32, 4, std::string(4, '\0'));  // the memory end: no zeroed data
  // Low byte first: a sizeField of 70 (0x46) is stored as 46 00 00 00 in bytes 40 to 43.
  for (int i = 0; i < 4; ++i)
    img[40 + static_cast<size_t>(i)] = static_cast<char>(sizeField >> (8 * i));
  // These are the last header bytes, so 48 (0x30) is the first address a slot can take without
  // touching the header.
  img.replace(44, 4, std::string(4, '\0'));
  return img;
}

// The image with the glue's initial value, the bytes "KRSB", in the slot at each address.
std::string WithSlots(std::string img, std::initializer_list<uint32_t> addresses) {
  // Four bytes replace four, so the image keeps its length as long as a + 4 is within it. A slot
  // nearer the end would make the string grow and no longer agree with its size field.
  for (uint32_t a : addresses) img.replace(a, 4, "KRSB");
  return img;
}

// The subroutine list of the name with (name, address) records.
std::string SubrList(const std::string& name,
                     const std::vector<std::pair<std::string, uint32_t>>& s) {
  // The length byte and the name together are padded to an even number of bytes: "demo" takes 1 +
  // 4 + 1 = 6. A name must stay below 256 characters to fit the length byte.
  std::string l = std::string("\0\1", 2) + "KRSB" + static_cast<char>(name.size()) + name;
  if (name.size() % 2 == 0) l.push_back('\0');
  // With the name "demo" the count lands at offset 2 + 4 + 6 + 2 = 14, which the bad-count case
  // relies on when it patches the field.
  l += std::string(2, '\0') + BE32(static_cast<uint32_t>(s.size()));
  for (const auto& [n, addr] : s) {
    // A record takes 24 bytes plus its padded name: 30 for "alpha", 28 for "be". A list named
    // "demo" with both is 18 + 30 + 28 + 2 = 78 bytes, the size the text listing expects.
    l += std::string("\0\2", 2) + "KRSB" + static_cast<char>(n.size()) + n;
    if (n.size() % 2 == 0) l.push_back('\0');
    l += BE32(1) + BE32(addr) + std::string(10, '\0');
  }
  return l + std::string("\0\3", 2);
}

// Writes the bytes of a test to f.ksb in its scratch folder and examines that file. Every Examine
// call overwrites f.ksb, so an earlier report describes bytes that are no longer on disk.
class KdExamineTest : public testing::Test {
 protected:
  void SetUp() override { EnsureManagers(); }
  // keepData is on by default because the listing test compares the resource bytes held in the
  // report with those in the file.
  KdReport Examine(const std::string& bytes, bool check = false, bool keepData = true) {
    testutil::WriteFile(dir_ / "f.ksb", bytes);
    KdOptions opt;
    opt.check = check;
    opt.keepData = keepData;
    return KdExamine(KdMakeFileArg(dir_ / "f.ksb"), opt);
  }
  // A newline follows each problem, so an empty result means there were none, and comparing the
  // whole text also fixes their number and order.
  std::string Problems(const KdReport& r) {
    std::string s;
    for (const auto& p : r.problems) s += p + "\n";
    return s;
  }
  testutil::ScratchDir dir_;
};

TEST_F(KdExamineTest, ListsEveryResourceWithItsStoredFields) {
  // The types are distinct and their order matters: the checks at the end of the test pick the
  // decoded contents by index, 1 for the KRSB, 2 for its list and so on.
  std::vector<Rsrc> in = {
      R("PLAT", 0, "i386", "demo"),
      R("KRSB", 0, Image(64, 64), "demo"),
      R("KIsb", 0, SubrList("demo", {{"ab", 0x10}, {"edge", 60}, {"far", 61}}), "demo"),
      R("STR ", 128,
        "\x03"
        "abc",
        nullptr, kRsrcProtected | 0x40),
      R("STR#", 5, std::string("\0\2", 2) + "\x01x\x02yz", "list", kRsrcChanged),
      R("ZZZZ", -3, std::string("\0\xff", 2))};
  std::string file = rsrcfixture::Write(in);
  KdReport r = Examine(file);
  // Fatal, because the code below indexes into r.types, which a file that did not open would not
  // fill.
  ASSERT_EQ(r.openErr, kNoErr);
  EXPECT_FALSE(r.failed);
  std::vector<Rsrc> got;
  for (const KdTypeListing& t : r.types) {
    for (const KdResource& res : t.resources) {
      got.push_back(R(res.type, res.id, res.data, nullptr, res.attrs));
      // The report holds whether there is a name apart from the name's text, so both are copied
      // over the unnamed resource that R made.
      got.back().named = res.named;
      got.back().name = res.name;
      // The data entry at the file offset holds the length and the bytes listed.
      EXPECT_EQ(file.substr(static_cast<size_t>(res.fileOffset), 4),
                BE32(static_cast<uint32_t>(res.size)));
      EXPECT_EQ(file.substr(static_cast<size_t>(res.fileOffset) + 4, res.data.size()), res.data);
    }
  }
  // The order is the map's; attributes are the stored ones, the changed bit included.
  EXPECT_EQ(got, rsrcfixture::Read(file));

  const KdDecoded& image = r.types[1].resources[0].decoded;
  EXPECT_TRUE(image.image.sizeMatches);
  // The list is decoded together with the KRSB of the same name, "demo", which is where the image
  // size of 64 comes from.
  const KdDecoded& list = r.types[2].resources[0].decoded;
  ASSERT_TRUE(list.hasImage);
  EXPECT_EQ(list.imageSize, 64);
  ASSERT_EQ(list.list.subrs.size(), 3u);
  // The 4-byte slot must lie inside the image: 60 is the last address that fits.
  EXPECT_EQ(list.list.subrs[0].inImage, 1);
  // 60 + 4 = 64 just fits, while 61 + 4 = 65 does not. This flag is about bounds alone: the first
  // record's 0x10 counts as inside although it falls in the header, which is left to --check.
  EXPECT_EQ(list.list.subrs[1].inImage, 1);
  EXPECT_EQ(list.list.subrs[2].inImage, 0);
  EXPECT_EQ(r.types[3].resources[0].decoded.text, "abc");
  EXPECT_EQ(r.types[4].resources[0].decoded.strings, (std::vector<std::string>{"x", "yz"}));
}

TEST_F(KdExamineTest, TextListing) {
  // Entries are a 4-byte length plus the data, padded to a multiple of 4: they start at 0, 8, 60
  // and 144 and end at 156. With the 32-byte file header the map starts at 188, and 188 + 199 =
  // 387 bytes. The attributes 0x4A are 0x40, shown as other, plus 0x0A, the changed and protected
  // bits.
  std::string file =
      rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(48, 40), "demo"),
                          R("KIsb", 0, SubrList("demo", {{"alpha", 0x10}, {"be", 0x2D}}), "demo"),
                          R("STR#", 1, std::string("\0\1", 2) + "\x02\t\"", nullptr, 0x4A)});
  KdReport r = Examine(file);
  // The scratch folder's path differs between runs, so a fixed name takes its place in the
  // expected text.
  r.display = "f.ksb";
  // The wrong size field gets a problem line even without --check, whereas the slot of "be" (0x2D
  // + 4 = 49, past 48) is merely marked as outside.
  EXPECT_EQ(KdTextReport(r, KdOptions()),
            "f.ksb: 387 bytes, 4 types, 4 resources\n"
            "  file type 'KRSB', creator 'KRNX', version 3\n"
            "  data area at 32, 156 bytes; map at 188, 199 bytes\n"
            "type 'PLAT': 1 resource\n"
            "  id 0 \"demo\", attrs none, 4 bytes at 0 (file offset 32)\n"
            "    platform \"i386\"\n"
            "type 'KRSB': 1 resource\n"
            "  id 0 \"demo\", attrs none, 48 bytes at 8 (file offset 40)\n"
            "    code image: n 1, code type 'KRSB', version 1, size field 40 (differs from the "
            "resource's size)\n"
            "    problem: the size field holds 40; the image is 48 bytes\n"
            "type 'KIsb': 1 resource\n"
            "  id 0 \"demo\", attrs none, 78 bytes at 60 (file offset 92)\n"
            "    subroutine list \"demo\": count 2, 2 records\n"
            "      \"alpha\" at 0x00000010, inside KRSB \"demo\"\n"
            "      \"be\" at 0x0000002D, outside KRSB \"demo\" (48 bytes)\n"
            "type 'STR#': 1 resource\n"
            "  id 1 (no name), attrs changed, protected, other 0x40, 5 bytes at 144 (file offset "
            "176)\n"
            "    1 string\n"
            "      1 \"\\t\\\"\"\n");
}

TEST_F(KdExamineTest, CheckPassesAGoodFileAndNamesEachContentProblem) {
  // The slot at 0x30 directly follows the header and holds the expected "KRSB", so this image and
  // the list below pass; the cases depart from this pair.
  std::string img = WithSlots(Image(64, 64), {0x30});
  std::string list = SubrList("demo", {{"alpha", 0x30}});
  EXPECT_EQ(
      Problems(Examine(rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, img, "demo"),
                                           R("KIsb", 0, list, "demo")}),
                       true)),
      "");
  struct Case {
    std::vector<Rsrc> rsrcs;
    const char* problem;
  };
  std::string badCount = list;
  // Offset 14 is the count field for a list named "demo". The list still holds a single record, so
  // the count of 2 disagrees with it.
  badCount.replace(14, 4, BE32(2));
  // The slot case at 0x31 reads bytes 0x31 to 0x34: "RSB" from the slot at 0x30 and then one 0x90
  // filler byte.
  const std::vector<Case> cases = {
      {{R("KRSB", 0, img, "demo"), R("KIsb", 0, badCount, "demo")},
       "'KIsb' id 0 \"demo\": the count field says 2; the list holds 1 records"},
      {{R("KRSB", 0, Image(64, 70), "demo")},
       "'KRSB' id 0 \"demo\": the size field holds 70; the image is 64 bytes"},
      {{R("KRSB", 0, img, "demo"), R("KIsb", 0, SubrList("demo", {{"x", 61}}), "demo")},
       "'KIsb' id 0 \"demo\": subroutine \"x\" at 0x0000003D lies outside KRSB \"demo\" (64 "
       "bytes)"},
      {{R("KRSB", 0, img, "other"), R("KIsb", 0, list, "demo")},
       "'KIsb' id 0 \"demo\": there is no KRSB named \"demo\""},
      {{R("KIsb", 0, list)}, "'KIsb' id 0: the list has no name, so no KRSB goes with it"},
      {{R("PLAT", 0, "i386", "Demo"), R("PLAT", 1, "i386", "x"), R("PLAT", 2, "i386", "dEMO")},
       "2 PLAT resources share the name \"demo\" (ids 0, 2)"},
      {{R("KRSB", 0, img, "demo"), R("KIsb", 0, list, "demo")},
       "'KIsb' id 0 \"demo\": there is no PLAT named \"demo\""},
      {{R("PLAT", 0, "i386", "demo"), R("KRSB", 0, img, "demo"),
        R("KIsb", 0, SubrList("demo", {{"alpha", 0x30}, {"beta", 0x30}, {"ALPHA", 0x30}}), "demo")},
       "'KIsb' id 0 \"demo\": subroutines 1 and 3 share the name \"ALPHA\""},
      {{R("PLAT", 0, "i386", "demo"), R("KRSB", 0, img, "demo"),
        R("KIsb", 0, SubrList("demo", {{"alpha", 0x30}, {"", 0x30}}), "demo")},
       "'KIsb' id 0 \"demo\": subroutine 2 at 0x00000030 has no name"},
      // A slot address that is off by one no longer points at the glue's "KRSB".
      {{R("PLAT", 0, "i386", "demo"), R("KRSB", 0, img, "demo"),
        R("KIsb", 0, SubrList("demo", {{"alpha", 0x31}}), "demo")},
       "'KIsb' id 0 \"demo\": subroutine \"alpha\" at 0x00000031: the slot holds "
       "\"RSB\\90\", not \"KRSB\""},
      {{R("KRSB", 0, std::string(img).replace(24, 4, "krsb"), "demo")},
       "'KRSB' id 0 \"demo\": the code type 'krsb' is not 'KRSB', 'CIN ' or 'DRVR'"},
  };
  for (const Case& c : cases) {
    KdReport r = Examine(rsrcfixture::Write(c.rsrcs), true);
    EXPECT_TRUE(r.failed) << c.problem;
    // A search rather than an exact match, since a case may raise further problems: the first one,
    // for instance, also has no PLAT named "demo".
    EXPECT_NE(Problems(r).find(c.problem), std::string::npos) << c.problem << "\n" << Problems(r);
  }
  // The image of the same name is found as the resource manager finds names: A to Z fold.
  EXPECT_EQ(
      Problems(Examine(rsrcfixture::Write({R("PLAT", 0, "i386", "Demo"), R("KRSB", 0, img, "DEMO"),
                                           R("KIsb", 0, list, "demo")}),
                       true)),
      "");
  // Each code type codepack takes passes.
  for (const char* type : {"CIN ", "DRVR"}) {
    // The type is replaced in a copy, so img keeps "KRSB" for the next round. A KRSB without a
    // list or a PLAT is no problem in itself.
    EXPECT_EQ(
        Problems(Examine(
            rsrcfixture::Write({R("KRSB", 0, std::string(img).replace(24, 4, type), "d")}), true)),
        "")
        << type;
  }
}

// The memory end shows the zeroed data in the listing; --check holds it to the loader's
// limit, and the loader's slot rules apply to every list.
TEST_F(KdExamineTest, MemoryEndAndTheLoadersSlotRules) {
  // Bytes 32 to 35 take the memory end low byte first: 64 + 4096 = 0x1040 becomes 40 10 00 00. The
  // image stays 64 bytes long, so 4096 bytes of zeroed data remain.
  auto withMemEnd = [](uint32_t memEnd) {
    std::string img = WithSlots(Image(64, 64), {0x30});
    for (int i = 0; i < 4; ++i)
      img[32 + static_cast<size_t>(i)] = static_cast<char>(memEnd >> (8 * i));
    return img;
  };
  const std::string list = SubrList("demo", {{"alpha", 0x30}});
  KdReport r = Examine(
      rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, withMemEnd(64 + 4096), "demo"),
                          R("KIsb", 0, list, "demo")}),
      true);
  EXPECT_EQ(Problems(r), "");
  KdReport listed = Examine(rsrcfixture::Write({R("KRSB", 0, withMemEnd(64 + 4096), "demo")}));
  EXPECT_NE(KdTextReport(listed, KdOptions())
                .find("size field 64 (equals the resource's size)\n"
                      "    zeroed data 4096 bytes (memory end "
                      "0x00001040)\n"),
            std::string::npos)
      << KdTextReport(listed, KdOptions());
  // The first memory end is one byte over the limit of 268435456; 0 in the others means no zeroed
  // data. The slots cover 0x10 to 0x13 in the header, 0x04 to 0x07 in the entry point, and 0x30 to
  // 0x33 against 0x32 to 0x35, which share two bytes.
  struct Case {
    uint32_t memEnd;
    std::vector<std::pair<std::string, uint32_t>> slots;
    const char* problem;
  } cases[] = {
      {(256u << 20) + 1,
       {{"alpha", 0x30}},
       "'KRSB' id 0 \"demo\": the code resource needs 268435457 bytes of memory (image and "
       "zeroed data); a loader gives at most 268435456"},
      {0,
       {{"alpha", 0x10}},
       "'KIsb' id 0 \"demo\": subroutine 'alpha': its slot at 0x00000010 lies inside the image "
       "header (8 to 47)"},
      {0,
       {{"alpha", 0x04}},
       "'KIsb' id 0 \"demo\": subroutine 'alpha': its slot at 0x00000004 lies on the entry "
       "point's bytes (0 to 7)"},
      {0,
       {{"alpha", 0x30}, {"beta", 0x32}},
       "'KIsb' id 0 \"demo\": subroutines 'alpha' and 'beta' have slots that share bytes "
       "(0x00000030 and 0x00000032)"},
  };
  for (const Case& c : cases) {
    KdReport bad = Examine(rsrcfixture::Write({R("PLAT", 0, "i386", "demo"),
                                               R("KRSB", 0, withMemEnd(c.memEnd), "demo"),
                                               R("KIsb", 0, SubrList("demo", c.slots), "demo")}),
                           true);
    EXPECT_TRUE(bad.failed) << c.problem;
    EXPECT_NE(Problems(bad).find(c.problem), std::string::npos) << c.problem << "\n"
                                                                << Problems(bad);
  }
}

TEST_F(KdExamineTest, EntriesOutsideTheDataAreaAndOverlaps) {
  std::string file = rsrcfixture::Write({R("AAAA", 1, "abcd"), R("BBBB", 2, "efgh")});
  // The map is the last part of the file and its length is stored at offset 20 of the header, so
  // counting back from the end finds its start.
  size_t map = file.size() - rsrcfixture::GetBE32(file, 20);
  // Skips the first 56 bytes of the map, two type entries of 12 bytes and the first 20-byte
  // reference. The resources have no names, and the data offset is at byte 12 of a reference.
  size_t ref2 = map + 52 + 4 + 24 + 20;
  // The second reference points past the data area: listed, not loaded, status 2.
  std::string outside = file;
  // The data area is 16 bytes long. File offset 32 + 100 = 132 still falls within the file, in its
  // map, so the entry has to be held to the data area and not to the file's length.
  outside.replace(ref2 + 12, 4, BE32(100));
  KdReport r = Examine(outside);
  ASSERT_EQ(r.openErr, kNoErr);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.types[1].resources[0].loadErr, kEofErr);
  std::string text = KdTextReport(r, KdOptions());
  EXPECT_NE(text.find("data entry at 100 (file offset 132): cannot be read: end of file"),
            std::string::npos)
      << text;
  EXPECT_EQ(Problems(Examine(outside, true)),
            "'BBBB' id 2: its data entry (offset 100 in the data area) lies outside the data area "
            "(16 bytes)\n");
  // Both references share one entry: the resource manager reads it, --check names it.
  std::string shared = file;
  // Both entries now cover bytes 0 to 7, the length and four data bytes, hence 8 shared bytes. The
  // entry at 8, which nothing refers to any more, adds no line to the problems.
  shared.replace(ref2 + 12, 4, BE32(0));
  EXPECT_FALSE(Examine(shared).failed);
  EXPECT_EQ(Problems(Examine(shared, true)),
            "overlap: data entry of 'AAAA' id 1: 4 bytes and data entry of 'BBBB' id 2: 4 bytes "
            "share 8 bytes\n");
}

TEST_F(KdExamineTest, FilesThatCannotBeRead) {
  KdOptions opt;
  opt.check = true;
  // Called directly, because the fixture's Examine would create the file first. A missing file
  // shows in readErr; a file that is read but is no resource file shows in openErr.
  KdReport missing = KdExamine(KdMakeFileArg(dir_ / "none.ksb"), opt);
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(missing.readErr, kNotFoundErr);
  EXPECT_EQ(Problems(missing), "cannot be opened: not found\n");
  KdReport folder = KdExamine(KdMakeFileArg(dir_.path().string()), opt);
  EXPECT_TRUE(folder.failed);
  EXPECT_EQ(Problems(folder), "is a directory\n");
  // A pipe is refused before it is opened: opening it would wait for a writer.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  KdReport pipe = KdExamine(KdMakeFileArg(dir_ / "pipe"), opt);
  EXPECT_TRUE(pipe.failed);
  EXPECT_EQ(Problems(pipe), "is not a regular file\n");
  KdReport drive = KdExamine(KdMakeFileArg("D:\\x.ksb"), opt);
  EXPECT_TRUE(drive.failed);
  EXPECT_EQ(Problems(drive), "names no file on drive C: not found\n");
  // The text is 41 bytes, longer than the 32-byte header, so the complaint is about its first four
  // bytes. A shorter text would be refused for its length instead.
  KdReport text = Examine("hello, world, this is not a resource file", true);
  EXPECT_TRUE(text.failed);
  EXPECT_EQ(text.openErr, kNotRsrcFileErr);
  EXPECT_EQ(Problems(text), "the header begins with 'hell', not 'RSRC'\n");
}

TEST_F(KdExamineTest, ExtractWritesTheExactBytesAndReplacesOnlyWhenDone) {
  // The length is given because the data begins with a NUL, which would otherwise end the literal
  // at once: 4 control bytes, 8 of text and \xff make 13.
  std::string data = std::string("\0\1\2\3 binary \xff", 13);
  testutil::WriteFile(dir_ / "f.ksb", rsrcfixture::Write({R("DATA", -5, data), R("EMPT", 0, "")}));
  KdFileArg file = KdMakeFileArg(dir_ / "f.ksb");
  std::string out = dir_ / "out.bin";
  testutil::WriteFile(out, "old content");
  // Bits that differ from the usual defaults, so that the check after the extraction shows they
  // were carried over to the replaced file.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  std::string err;
  ASSERT_EQ(KdExtract(file, KdTypeCode("DATA"), -5, KdMakeFileArg(out), &err), kKdExitDone) << err;
  EXPECT_EQ(testutil::ReadFile(out), data);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An empty resource is still a success and must leave an empty file, not the bytes of the
  // extraction before it.
  ASSERT_EQ(KdExtract(file, KdTypeCode("EMPT"), 0, KdMakeFileArg(out), &err), kKdExitDone) << err;
  EXPECT_EQ(testutil::ReadFile(out), "");

  // Failures leave the old output as it was and say why.
  testutil::WriteFile(out, "kept");
  // A problem with the input is reported under the input's path, one with the output under the
  // output's path. The exact comparisons also require each failure to replace the text in err, not
  // add to it.
  EXPECT_EQ(KdExtract(file, KdTypeCode("DATA"), 6, KdMakeFileArg(out), &err), kKdExitFailed);
  EXPECT_EQ(err, dir_ / "f.ksb" + ": there is no resource 'DATA' id 6");
  EXPECT_EQ(KdExtract(file, KdTypeCode("DATA"), -5, KdMakeFileArg(dir_.path().string()), &err),
            kKdExitFailed);
  EXPECT_EQ(err, dir_.path().string() + ": is a directory");
  EXPECT_EQ(KdExtract(file, KdTypeCode("DATA"), -5, KdMakeFileArg(dir_ / "no/such/x"), &err),
            kKdExitFailed);
  EXPECT_EQ(err, dir_ / "no/such/x" + ": cannot be created: bad argument or missing directory");
  // The right first four bytes are not enough: the file's length is what gets reported.
  testutil::WriteFile(dir_ / "bad.ksb", "RSRC");
  EXPECT_EQ(
      KdExtract(KdMakeFileArg(dir_ / "bad.ksb"), KdTypeCode("DATA"), -5, KdMakeFileArg(out), &err),
      kKdExitFailed);
  EXPECT_EQ(err, dir_ / "bad.ksb" +
                     ": not a resource file: the file is 4 bytes, shorter than the "
                     "32-byte header");
  EXPECT_EQ(testutil::ReadFile(out), "kept");
  // Nothing is left beside the output.
  int entries = 0;
  // The three files are f.ksb, out.bin and bad.ksb; a new file left behind by a failed extraction
  // would make it four.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    entries += !e.is_directory();
  EXPECT_EQ(entries, 3);
}

}  // namespace
