// The round trip: a file's description (ksbdump's writer) built again by ksbpack gives the
// file byte for byte when the resource manager wrote it, whatever its history of adds,
// removals, changes and write-backs; any other file it reads comes back with the same
// resources in the manager's own layout, whose description is the first one again.
#include <gtest/gtest.h>

#include <random>

#include "common/rsrcfixture.h"
#include "common/testutil.h"
#include "filemgr/filemgr.h"
#include "kpfixture.h"
#include "platform/hostpath.h"
#include "resource/resource.h"
#include "support/strutil.h"

namespace {

using kpfixture::Entry;
using kpfixture::Pack;
using kpfixture::RawFile;
using kpfixture::RawRef;
using kpfixture::Source;
using testutil::ReadFile;
using testutil::WriteFile;

Path HostToPath(const std::string& host) {
  std::string dos;
  Path p;
  EXPECT_EQ(HPHostToDos(host, &dos), kNoErr);
  EXPECT_EQ(FTextToPath(dos, &p), kNoErr);
  return p;
}

std::string Bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A file written by the resource manager after a random history: a few sessions of adds
// (many types, ids, names of 1 to 255 bytes or none, every attribute bit, empty and
// large data), removals, changes and map attributes, sometimes a version 2 header and a
// header whose file type and creator were set afterwards.
void RandomFile(uint32_t seed, const std::string& host) {
  std::mt19937 rng(seed);
  Path p = HostToPath(host);
  auto code = [&] { return static_cast<OSType>(rng()); };
  ASSERT_EQ(RCreateCorrectFile(p, 1, code(), code(), 0644), kNoErr);
  if (rng() % 5 == 0) {
    // A version 2 header with any line end: the write-back keeps it.
    std::string bytes = ReadFile(host);
    bytes[4] = static_cast<char>(rng());
    bytes[5] = static_cast<char>(rng());
    bytes[7] = 2;
    WriteFile(host, bytes);
  }
  const OSType types[] = {MakeOSType("PLAT"),
                          MakeOSType("STR "),
                          MakeOSType("STR#"),
                          MakeOSType("KRSB"),
                          code(),
                          code(),
                          code()};
  int sessions = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < sessions; ++s) {
    FileRef ref = 0;
    ASSERT_EQ(ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr), kNoErr);
    int ops = 1 + static_cast<int>(rng() % 25);
    for (int k = 0; k < ops; ++k) {
      uint32_t what = rng() % 100;
      int32_t count = 0;
      OSType type = types[rng() % 7];
      RCount(ref, type, &count);
      if (what < 65) {
        size_t size = rng() % 10 == 0 ? 0 : rng() % 60;
        if (rng() % 40 == 0) size = 70000 + rng() % 1000;
        std::string data = Bytes(rng, size);
        if (type == MakeOSType("STR ") && rng() % 2) data = "\x05hello";
        if (type == MakeOSType("STR#") && rng() % 2) data = std::string("\0\2\1a\3bcd", 8);
        Handle h = AZNewHandle(static_cast<int32_t>(data.size()));
        ASSERT_TRUE(h);
        if (!data.empty()) MoveBytes(data.data(), AZDeref(h), static_cast<int32_t>(data.size()));
        uint8_t name[256];
        bool named = rng() % 3 != 0;
        name[0] = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : 1 + rng() % 12);
        for (int i = 1; i <= name[0]; ++i) name[i] = static_cast<uint8_t>(rng());
        int32_t id =
            rng() % 8 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 20) - 5;
        if (RAdd(h, ref, type, id, named ? name : nullptr) != kNoErr) {
          AZFreeHandle(h);
          continue;
        }
        if (rng() % 4 == 0) RSetAttrs(h, static_cast<int32_t>(rng() & 0xFFFFFFF7u));
        if (rng() % 10 == 0) RSetAttrs(h, kRsrcProtected | kRsrcChanged);
      } else if (what < 85 && count > 0) {
        Handle h;
        ASSERT_EQ(RGetInd(ref, type, 1 + static_cast<int32_t>(rng() % count), &h), kNoErr);
        if (RRemove(h, ref) == kNoErr) AZFreeHandle(h);
      } else if (what < 95 && count > 0) {
        Handle h;
        ASSERT_EQ(RGetInd(ref, type, 1 + static_cast<int32_t>(rng() % count), &h), kNoErr);
        RChanged(h);
      } else {
        RSetFileAttrs(ref, static_cast<int32_t>(rng() | 0x20));
      }
    }
    ASSERT_EQ(RCloseFile(ref), kNoErr);
  }
  if (rng() % 4 == 0) {
    ASSERT_EQ(RSetFileInfo(p, code(), code()), kNoErr);
  }
  FFreePath(p);
}

