// The raw reader: a hand-made file read field by field, one damaged copy per check of the
// resource manager's reader, and random damage on which the raw reader and the resource
// manager must agree about whether the file can be opened.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "common/testutil.h"
#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "memory/memory.h"
#include "platform/hostpath.h"
#include "resource/resource.h"

namespace {

using rsrcfixture::Rsrc;

// The memory manager is set up once per process, by whichever test comes first.
void EnsureManagers() {
  if (MAppZone() == 0) {
    ASSERT_EQ(KdInitManagers(1 << 20), kNoErr);
  }
}

// One PLAT resource, id 0, named abc, data "i386": 132 bytes.
std::string OnePlat() {
  const uint8_t b[] = {
      'R', 'S', 'R', 'C',  0x0D, 0x0A, 0,   3,    // magic, line end, version 3
      'K', 'R', 'S', 'B',  'K',  'R',  'N', 'X',  // file type, creator
      0,   0,   0,   40,   0,    0,    0,   92,   // mapOffset 40, mapSize 92
      0,   0,   0,   32,   0,    0,    0,   8,    // dataAreaOffset 32, dataAreaSize 8
      0,   0,   0,   4,    'i',  '3',  '8', '6',  // 32: data entry, length 4
      'R', 'S', 'R', 'C',  0x0D, 0x0A, 0,   3,    // 40: the map's copy of the header
      'K', 'R', 'S', 'B',  'K',  'R',  'N', 'X',  //
      0,   0,   0,   40,   0,    0,    0,   92,   //
      0,   0,   0,   32,   0,    0,    0,   8,    //
      0,   0,   0,   0,    0,    0,    0,   0,    // 72: next, fileRef
      0,   0,   0,   0x20,                        // 80: mapAttr
      0,   0,   0,   52,                          // 84: typeListOffset
      0,   0,   0,   88,                          // 88: nameListOffset
      0,   0,   0,   0,                           // 92: typeCountMinusOne
      'P', 'L', 'A', 'T',  0,    0,    0,   0,    // 96: type, countMinusOne
      0,   0,   0,   16,                          // 104: refListOffset
      0,   0,   0,   0,    0,    0,    0,   0,    // 108: id 0, nameOffset 0
      0,   0,   0,   0,    0,    0,    0,   0,    // 116: rsrcAttr, dataOffset
      0,   0,   0,   0,                           // 124: reserved
      3,   'a', 'b', 'c',                         // 128: the name list
  };
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

KdRaw Parse(const std::string& file) {
  KdRaw raw;
  KdParseRaw(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int64_t>(file.size()),
             &raw);
  return raw;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += p + "\n";
  return s;
}

// What the resource manager says when it opens the bytes as a file.
int32_t OpenCode(const testutil::ScratchDir& dir, const std::string& bytes) {
  std::string host = dir / "f.rsrc";
  testutil::WriteFile(host, bytes);
  KdFileArg a = KdMakeFileArg(host);
  Path p;
  EXPECT_EQ(FTextToPath(a.dos, &p), kNoErr);
  FileRef f = 0;
  int32_t e = ROpenFile(p, kRsrcReadOnly, &f, nullptr, nullptr);
  if (e == kNoErr) {
    EXPECT_EQ(RCloseFile(f), kNoErr);
  }
  FFreePath(p);
  return e;
}

TEST(KdRaw, ReadsEveryFieldOfAHandMadeFile) {
  KdRaw raw = Parse(OnePlat());
  EXPECT_TRUE(raw.problems.empty()) << Joined(raw.problems);
  EXPECT_TRUE(raw.entryProblems.empty()) << Joined(raw.entryProblems);
  EXPECT_EQ(raw.header.version, 3);
  EXPECT_EQ(raw.header.fileType, "KRSB");
  EXPECT_EQ(raw.header.creator, "KRNX");
  EXPECT_EQ(raw.header.mapOffset, 40);
  EXPECT_EQ(raw.header.mapSize, 92);
  EXPECT_TRUE(raw.copy.present);
  EXPECT_EQ(raw.mapAttr, 0x20);
  EXPECT_EQ(raw.nameListOffset, 88);
  ASSERT_EQ(raw.types.size(), 1u);
  EXPECT_EQ(raw.types[0].type, "PLAT");
  EXPECT_EQ(raw.types[0].pos, 96);
  EXPECT_EQ(raw.types[0].refsPos, 108);
  ASSERT_EQ(raw.types[0].refs.size(), 1u);
  const KdRawRef& r = raw.types[0].refs[0];
  EXPECT_EQ(r.pos, 108);
  EXPECT_TRUE(r.nameRead);
  EXPECT_EQ(r.name, "abc");
  EXPECT_EQ(r.entryPos, 32);
  EXPECT_EQ(r.length, 4);
}

struct Damage {
  const char* what;
  size_t at;  // byte offset to change, or truncation length when len is 0
  std::string bytes;
  const char* problem;  // expected in problems (or entryProblems when entry is set)
  bool entry = false;
};

std::string W(uint32_t v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}

TEST(KdRaw, NamesEachDamageTheReaderRefuses) {
  EnsureManagers();
  testutil::ScratchDir dir;
  const std::vector<Damage> cases = {
      {"short file", 31, "", "the file is 31 bytes, shorter than the 32-byte header"},
      {"magic", 0, "X", "the header begins with 'XSRC', not 'RSRC'"},
      {"version", 6, std::string("\0\4", 2), "the header has version 4"},
      {"line end", 4, "\r\x0B", "line-end bytes 0D 0B, not 0D 0A"},
      {"map outside", 16, W(1000), "places the map (offset 1000, size 92) outside the file"},
      {"data outside", 28, W(1000), "places the data area (offset 32, size 1000) outside"},
      {"small map", 20, W(60), "the map is 60 bytes"},
      {"copy magic", 40, "Q", "the map's copy of the header begins with 'QSRC'"},
      {"copy map", 56, W(1 << 20), "the map's copy of the header places the map"},
      {"type list offset", 84, W(56), "the type list offset is 56, not 52"},
      {"no types", 92, W(0xFFFFFFFF), "the type list counts 0 types"},
      {"two types", 92, W(1), "cannot hold the 2 types"},
      {"no resources", 100, W(0xFFFFFFFF), "type 'PLAT' counts 0 resources"},
      {"two resources", 100, W(1), "the references (2) run past the end of the map"},
      {"reference list", 104, W(20), "has its references at 20 in the type list, not at 16"},
      {"no name list", 88, W(0), "4 bytes behind its references but no name list"},
      {"name list offset", 88, W(90), "the name list offset is 90; the references end at 88"},
      {"name offset", 112, W(4), "its name offset 4 lies outside the name list (4 bytes)"},
      {"name length", 128, "\x09", "its name (9 bytes at 0) runs past the end of the name list"},
      {"entry outside", 120, W(8), "lies outside the data area (8 bytes)", true},
      {"data too long", 32, W(100), "runs past the end of the data area", true},
  };
  for (const Damage& d : cases) {
    std::string file = OnePlat();
    if (d.bytes.empty()) {
      file.resize(d.at);
    } else {
      file.replace(d.at, d.bytes.size(), d.bytes);
    }
    KdRaw raw = Parse(file);
    const std::vector<std::string>& found = d.entry ? raw.entryProblems : raw.problems;
    EXPECT_NE(Joined(found).find(d.problem), std::string::npos)
        << d.what << ":\n"
        << Joined(raw.problems) << Joined(raw.entryProblems);
    // The resource manager refuses exactly the files with problems in the header or map.
    EXPECT_EQ(OpenCode(dir, file) != kNoErr, !raw.problems.empty()) << d.what;
  }
}

TEST(KdRaw, AcceptsWhatTheReaderAccepts) {
  // Version 2 takes any line-end bytes; names and data need not be in map order.
  std::string file = OnePlat();
  file.replace(4, 4, std::string("xy\0\2", 4));
  EXPECT_TRUE(Parse(file).problems.empty());
  EXPECT_TRUE(Parse(std::string(rsrcfixture::Write({}))).problems.empty());
}

Rsrc R(const std::string& type, int32_t id, const std::string& data, const char* name = nullptr) {
  Rsrc r;
  r.type = type;
  r.id = id;
  r.data = data;
  if (name) {
    r.named = true;
    r.name = name;
  }
  return r;
}

TEST(KdRaw, FindsRepeatsAcrossTheMap) {
  EnsureManagers();
  testutil::ScratchDir dir;
  // Map of two types (entries at 56, 68 of the map), three references from 80 on.
  std::string good = rsrcfixture::Write(
      {R("AAAA", 1, "x", "one"), R("AAAA", 2, "yy", "two"), R("BBBB", 3, "zzz")});
  size_t map = 32 + 8 + 8 + 8;
  ASSERT_EQ(good.substr(map, 4), "RSRC");
  struct Case {
    size_t at;
    std::string bytes;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {map + 68, "AAAA", "type 'AAAA' appears more than once in the type list"},
      {map + 100, W(1), "type 'AAAA' has id 1 more than once"},
      {map + 104, W(0), "'AAAA' id 1 and 'AAAA' id 2 share name bytes"},
      {map + 124, W(4), "'AAAA' id 2 and 'BBBB' id 3 share name bytes"},
  };
  EXPECT_TRUE(Parse(good).problems.empty()) << Joined(Parse(good).problems);
  for (const Case& c : cases) {
    std::string file = good;
    file.replace(c.at, c.bytes.size(), c.bytes);
    KdRaw raw = Parse(file);
    EXPECT_NE(Joined(raw.problems).find(c.problem), std::string::npos) << c.problem << ":\n"
                                                                       << Joined(raw.problems);
  }
  // A name offset in a map without a name list.
  std::string unnamed = rsrcfixture::Write({R("AAAA", 1, "x"), R("BBBB", 3, "zzz")});
  Put32(unnamed, 32 + 8 + 8 + 52 + 4 + 24 + 4, 0);
  EXPECT_NE(Joined(Parse(unnamed).problems).find("has a name offset (0) but the map has no name"),
            std::string::npos);
  EXPECT_NE(OpenCode(dir, unnamed), kNoErr);
}

// Random damage to the header and the map: whatever the bytes, the raw reader must not
// read outside them (the sanitizer build checks) and must find a problem exactly when the
// resource manager refuses to open the file; and then its references are the manager's.
TEST(KdRaw, AgreesWithTheResourceManagerOnRandomDamage) {
  EnsureManagers();
  testutil::ScratchDir dir;
  std::string good = rsrcfixture::Write(
      {R("AAAA", 1, "0123456789", "first"), R("AAAA", -7, ""), R("BBBB", 128, "xyz", "b"),
       R("AAAA", 3, std::string(33, 'q'), "third one"), R("CCCC", 0, "four", "")});
  size_t mapStart = good.size() - rsrcfixture::GetBE32(good, 20);
  std::mt19937 rng(20240611);
  int refused = 0;
  for (int round = 0; round < 600; ++round) {
    std::string file = good;
    int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; ++c) {
      // Mostly inside the map, where the counts and offsets are; sometimes the header.
      size_t at = rng() % 4 == 0 ? rng() % 32 : mapStart + rng() % (good.size() - mapStart);
      uint32_t kind = rng() % 3;
      if (kind == 0) file[at] = static_cast<char>(rng());
      if (kind == 1) file[at] = static_cast<char>(file[at] ^ (1 << (rng() % 8)));
      if (kind == 2 && at + 4 <= file.size()) Put32(file, at & ~size_t{3}, rng() % 200);
    }
    if (rng() % 8 == 0) file.resize(rng() % file.size());
    KdRaw raw = Parse(file);
    int32_t code = OpenCode(dir, file);
    ASSERT_EQ(code != kNoErr, !raw.problems.empty())
        << "round " << round << " code " << code << "\n"
        << Joined(raw.problems);
    refused += code != kNoErr;
    if (code != kNoErr) continue;
    // The manager's listing walks the map as the raw reader did.
    KdOptions opt;
    KdReport r = KdExamine(KdMakeFileArg(dir / "f.rsrc"), opt);
    ASSERT_EQ(r.openErr, kNoErr);
    ASSERT_EQ(r.types.size(), raw.types.size());
    for (size_t t = 0; t < raw.types.size(); ++t) {
      ASSERT_EQ(r.types[t].resources.size(), raw.types[t].refs.size());
      for (size_t i = 0; i < raw.types[t].refs.size(); ++i) {
        EXPECT_EQ(r.types[t].resources[i].id, raw.types[t].refs[i].id);
        EXPECT_EQ(r.types[t].resources[i].loadErr != kNoErr, raw.types[t].refs[i].entryBad);
      }
    }
  }
  // Both outcomes must have been seen for the comparison to mean anything.
  EXPECT_GT(refused, 50);
  EXPECT_LT(refused, 550);
}

TEST(KdRaw, BoundsTheWorkOfListsThatClaimTooMuch) {
  // A type count of two billion and a resource count of two billion in a 132-byte file.
  std::string file = OnePlat();
  Put32(file, 92, 0x7FFFFFFE);
  Put32(file, 100, 0x7FFFFFFE);
  KdRaw raw = Parse(file);
  EXPECT_FALSE(raw.problems.empty());
  EXPECT_LE(raw.types.size(), 3u);
  EXPECT_LE(KdRawRefCount(raw), 6);
}

}  // namespace
