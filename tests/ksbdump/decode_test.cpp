// Decoding of the known resource types: well-formed data field by field, and one damaged
// copy for each problem the decoders name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ksbdump.h"

namespace {

// Puts the highest byte first: 0x1234 becomes 00 00 12 34. The subroutine list's numbers and the
// image's version field are stored this way.
std::string BE32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  return s;
}
// The braces build the string from two separate chars, so a zero byte is kept and does not end the
// text.
std::string BE16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// The size field of a code image is little-endian, unlike the version beside it, so it needs the
// reversed bytes.
std::string LE32(uint32_t v) {
  std::string s = BE32(v);
  return {s[3], s[2], s[1], s[0]};
}

KdDecoded Decode(const std::string& type, const std::string& data) {
  KdDecoded d;
  KdDecode(type, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()),
           &d);
  return d;
}

// Joins the problems into one text, so that a case can search them all with a single find and a
// failure can print them.
std::string Problems(const KdDecoded& d) {
  std::string s;
  for (const auto& p : d.problems) s += p + "\n";
  return s;
}

// A code image of size bytes whose n selects the group of fields, stamped as codepack does.
std::string Image(int32_t size, int16_t n, const std::string& type, uint32_t version,
                  uint32_t sizeField) {
  std::string img(static_cast<size_t>(size), '\x90');
  // n is a little-endian word at offset 8. It is written before the fields because with n = 0 the
  // code type goes to offset 8 as well and must end up on top.
  img[8] = static_cast<char>(n & 0xff);
  img[9] = static_cast<char>((n >> 8) & 0xff);
  size_t b = 16 * static_cast<size_t>(n < 0 ? 0 : n);
  // The group starts at 16 * n and its last field ends at 16 * n + 32. A negative n or an image
  // too small for the group gets no fields: 40 bytes with n = 1 would need 48.
  if (n >= 0 && b + 32 <= img.size()) {
    img.replace(b + 8, 4, type);
    img.replace(b + 12, 4, BE32(version));
    img.replace(b + 24, 4, LE32(sizeField));
    img.replace(b + 28, 4, LE32(0));
  }
  return img;
}

// With n = 1 the group starts at 16, so the type is at 24, the version at 28 and the size at 40,
// clear of n at 8.
TEST(KdDecode, CodeImageHeaderFields) {
  KdDecoded d = Decode("KRSB", Image(64, 1, "DRVR", 7, 64));
  EXPECT_EQ(d.kind, "KRSB");
  EXPECT_TRUE(d.problems.empty()) << Problems(d);
  ASSERT_TRUE(d.image.decoded);
  EXPECT_EQ(d.image.n, 1);
  EXPECT_EQ(d.image.codeType, "DRVR");
  EXPECT_EQ(d.image.version, 7u);
  EXPECT_EQ(d.image.sizeField, 64u);
  EXPECT_TRUE(d.image.sizeMatches);
  EXPECT_FALSE(d.image.nCovered);
  // n = 0 puts the fields at 8, 12, 24, 28: the code type lies over n, and the size field
  // at 24 tells such an image. A 32-byte image holds them exactly.
  for (int32_t size : {32, 400000}) {
    // Read as n, the first two letters of "CIN " give 0x4943 = 18755, which would put the fields
    // at 300088. That is outside the 32-byte image but inside the one of 400000 bytes, so the
    // large size checks that the size field at 24 is what decides.
    KdDecoded z = Decode("KRSB", Image(size, 0, "CIN ", 2, static_cast<uint32_t>(size)));
    EXPECT_TRUE(z.problems.empty()) << Problems(z);
    EXPECT_EQ(z.image.n, 0);
    EXPECT_TRUE(z.image.nCovered);
    EXPECT_EQ(z.image.codeType, "CIN ");
    EXPECT_EQ(z.image.version, 2u);
  }
}

