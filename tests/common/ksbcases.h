// Code resource files for the loader's tests: a sound one, and damaged copies that the
// loader and ksbdump --check both refuse, each with the loader's reason.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/rsrcfixture.h"

namespace ksbcases {

using codefixture::Markers;
using rsrcfixture::R;

// An image of 96 bytes with n = 1, stamped with type, "KRSB" in the slots at 64 and 68,
// and memEnd (the memory end at 32) as given.
inline std::string Image(const std::string& type = "KRSB", uint32_t memEnd = 0) {
  // Stamped finds its fields from the n already stored at offset 8, so the plain image has to be
  // built first. With n = 1 the base is 16: the type lands at 24, the version at 28, the size 96
  // at 40 and four zero bytes at 44.
  std::string img = codefixture::Stamped(codefixture::Image(96, 1), type, 2);
  // The field sits at 16 + 16 * n, which is 32 only while n is 1, and is stored low byte first:
  // 0x10000001 becomes 01 00 00 10. This overwrites the zeros codefixture::Image put there.
  for (int i = 0; i < 4; ++i)
    img[32 + static_cast<size_t>(i)] = static_cast<char>(memEnd >> (8 * i));
  // The slots cover 64 to 67 and 68 to 71, so they touch without sharing a byte. Bytes from 72 on
  // keep the 0x90 filling, which is why a marker at 72 serves as a slot without its initial value.
  img.replace(64, 4, "KRSB");
  img.replace(68, 4, "KRSB");
  return img;
}

// The addresses must stay equal to the slots Image fills with "KRSB", or the file meant to be
// sound would no longer be so.
inline const Markers kMarkers = {{64, "PrintTxt"}, {68, "AddNums"}};

// PLAT, KRSB and KIsb of the name "demo" (the list of listName).
inline std::string File(const std::string& image, const Markers& markers = kMarkers,
                        const char* listName = "demo") {
  // The order matters: Write lists types as they first appear, so PLAT, KRSB and KIsb become
  // references 0, 1 and 2, the indexes RefAt is called with. listName goes both inside the list
  // and on its resource, so the two names agree.
  return rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, image, "demo"),
                             R("KIsb", 0, codefixture::SubrList(listName, markers), listName)});
}

// File's three resources and, behind them, the image "other" with its platform block and
// the given resources.
inline std::string WithOther(const std::string& image, const std::vector<rsrcfixture::Rsrc>& more) {
  // Everything under the name "demo" is sound here, so a reason that names id 1 can only come from
  // the added resources. Write groups references by type, so both images follow each other
  // whatever their place in this vector.
  std::vector<rsrcfixture::Rsrc> rsrcs = {
      R("PLAT", 0, "i386", "demo"), R("PLAT", 1, "i386", "other"), R("KRSB", 0, Image(), "demo"),
      R("KRSB", 1, image, "other"), R("KIsb", 0, codefixture::SubrList("demo", kMarkers), "demo")};
  // A KIsb added here comes behind demo's list in the KIsb group, because Write keeps the vector's
  // order within a type.
  rsrcs.insert(rsrcs.end(), more.begin(), more.end());
  return rsrcfixture::Write(rsrcs);
}

// The list of "other", its records as given.
inline rsrcfixture::Rsrc OtherList(const Markers& markers, int32_t id = 1) {
  // The default id is 1 because WithOther already holds KIsb id 0; a second id 0 would make the
  // file refused for a repeated id instead of the list's own fault.
  return R("KIsb", id, codefixture::SubrList("other", markers), "other");
}

// Overwrites a big-endian field in a copy, so the caller's file can serve for further cases. The
// length stays the same only when four bytes exist at that place: nearer the end the string grows,
// and beyond the end replace throws.
inline std::string Put32(std::string f, size_t at, uint32_t v) {
  return f.replace(at, 4, rsrcfixture::BE32(v));
}

// Offset 16 follows "RSRC", a two-byte line end, the version and the two four-byte codes. A string
// shorter than 20 bytes makes GetBE32 throw.
inline uint32_t MapAt(const std::string& f) { return rsrcfixture::GetBE32(f, 16); }

