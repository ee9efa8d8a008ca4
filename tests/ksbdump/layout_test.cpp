// The layout: a file as the writer lays it out is covered by its regions exactly, in file
// order; hand-made files show their gaps, overlaps, trailing bytes and truncation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "ksbdump.h"

namespace {

using rsrcfixture::PutBE32;

// dataOffset counts from the start of the data area, not of the file: 0 is file offset 32.
struct Ref {
  std::string type;
  int32_t id;
  int32_t dataOffset;
};

// A file whose data area is area as given and whose references (one type each, no names)
// point where they are told; tail is appended behind the map.
std::string Custom(const std::string& area, const std::vector<Ref>& refs,
                   const std::string& tail = "") {
  // types and list grow side by side, since each reference list offset depends only on the number
  // of types and the index.
  std::string types, list;
  PutBE32(types, static_cast<uint32_t>(refs.size()) - 1);
  for (size_t i = 0; i < refs.size(); ++i) {
    types += refs[i].type;
    PutBE32(types, 0);
    // The offset counts from the start of the type list: with two references the lists are at 4 +
    // 24 = 28 and at 48.
    PutBE32(types, static_cast<uint32_t>(4 + 12 * refs.size() + 20 * i));
    PutBE32(list, static_cast<uint32_t>(refs[i].id));
    // 0xFFFFFFFF as the name offset means that the resource has no name, which fits the absent
    // name list.
    PutBE32(list, 0xFFFFFFFF);
    PutBE32(list, 0);
    PutBE32(list, static_cast<uint32_t>(refs[i].dataOffset));
    PutBE32(list, 0);
  }
  uint32_t mapSize = static_cast<uint32_t>(52 + types.size() + list.size());
  std::string header = "RSRC\r\n" + std::string("\0\3", 2) + "KRSBKRNX";
  PutBE32(header, 32 + static_cast<uint32_t>(area.size()));
  PutBE32(header, mapSize);
  PutBE32(header, 32);
  PutBE32(header, static_cast<uint32_t>(area.size()));
  // The map opens with a copy of the header. With 8 zero bytes and three words that makes 32 + 8 +
  // 12 = 52, the type list offset written below.
  std::string map = header + std::string(8, '\0');
  PutBE32(map, 0x20);
  PutBE32(map, 52);
  PutBE32(map, 0);
  return header + area + map + types + list + tail;
}

std::string Entry(const std::string& data) {
  std::string e;
  PutBE32(e, static_cast<uint32_t>(data.size()));
  // The outer remainder turns a pad of 4 into 0: "ab" gets 2 pad bytes and "abcd" none, so both
  // entries are 8 bytes.
  return e + data + std::string((4 - data.size() % 4) % 4, '\0');
}

std::vector<KdRegion> Layout(const std::string& file) {
  KdRaw raw;
  KdParseRaw(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int64_t>(file.size()),
             &raw);
  return KdLayout(raw);
}

std::string Rows(const std::vector<KdRegion>& rows) {
  std::string s;
  for (const KdRegion& r : rows) {
    s += std::to_string(r.offset) + " " + std::to_string(r.size) + " " + r.what + "\n";
  }
  return s;
}

TEST(KdLayout, WrittenFileIsCoveredExactlyInFileOrder) {
  rsrcfixture::Rsrc a{"PLAT", 0, true, "demo", 0, "i386"};
  rsrcfixture::Rsrc b{"KRSB", 0, true, "demo", 0, std::string(21, 'x')};
  rsrcfixture::Rsrc c{"PLAT", 5, false, "", 0, ""};
  std::string file = rsrcfixture::Write({a, b, c});
  std::vector<KdRegion> rows = Layout(file);
  // The writer groups by type, so the empty 'PLAT' id 5 comes before the 'KRSB' although it was
  // given last. The equal names are stored twice, 5 bytes each.
  EXPECT_EQ(Rows(rows),
            "0 32 file header\n"
            "32 8 data entry of 'PLAT' id 0 \"demo\": 4 bytes\n"
            "40 4 data entry of 'PLAT' id 5: 0 bytes\n"
            "44 28 data entry of 'KRSB' id 0 \"demo\": 21 bytes and 3 pad\n"
            "72 52 map header\n"
            "124 28 type list (2 types)\n"
            "152 40 references of 'PLAT' (2 resources)\n"
            "192 20 references of 'KRSB' (1 resource)\n"
            "212 10 name list (2 names)\n");
  EXPECT_EQ(rows.back().offset + rows.back().size, static_cast<int64_t>(file.size()));
}

TEST(KdLayout, ShowsGapsOverlapsAndTrailingBytes) {
  // The second entry starts at 8 + 8 = 16 in the area, which leaves file offsets 40 to 47 without
  // an owner.
  std::string area = Entry("abcd") + std::string(8, '\0') + Entry("efgh");
  std::vector<KdRegion> gap = Layout(Custom(area, {{"AAAA", 1, 0}, {"BBBB", 2, 16}}));
  ASSERT_GE(gap.size(), 3u);
  EXPECT_EQ(gap[2].kind, KdRegionKind::kGap) << Rows(gap);
  EXPECT_EQ(gap[2].offset, 40);
  EXPECT_EQ(gap[2].size, 8);
  EXPECT_EQ(gap[2].what, "gap: 8 bytes that no region holds");

  // Two references to one entry, and an entry that starts inside another.
  std::string two = Entry("abcdefgh");
  // 'CCCC' takes "abcd" for its length word, a length far beyond the file. Its overlap with 'AAAA'
  // is still only 8 bytes, from 36 to the end of that entry at 44.
  std::vector<KdRegion> over =
      Layout(Custom(two, {{"AAAA", 1, 0}, {"BBBB", 2, 0}, {"CCCC", 3, 4}}));
  std::string rows = Rows(over);
  EXPECT_NE(rows.find("32 12 overlap: data entry of 'AAAA' id 1: 8 bytes and data entry of "
                      "'BBBB' id 2: 8 bytes share 12 bytes"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("36 8 overlap: data entry of 'AAAA' id 1: 8 bytes and data entry of "
                      "'CCCC' id 3"),
            std::string::npos)
      << rows;

  std::vector<KdRegion> tail = Layout(Custom(Entry("ab"), {{"AAAA", 1, 0}}, "xyz"));
  EXPECT_EQ(tail.back().kind, KdRegionKind::kGap);
  EXPECT_EQ(tail.back().what, "gap: 3 bytes behind the last region");
}

TEST(KdLayout, TruncatedAndDamagedFiles) {
  std::string file = Custom(Entry("abcd"), {{"AAAA", 1, 0}});
  // The whole file is 32 + 8 + 88 = 128 bytes. Cut to 118, it ends in the middle of the
  // references, which run from 108 to 128.
  std::string rows = Rows(Layout(file.substr(0, file.size() - 10)));
  EXPECT_NE(rows.find("108 20 references of 'AAAA' (1 resource, 0 readable) (runs 10 bytes past "
                      "the end of the file)"),
            std::string::npos)
      << rows;
  // Only 20 bytes of the map remain, too few for its 52-byte header, so it is shown as one region
  // with the size from the file header.
  rows = Rows(Layout(file.substr(0, 60)));
  EXPECT_NE(
      rows.find("40 88 map (88 bytes; its header cannot be read) (runs 68 bytes past the end"),
      std::string::npos)
      << rows;
  EXPECT_EQ(Rows(Layout("RSRC")), "0 32 file header (runs 28 bytes past the end of the file)\n");
  EXPECT_EQ(Rows(Layout(std::string(40, 'z'))),
            "0 32 file header\n32 8 gap: 8 bytes behind the last region\n");
  // A reference whose entry lies far beyond the file.
  std::string far = Rows(Layout(Custom(Entry("abcd"), {{"AAAA", 1, 0x7FFFFFF0}})));
  // The entry would start at 32 + 0x7FFFFFF0, more than a signed 32-bit number holds. The 4 bytes
  // are the part of the region outside the file, its length word, not the distance to it.
  EXPECT_NE(far.find("data entry of 'AAAA' id 1 (its length word lies outside the file) (runs 4 "
                     "bytes past the end of the file)"),
            std::string::npos)
      << far;
}

}  // namespace