// decoded tells whether the fields could be read at all. A size field that disagrees with the
// image is reported but the fields are still delivered; the other rows have no fields to deliver.
TEST(KdDecode, CodeImageProblems) {
  struct Case {
    std::string image;
    const char* problem;
    bool decoded;
  };
  const std::vector<Case> cases = {
      {std::string(9, 'x'), "the image is 9 bytes, too short to hold n at offset 8", false},
      {Image(64, -1, "KRSB", 1, 64), "n is -1", false},
      {Image(40, 1, "KRSB", 1, 40), "n 1 puts the header fields at 24 to 47, outside the 40-byte",
       false},
      {Image(64, 1, "KRSB", 1, 60), "the size field holds 60; the image is 64 bytes", true},
  };
  for (const Case& c : cases) {
    KdDecoded d = Decode("KRSB", c.image);
    EXPECT_NE(Problems(d).find(c.problem), std::string::npos) << c.problem << "\n" << Problems(d);
    EXPECT_EQ(d.image.decoded, c.decoded) << c.problem;
  }
}

// A count byte, the name, and a zero byte when that makes the total even: "abc" takes 4 bytes,
// "demo" takes 1 + 4 + 1 = 6.
std::string Pad(const std::string& name) {
  std::string s = std::string(1, static_cast<char>(name.size())) + name;
  if (name.size() % 2 == 0) s.push_back('\0');
  return s;
}

// Tag 1, the type, the padded name, a zero word and the count. For "demo" the name lies at 6, the
// zero word at 12 and the count at 14, and the header is 18 bytes long.
std::string ListHeader(const std::string& name, uint32_t count) {
  return BE16(1) + "KRSB" + std::string(Pad(name).data(), Pad(name).size()) + BE16(0) + BE32(count);
}

// Tag 2, the type, the padded name, the long 1, the address and ten zero bytes. That is 24 bytes
// plus the name: 28 for "ab", 30 for "beta".
std::string Record(const std::string& name, uint32_t address) {
  std::string p = Pad(name);
  return BE16(2) + "KRSB" + std::string(p.data(), p.size()) + BE32(1) + BE32(address) +
         std::string(10, '\0');
}

TEST(KdDecode, SubroutineList) {
  // Names of two and three characters both take 28-byte records; four take 30.
  std::string list = ListHeader("demo", 3) + Record("ab", 0x10) + Record("abc", 0xA8) +
                     Record("beta", 0x1234) + BE16(3);
  ASSERT_EQ(Record("ab", 0).size(), 28u);
  ASSERT_EQ(Record("abc", 0).size(), 28u);
  ASSERT_EQ(Record("beta", 0).size(), 30u);
  KdDecoded d = Decode("KIsb", list);
  EXPECT_TRUE(d.problems.empty()) << Problems(d);
  EXPECT_EQ(d.list.name, "demo");
  EXPECT_EQ(d.list.count, 3u);
  EXPECT_TRUE(d.list.endTag);
  ASSERT_EQ(d.list.subrs.size(), 3u);
  EXPECT_EQ(d.list.subrs[0].name, "ab");
  EXPECT_EQ(d.list.subrs[1].address, 0xA8u);
  EXPECT_EQ(d.list.subrs[2].name, "beta");
  EXPECT_EQ(d.list.subrs[2].address, 0x1234u);
  // An empty list: the header and the end tag.
  EXPECT_TRUE(Decode("KIsb", ListHeader("odd", 0) + BE16(3)).problems.empty());
}