// The file offset of reference i of File's three (PLAT, KRSB, KIsb, one each).
inline size_t RefAt(const std::string& f, size_t i) { return MapAt(f) + 56 + 12 * 3 + 20 * i; }

// Changes n after stamping, so the fields remain where n = 1 put them and only the header's claim
// is false. For n = 5 the base is 80 and the size field would begin at 104, past the 96 bytes.
inline std::string WithN(int n) {
  std::string img = Image();
  // Stored low byte first as 16 bits: 5 gives 05 00, and -1 gives FF FF.
  img[8] = static_cast<char>(n & 0xff);
  img[9] = static_cast<char>((n >> 8) & 0xff);
  return img;
}

// One row of a parameterized test. The members' order matters, since Refused fills rows by
// position.
struct Case {
  // Becomes part of the test's name when used with testutil::ByLabel, so it must be unique among
  // the rows and hold only letters, digits and underscores.
  const char* label;
  // The file's whole contents, not a path; they may hold zero bytes.
  std::string file;
  std::string why;  // the loader's reason, behind "ksbrun: FILE: "
};

// GoogleTest finds this through the namespace of Case, so it has to stay beside the type; without
// it a failing row would print as raw bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Damaged files, each refused for the one reason given.
inline std::vector<Case> Refused() {
  // The baseline for the rows that alter a single field. Its data area is 200 bytes: entries of 8,
  // 100 and 92 bytes, each with its length word and padding.
  const std::string good = File(Image());
  // 32 + 200 = 232 here, so a cut at 200 bytes loses the whole map. The map begins with a copy of
  // the header, hence map + 28 is the copy's data size and map + 56 the first type entry.
  const size_t map = MapAt(good);
  std::string cutList = codefixture::SubrList("demo", kMarkers);
  // Takes off the 2-byte end tag and the 10 zeros that close the last record. Record 1 stays
  // whole, so the reason must name record 2.
  cutList.resize(cutList.size() - 12);
  std::string version9 = good;
  // The low byte of the big-endian version behind "RSRC" and the line end. The map's copy of the
  // header keeps version 3.
  version9[7] = 9;
  std::string oneWord = codefixture::SubrList("demo", kMarkers);
  // 18 bytes of list head (with "demo" padded to 6), 6 of record tag and "KRSB", 10 for the padded
  // "PrintTxt", then the last byte of the big-endian word. Other name lengths would shift this
  // index.
  oneWord[18 + 6 + 10 + 3] = 2;  // the first record's word that holds 1
  // The PLAT's data entry moved onto the image's.
  const uint32_t imageEntry = rsrcfixture::GetBE32(good, RefAt(good, 1) + 12);
  // "xyz" takes 0 to 6 of the data area with its length, and its pad is byte 7; the next entry
  // starts at 8. An entry moved to 7 reads four zero bytes as its length, so it is empty and its
  // only fault is the overlap, at file offset 32 + 7 = 39.
  const std::string padded =
      rsrcfixture::Write({R("DATA", 0, "xyz"), R("DATA", 1, "x"), R("KRSB", 0, Image())});
  // Each row should break one rule only, or the reason found could depend on the order of the
  // checks. Many texts carry numbers from the 96-byte image and must change with it: a slot at 93
  // would need bytes up to 96, one past the last. In CopyDiffers the data area shrinks from 200 to
  // 196, while the list's entry starts at 108 and needs 90 bytes, ending at 198; taking off just
  // its 2 pad bytes would not cut it.
  return {
      {"NotResourceFile", "hello, world, this is not a resource file", "not a resource file"},
      {"NoImage", rsrcfixture::Write({R("PLAT", 0, "i386", "demo")}), "no 'KRSB' resource"},
      {"MapOutsideFile", good.substr(0, 200),
       "not a resource file: the header places the map outside the file"},
      {"Version9", version9,
       "not a resource file: the header has version 9; the reader takes 2 and 3"},
      {"DataAreaOutside", Put32(good, 28, 0x7fff0000),
       "not a resource file: the header places the data area outside the file"},
      // The data area is the map's copy's, as the resource manager reads it.
      {"CopyDiffers", Put32(good, map + 28, rsrcfixture::GetBE32(good, 28) - 4),
       "not a resource file: the data of 'KIsb' id 0 runs past the data area"},
      {"CopyOutsideFile", Put32(good, map + 28, 0x7fff0000),
       "not a resource file: the map's copy of the header places the data area outside the "
       "file"},
      {"TypeTwice", good.substr(0, map + 56 + 12) + "PLAT" + good.substr(map + 56 + 16),
       "not a resource file: a type appears more than once in the type list"},
      {"IdTwice",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(), "demo"),
                           R("KRSB", 0, Image(), "other")}),
       "not a resource file: type 'KRSB' has an id twice"},
      {"NamesShare",
       Put32(good, RefAt(good, 2) + 4, rsrcfixture::GetBE32(good, RefAt(good, 1) + 4)),
       "not a resource file: two resources share name bytes"},
      {"EntriesShare", Put32(good, RefAt(good, 0) + 12, imageEntry),
       "not a resource file: two of its regions share bytes at offset " +
           std::to_string(32 + imageEntry)},
      // An entry that begins in the pad behind the 3 bytes of the one before.
      {"EntryOnPad", Put32(padded, MapAt(padded) + 56 + 12 * 2 + 20 + 12, 7),
       "not a resource file: two of its regions share bytes at offset 39"},
      {"PlatformTwice",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("PLAT", 1, "i386", "DEMO"),
                           R("KRSB", 0, Image(), "demo")}),
       "two 'PLAT' resources share a name"},
      {"ListWithoutImage",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(), "demo"),
                           R("KIsb", 0, codefixture::SubrList("x", {}), "x")}),
       "'KIsb' id 0: there is no 'KRSB' named 'x'"},
      {"StringCut",
       rsrcfixture::Write({R("STR ", 5,
                             std::string("\x09"
                                         "abc",
                                         4)),
                           R("KRSB", 0, Image(), "demo")}),
       "'STR ' id 5: the string runs past its data"},
      {"StringListCut",
       rsrcfixture::Write(
           {R("STR#", 5, std::string("\0\2\1a\3bc", 7)), R("KRSB", 0, Image(), "demo")}),
       "'STR#' id 5: the strings run past its data"},
      {"ImageTooShort", File(std::string(9, '\0'), {}),
       "the image (9 bytes) is too short for its header"},
      {"NegativeN", File(WithN(-1)),
       "the image header's n (-1) places its fields outside the image (96 bytes)"},
      {"FieldsPastEnd", File(WithN(5)),
       "the image header's n (5) places its fields outside the image (96 bytes)"},
      {"SizeField", File(Image().replace(40, 1, "\x61")),
       "the image header's size field holds 97; the image is 96 bytes"},
      {"MemoryBeyondLimit", File(Image("KRSB", (256u << 20) + 1)),
       "the code resource needs 268435457 bytes of memory (image and zeroed data); a loader "
       "gives at most 268435456"},
      {"CutList",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(), "demo"),
                           R("KIsb", 0, cutList, "demo")}),
       "the subroutine list 'KIsb' is damaged: record 2 is cut"},
      {"RecordWord",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(), "demo"),
                           R("KIsb", 0, oneWord, "demo")}),
       "the subroutine list 'KIsb' is damaged: record 1 does not hold 1 and zeros around its "
       "address"},
      {"NoPlatform",
       rsrcfixture::Write({R("KRSB", 0, Image(), "demo"),
                           R("KIsb", 0, codefixture::SubrList("demo", kMarkers), "demo")}),
       "there is no 'PLAT' named 'demo' beside its 'KIsb'"},
      {"SlotOutside", File(Image(), {{64, "PrintTxt"}, {93, "AddNums"}}),
       "subroutine 'AddNums': its slot at 0x0000005d lies outside the image (96 bytes)"},
      {"SlotFarOutside", File(Image(), {{0xfffffffe, "PrintTxt"}}),
       "subroutine 'PrintTxt': its slot at 0xfffffffe lies outside the image (96 bytes)"},
      {"SlotWithoutMarker", File(Image(), {{64, "PrintTxt"}, {72, "AddNums"}}),
       "subroutine 'AddNums': its slot at 0x00000048 does not hold the glue's initial value "
       "\"KRSB\""},
      {"SlotOnEntryPoint", File(Image().replace(0, 4, "KRSB"), {{0, "PrintTxt"}}),
       "subroutine 'PrintTxt': its slot at 0x00000000 lies on the entry point's bytes (0 to 7)"},
      {"SlotInHeader", File(Image(), {{44, "PrintTxt"}}),
       "subroutine 'PrintTxt': its slot at 0x0000002c lies inside the image header (8 to 47)"},
      {"OneSlotTwice", File(Image(), {{64, "PrintTxt"}, {64, "AddNums"}}),
       "subroutines 'PrintTxt' and 'AddNums' have slots that share bytes (0x00000040 and "
       "0x00000040)"},
      {"NameTwice", File(Image(), {{64, "PrintTxt"}, {68, "printtxt"}}),
       "subroutines 1 and 2 share the name 'printtxt'"},
      {"UnknownCodeType", File(Image("XKRS")),
       "'KRSB' id 0: the code type 'XKRS' is not 'KRSB', 'CIN ' or 'DRVR'"},
      {"ListWithoutName",
       rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, Image(), "demo"),
                           R("KIsb", 0, codefixture::SubrList("demo", kMarkers))}),
       "'KIsb' id 0: the subroutine list has no name, so no 'KRSB' goes with it"},
      // The rules hold for every image and list of the file, not only those that run.
      {"OtherImageHeader", WithOther(WithN(5), {}),
       "'KRSB' id 1: the image header's n (5) places its fields outside the image (96 bytes)"},
      {"OtherImageType", WithOther(Image("krsb"), {}),
       "'KRSB' id 1: the code type 'krsb' is not 'KRSB', 'CIN ' or 'DRVR'"},
      {"OtherImageMemory", WithOther(Image("KRSB", 0xffffffff), {}),
       "'KRSB' id 1: the code resource needs 4294967295 bytes of memory (image and zeroed "
       "data); a loader gives at most 268435456"},
      {"OtherListCut", WithOther(Image(), {R("KIsb", 1, cutList, "other")}),
       "'KIsb' id 1: the subroutine list 'KIsb' is damaged: record 2 is cut"},
      {"OtherListSlotOutside", WithOther(Image(), {OtherList({{64, "PrintTxt"}, {93, "AddNums"}})}),
       "'KIsb' id 1: subroutine 'AddNums': its slot at 0x0000005d lies outside the image (96 "
       "bytes)"},
      {"OtherListSlotInHeader", WithOther(Image(), {OtherList({{44, "PrintTxt"}})}),
       "'KIsb' id 1: subroutine 'PrintTxt': its slot at 0x0000002c lies inside the image header "
       "(8 to 47)"},
      {"OtherListOneSlotTwice",
       WithOther(Image(), {OtherList({{64, "PrintTxt"}, {64, "AddNums"}})}),
       "'KIsb' id 1: subroutines 'PrintTxt' and 'AddNums' have slots that share bytes "
       "(0x00000040 and 0x00000040)"},
      {"OtherListNameTwice", WithOther(Image(), {OtherList({{64, "x"}, {68, "X"}})}),
       "'KIsb' id 1: subroutines 1 and 2 share the name 'X'"},
      // The header of n = 0 (its code type over n) is read for the slots that need none.
      {"OtherListSlotsShareOverNZero",
       WithOther(codefixture::Stamped(codefixture::Image(96, 0), "KRSB", 2).replace(64, 4, "KRSB"),
                 {OtherList({{64, "A"}, {64, "B"}})}),
       "'KIsb' id 1: subroutines 'A' and 'B' have slots that share bytes (0x00000040 and "
       "0x00000040)"},
      {"SecondListOfTheImage", WithOther(Image(), {R("KIsb", 1, oneWord, "demo")}),
       "'KIsb' id 1: the subroutine list 'KIsb' is damaged: record 1 does not hold 1 and zeros "
       "around its address"},
      {"NameEscaped", File(Image(), {{64, "PrintTxt"}, {68, "Shout\x1b[2J"}}),
       "subroutine 'Shout\\1B[2J' is not one ksbrun provides (give it with --services LIB.so or "
       "--stub Shout\\1B[2J=VALUE)"},
  };
}

}  // namespace ksbcases