TEST(RoundTrip, FilesTheResourceManagerWroteComeBackByteForByte) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string a = dir / "a.ksb", b = dir / "b.ksb";
    RandomFile(seed, a);
    std::string desc = Source(a);
    ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
    ASSERT_EQ(ReadFile(b), ReadFile(a)) << desc;
    EXPECT_EQ(Source(b), desc);
  }
}

// Many entries shuffled by write-backs that each mark a random part changed, among them
// entries larger than the pieces the data area is written in.
TEST(RoundTrip, ShuffledDataOrderComesBackByteForByte) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::mt19937 rng(7);
  std::string a = dir / "a.ksb", b = dir / "b.ksb";
  Path p = HostToPath(a);
  ASSERT_EQ(RCreateCorrectFile(p, 1, MakeOSType("KRNX"), MakeOSType("KRSB"), 0644), kNoErr);
  const OSType types[] = {MakeOSType("DATA"), MakeOSType("STR "), MakeOSType("PLAT")};
  FileRef ref = 0;
  ASSERT_EQ(ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr), kNoErr);
  for (int32_t id = 0; id < 300; ++id) {
    size_t size = id % 149 == 5 ? 300000 + static_cast<size_t>(id) : rng() % 40;
    std::string data = Bytes(rng, size);
    Handle h = AZNewHandle(static_cast<int32_t>(size));
    ASSERT_TRUE(h);
    if (size > 0) MoveBytes(data.data(), AZDeref(h), static_cast<int32_t>(size));
    ASSERT_EQ(RAdd(h, ref, types[rng() % 3], id, nullptr), kNoErr);
  }
  ASSERT_EQ(RCloseFile(ref), kNoErr);
  for (int session = 0; session < 6; ++session) {
    ASSERT_EQ(ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr), kNoErr);
    for (OSType type : types) {
      int32_t count = 0;
      RCount(ref, type, &count);
      for (int32_t i = 1; i <= count; ++i) {
        Handle h;
        if (rng() % 3 == 0 && RGetInd(ref, type, i, &h) == kNoErr) RChanged(h);
      }
    }
    ASSERT_EQ(RCloseFile(ref), kNoErr);
  }
  FFreePath(p);
  std::string desc = Source(a);
  ASSERT_NE(desc.find("\ndata-order\n"), std::string::npos);
  ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
  EXPECT_EQ(ReadFile(b), ReadFile(a));
}

// Two states the random histories rarely reach: a name list that lost its last name, and
// a file that holds no resources, with a header changed afterwards.
TEST(RoundTrip, EmptyNameListAndEmptyFile) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::string a = dir / "a.ksb", b = dir / "b.ksb";
  Path p = HostToPath(a);
  ASSERT_EQ(RCreateCorrectFile(p, 1, MakeOSType("KRNX"), MakeOSType("KRSB"), 0644), kNoErr);
  FileRef ref = 0;
  ASSERT_EQ(ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr), kNoErr);
  Handle named = AZNewHandle(1), other = AZNewHandle(2);
  const uint8_t name[] = {3, 'a', 'b', 'c'};
  ASSERT_EQ(RAdd(named, ref, MakeOSType("DATA"), 1, name), kNoErr);
  ASSERT_EQ(RAdd(other, ref, MakeOSType("DATA"), 2, nullptr), kNoErr);
  ASSERT_EQ(RRemove(named, ref), kNoErr);
  AZFreeHandle(named);
  ASSERT_EQ(RCloseFile(ref), kNoErr);
  std::string desc = Source(a);
  EXPECT_NE(desc.find("\nempty-name-list\n"), std::string::npos) << desc;
  ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
  EXPECT_EQ(ReadFile(b), ReadFile(a));

  ASSERT_EQ(RCreateCorrectFile(p, 1, MakeOSType("KRNX"), MakeOSType("KRSB"), 0644), kNoErr);
  ASSERT_EQ(RSetFileInfo(p, MakeOSType("TEXT"), MakeOSType("ME  ")), kNoErr);
  FFreePath(p);
  desc = Source(a);
  EXPECT_EQ(desc,
            "# A resource file description: ksbpack builds the file from it.\n"
            "file-type 'TEXT'\ncreator 'ME  '\nversion 3\n");
  ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
  EXPECT_EQ(ReadFile(b), ReadFile(a));
}