TEST(KdDecode, SubroutineListProblems) {
  // The header is 18 bytes, record 1 takes 30 (18 to 47), record 2 takes 28 (48 to 75) and the end
  // tag follows at 76. The offsets in the cases and in the expected messages rest on these names.
  std::string good = ListHeader("demo", 2) + Record("alpha", 0x10) + Record("be", 0x20) + BE16(3);
  size_t rec1 = ListHeader("demo", 2).size();
  struct Case {
    std::string data;
    const char* problem;
  };
  // Overwrites bytes without changing the length, so everything behind the damage keeps its
  // offset.
  auto with = [&good](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // In record 1 the word at rec1 + 12 = 30 lies behind the six-byte name, and rec1 + 22 = 40 falls
  // among the ten zero bytes from 38 to 47. Cutting 2 bytes removes just the end tag; cutting 5
  // reaches into record 2.
  const std::vector<Case> cases = {
      {good.substr(0, 6), "too short for its header"},
      {with(0, BE16(2)), "the list begins with tag 2, not 1"},
      {with(2, "KRSC"), "the list's header holds 'KRSC', not 'KRSB'"},
      {with(6, "\x7F"), "with a name of 127 bytes) runs past the end"},
      {with(12, BE16(5)), "the word behind the list's name holds 5, not 0"},
      {with(14, BE32(3)), "the count field says 3; the list holds 2 records"},
      {with(rec1, BE16(9)), "record 1 (at 18) has tag 9, not 2 (record) or 3 (end)"},
      {with(rec1 + 2, "XRSB"), "record 1 (at 18) holds 'XRSB', not 'KRSB'"},
      {with(rec1 + 12, BE32(0)), "record 1 (\"alpha\"): the word at 30 holds 0, not 1"},
      {with(rec1 + 22, "\x01"), "record 1 (\"alpha\"): the fields behind the address are not zero"},
      {good.substr(0, good.size() - 2), "the list ends without the end tag 3"},
      {good.substr(0, good.size() - 5), "record 2 (at 48) runs past the end of the list"},
      {good + "zz", "2 bytes follow the end tag"},
  };
  for (const Case& c : cases) {
    KdDecoded d = Decode("KIsb", c.data);
    EXPECT_NE(Problems(d).find(c.problem), std::string::npos) << c.problem << "\n" << Problems(d);
  }
}

TEST(KdDecode, Strings) {
  KdDecoded s = Decode("STR ", "\x05hello!!");
  EXPECT_EQ(s.text, "hello");
  // Bytes behind the counted text are reported as a number, not as a problem.
  EXPECT_EQ(s.trailing, 2);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_NE(Problems(Decode("STR ", "")).find("no count byte"), std::string::npos);
  // A count larger than the data is a problem, yet the characters that are there are still given.
  KdDecoded cut = Decode("STR ", "\x09hi");
  EXPECT_EQ(cut.text, "hi");
  EXPECT_NE(Problems(cut).find("the count byte says 9; 2 bytes follow it"), std::string::npos);

  // The literals are split because a hex escape takes in every hex digit after it: "\x01a" would
  // be a single character. The empty string's count byte needs an explicit length of 1, or the NUL
  // would be dropped.
  KdDecoded l = Decode("STR#", BE16(3) +
                                   "\x01"
                                   "a" +
                                   std::string("\0", 1) +
                                   "\x02"
                                   "bc");
  EXPECT_TRUE(l.problems.empty()) << Problems(l);
  EXPECT_EQ(l.strings, (std::vector<std::string>{"a", "", "bc"}));
  KdDecoded short1 = Decode("STR#", BE16(3) +
                                        "\x01"
                                        "a"
                                        "\x05"
                                        "bc");
  // Unlike a lone string, a list entry that is cut short is left out: the second one claims 5
  // bytes and has 2, so just "a" remains.
  EXPECT_EQ(short1.strings, (std::vector<std::string>{"a"}));
  EXPECT_NE(Problems(short1).find("the count says 3 strings; the data ends after 1"),
            std::string::npos);
  EXPECT_NE(Problems(Decode("STR#", "\x01")).find("too short for its count"), std::string::npos);
}

TEST(KdDecode, OtherTypesAndEmptyData) {
  EXPECT_EQ(Decode("PLAT", "i386").text, "i386");
  // An unknown type is marked by an empty kind.
  EXPECT_EQ(Decode("ABCD", "whatever").kind, "");
  KdDecoded d;
  // Null data with length 0 must be reported as a problem, without the pointer being read.
  KdDecode("KRSB", nullptr, 0, &d);
  EXPECT_FALSE(d.problems.empty());
  KdDecode("KIsb", nullptr, 0, &d);
  EXPECT_FALSE(d.problems.empty());
}

}  // namespace