// A file that the resource manager reads but would not write comes back with the same
// resources in the manager's layout; its description then describes that file exactly.
void ExpectNormalised(const std::string& bytes, const std::vector<rsrcfixture::Rsrc>& listing) {
  testutil::ScratchDir dir;
  std::string a = dir / "a.ksb", b = dir / "b.ksb", c = dir / "c.ksb";
  WriteFile(a, bytes);
  std::string desc = Source(a);
  ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
  EXPECT_EQ(rsrcfixture::Read(ReadFile(b)), listing) << desc;
  EXPECT_EQ(Source(b), desc);
  ASSERT_EQ(Pack(desc, dir.path().string(), c), "");
  EXPECT_EQ(ReadFile(c), ReadFile(b));
  KdOptions check;
  check.check = true;
  EXPECT_EQ(KdExamine(KdMakeFileArg(b), check).problems, std::vector<std::string>{});
}

TEST(RoundTrip, OtherFilesComeBackInTheManagersLayout) {
  kpfixture::EnsureManagers();
  using rsrcfixture::R;
  // Entries in reverse order with a gap between them and bytes behind the last.
  RawFile gaps;
  gaps.dataArea = Entry("second") + std::string(8, '\x77') + Entry("first") + "tail";
  gaps.refs = {{"DATA", 1, -1, 0, 20}, {"DATA", 2, -1, 0, 0}};
  ExpectNormalised(kpfixture::Bytes(gaps), {R("DATA", 1, "first"), R("DATA", 2, "second")});

  // Two references to one entry: the description holds the data once and refers to it;
  // built again, each gets its own entry (the add of a resource makes one of its own).
  RawFile shared;
  shared.dataArea = Entry("both");
  shared.refs = {{"DATA", 1, -1, 0, 0}, {"TEXT", 9, -1, 0x10, 0}};
  {
    testutil::ScratchDir dir;
    std::string a = dir / "a.ksb", b = dir / "b.ksb";
    WriteFile(a, kpfixture::Bytes(shared));
    std::string desc = Source(a);
    EXPECT_NE(desc.find("resource 'TEXT' 9 attributes 0x00000010\n  data-of 'DATA' 1\nend\n"),
              std::string::npos)
        << desc;
    ASSERT_EQ(Pack(desc, dir.path().string(), b), "");
    EXPECT_EQ(rsrcfixture::Read(ReadFile(b)),
              (std::vector<rsrcfixture::Rsrc>{R("DATA", 1, "both"),
                                              R("TEXT", 9, "both", nullptr, 0x10)}));
  }

  // Names of one type in reference order (the manager keeps the reverse), a name of no
  // bytes, bytes in the name list no reference uses, the changed bit stored, a map
  // attribute word without the changed bit, and a header and map copy that differ.
  RawFile names;
  names.version = 2;
  names.lineEnd = "xy";
  names.fileType = "APPL";
  names.mapAttr = 0;
  names.dataArea = Entry("a") + Entry("b") + Entry("c");
  names.nameList = true;
  names.names = std::string("\3one\3two\0junk", 13);
  names.refs = {{"DATA", 1, 0, 0x02, 0}, {"DATA", 2, 4, 0, 8}, {"DATA", 3, 8, 0, 16}};
  ExpectNormalised(kpfixture::Bytes(names),
                   {R("DATA", 1, "a", "one"), R("DATA", 2, "b", "two"), R("DATA", 3, "c")});
}

TEST(RoundTrip, DescriptionsShowDataInTheirReadableForms) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  using rsrcfixture::R;
  std::string a = dir / "a.ksb";
  WriteFile(
      a, rsrcfixture::Write(
             {R("STR ", 1, "\5hello", "greeting"), R("STR ", 2, "\5hi"),
              R("STR#", 3, std::string("\0\2\1a\2b\"", 7)), R("STR#", 4, std::string("\0\3\1a", 4)),
              R("TEXT", 5, "line one\nline two\tend\n"),
              R("BIN ", 6, std::string("\0\1\2\3\4\5\6\7\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 17)),
              R("BIN ", 7, "", nullptr, 0x0108)}));
  EXPECT_EQ(Source(a),
            "# A resource file description: ksbpack builds the file from it.\n"
            "file-type 'KRSB'\ncreator 'KRNX'\nversion 3\n"
            "\nresource 'STR ' 1 \"greeting\"\n  string \"hello\"\nend\n"
            "\nresource 'STR ' 2\n  hex 05 68 69\nend\n"
            "\nresource 'STR#' 3\n  strings\n    \"a\"\n    \"b\\\"\"\n  end\nend\n"
            "\nresource 'STR#' 4\n  hex 00 03 01 61\nend\n"
            "\nresource 'TEXT' 5\n  text \"line one\\n\"\n  text \"line two\\tend\\n\"\nend\n"
            "\nresource 'BIN ' 6\n"
            "  hex 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n  hex 10\nend\n"
            "\nresource 'BIN ' 7 protected attributes 0x00000100\nend\n");
}

}  // namespace
