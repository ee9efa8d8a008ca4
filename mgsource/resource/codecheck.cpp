// The rules of a code resource file, shared by the loader and the checker. Every offset
// and count read from the file is checked against the bytes it lies in, in 64 bits so
// that no sum of two file words can wrap.
#include "resource/codecheck.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "resource/codelayout.h"
#include "resource/rsrclayout.h"

namespace {

// The bytes [off, off + len) when they lie inside a buffer of size bytes.
bool Inside(uint64_t size, int64_t off, int64_t len) {
  return off >= 0 && len >= 0 && static_cast<uint64_t>(off) <= size &&
         static_cast<uint64_t>(len) <= size - static_cast<uint64_t>(off);
}
bool Inside(std::string_view b, int64_t off, int64_t len) { return Inside(b.size(), off, len); }

uint32_t BE32(std::string_view b, int64_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
int32_t SBE32(std::string_view b, int64_t off) { return static_cast<int32_t>(BE32(b, off)); }

uint16_t BE16(std::string_view b, int64_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t LE32(std::string_view b, int64_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Num(int64_t v) { return std::to_string(v); }

bool SameName(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

template <typename T>
bool HasRepeat(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

const char kNotRsrc[] = "not a resource file: ";

// The header checks of the resource manager, on the file's header or the map's copy.
std::string CheckHeader(const std::string& h, uint64_t fileSize, const std::string& which) {
  if (h.compare(kHMagic, 4, kRsrcMagicText) != 0) return "not a resource file";
  const uint16_t version = BE16(h, kHVersion);
  if (version != kRsrcOldVersion && version != kRsrcVersion) {
    return kNotRsrc + which + " has version " + Num(version) + "; the reader takes 2 and 3";
  }
  if (version == kRsrcVersion && h.compare(kHLineEnd, 2, "\r\n") != 0) {
    return kNotRsrc + which + " has version 3 but not the line end 0D 0A";
  }
  if (!Inside(fileSize, SBE32(h, kHMapOffset), SBE32(h, kHMapSize))) {
    return kNotRsrc + which + " places the map outside the file";
  }
  if (!Inside(fileSize, SBE32(h, kHDataAreaOffset), SBE32(h, kHDataAreaSize))) {
    return kNotRsrc + which + " places the data area outside the file";
  }
  return "";
}

// One reference of the map, with what its data entry holds.
struct Ref {
  std::string type, name;
  bool named = false;
  int32_t id = 0;
  int64_t entry = 0;   // file offset of the data entry
  int64_t length = 0;  // its length word
};

std::string Who(const Ref& r) { return "'" + CcEscape(r.type) + "' id " + Num(r.id); }

// The map's structure as the resource manager checks it; fills refs in map order.
std::string CheckMap(const std::string& m, std::vector<Ref>* refs) {
  if (SBE32(m, kMTypeListOffset) != kRsrcTypeList) return "the type list offset is not 52";
  const int64_t typeCountMinusOne = SBE32(m, kRsrcTypeList);
  if (typeCountMinusOne < 0) return "the type list counts no types";
  const int64_t types = typeCountMinusOne + 1;
  const int64_t size = static_cast<int64_t>(m.size());
  if (kRsrcFirstTypeEntry + types * (kRsrcTypeEntrySize + kRsrcRefSize) > size) {
    return "the map cannot hold the types its type list counts";
  }
  const int64_t refsStart = kRsrcFirstTypeEntry + types * kRsrcTypeEntrySize;
  std::vector<std::string> codes;
  std::vector<std::pair<int64_t, int64_t>> counts;  // per type: first ref, count
  int64_t total = 0;
  for (int64_t t = 0; t < types; ++t) {
    const int64_t te = kRsrcFirstTypeEntry + t * kRsrcTypeEntrySize;
    const int64_t countMinusOne = SBE32(m, te + kTCountMinusOne);
    const std::string code = m.substr(static_cast<size_t>(te + kTType), 4);
    if (countMinusOne < 0) return "type '" + CcEscape(code) + "' counts no resources";
    if (SBE32(m, te + kTRefListOffset) != refsStart - kRsrcTypeList + total * kRsrcRefSize) {
      return "the references of type '" + CcEscape(code) + "' do not follow the types before it";
    }
    counts.emplace_back(total, countMinusOne + 1);
    total += countMinusOne + 1;
    if (refsStart + total * kRsrcRefSize > size) return "the references run past the map";
    codes.push_back(code);
  }
  if (HasRepeat(codes)) return "a type appears more than once in the type list";
  const int64_t refsEnd = refsStart + total * kRsrcRefSize;
  const int64_t nameList = SBE32(m, kMNameListOffset);
  if (nameList == 0 ? refsEnd != size : nameList != refsEnd) {
    return "the name list does not follow the references";
  }
  const int64_t namesSize = nameList == 0 ? 0 : size - nameList;
  std::vector<std::pair<int64_t, int64_t>> names;
  for (int64_t t = 0; t < types; ++t) {
    std::vector<int32_t> ids;
    for (int64_t i = 0; i < counts[static_cast<size_t>(t)].second; ++i) {
      const int64_t at = refsStart + (counts[static_cast<size_t>(t)].first + i) * kRsrcRefSize;
      Ref r;
      r.type = codes[static_cast<size_t>(t)];
      r.id = SBE32(m, at + kRId);
      r.entry = SBE32(m, at + kRDataOffset);  // made a file offset by the caller
      const int64_t nameOffset = SBE32(m, at + kRNameOffset);
      if (nameOffset != kRsrcNoName) {
        if (nameList == 0 || nameOffset < 0 || nameOffset >= namesSize) {
          return Who(r) + ": its name lies outside the name list";
        }
        const int64_t len =
            static_cast<unsigned char>(m[static_cast<size_t>(nameList + nameOffset)]);
        if (nameOffset + 1 + len > namesSize) return Who(r) + ": its name runs past the map";
        r.named = true;
        r.name = m.substr(static_cast<size_t>(nameList + nameOffset + 1), static_cast<size_t>(len));
        names.emplace_back(nameOffset, nameOffset + 1 + len);
      }
      ids.push_back(r.id);
      refs->push_back(std::move(r));
    }
    if (HasRepeat(ids))
      return "type '" + CcEscape(codes[static_cast<size_t>(t)]) + "' has an id twice";
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i].first < names[i - 1].second) return "two resources share name bytes";
  }
  return "";
}

// Whether the list holds, at at, the tag, the mark "KRSB" and the length byte of a name.
bool TagAndMark(const std::string& l, int64_t at, uint16_t tag) {
  return Inside(l, at, kSubrName + 1) && BE16(l, at + kSubrTag) == tag &&
         l.compare(static_cast<size_t>(at + kSubrMark), kCodeMarkSize, kCodeMark) == 0;
}

// A read of [off, off + len) of one resource's data, which answers false when the bytes
// cannot be read.
using DataRead = std::function<bool(int64_t off, int64_t len, std::string* out)>;

// The bytes of a resource's data, given by its file entry.
DataRead DataOf(const CcSource& src, const Ref& r) {
  return [&src, at = r.entry + kRsrcEntryLengthSize](int64_t off, int64_t len, std::string* out) {
    return src.read(static_cast<uint64_t>(at + off), static_cast<uint64_t>(len), out);
  };
}

// The most a list's header or one of its records takes: the fields and a name of 255.
constexpr int64_t kSubrPieceSize = kSubrRecSize + kSubrListRecords + 256;

// The subroutine list's records, read a record at a time from a list of size bytes, so
// that what is held stays small whatever the list's size. Answers "" or what is damaged.
std::string ReadSlots(const DataRead& get, int64_t size, std::vector<CcSlot>* slots) {
  const std::string damaged = "the subroutine list 'KIsb' is damaged: ";
  std::string l;  // the piece of the list from at on
  int64_t at = 0;
  auto piece = [&](int64_t from) {
    at = from;
    return get(at, std::min(kSubrPieceSize, size - at), &l);
  };
  if (!piece(0)) return "cannot be read";
  if (!TagAndMark(l, 0, kSubrTagHeader)) {
    return damaged + "its header is not tag 1 and \"KRSB\"";
  }
  const int64_t s = SubrNameFieldSize(static_cast<unsigned char>(l[kSubrName]));
  if (!Inside(l, s + kSubrListZero, kSubrListRecords - kSubrListZero)) {
    return damaged + "it ends inside its header";
  }
  if (BE16(l, s + kSubrListZero) != 0) return damaged + "the word behind its name is not 0";
  const uint32_t count = BE32(l, s + kSubrListCount);
  int64_t next = s + kSubrListRecords;
  for (uint32_t i = 0; i < count; ++i) {
    if (next > size || !piece(next)) return "cannot be read";
    if (!TagAndMark(l, 0, kSubrTagRecord)) {
      return damaged + "record " + Num(i + 1) + " is not tag 2 and \"KRSB\"";
    }
    const int64_t nameLen = static_cast<unsigned char>(l[kSubrName]);
    const int64_t t = SubrNameFieldSize(nameLen);
    if (!Inside(l, 0, kSubrRecSize + t)) {
      return damaged + "record " + Num(i + 1) + " is cut";
    }
    if (BE32(l, t + kSubrRecOne) != 1 || BE16(l, t + kSubrRecZero16) != 0 ||
        BE32(l, t + kSubrRecZero1) != 0 || BE32(l, t + kSubrRecZero2) != 0) {
      return damaged + "record " + Num(i + 1) + " does not hold 1 and zeros around its address";
    }
    slots->push_back(
        {l.substr(kSubrName + 1, static_cast<size_t>(nameLen)), BE32(l, t + kSubrRecAddress)});
    next = at + kSubrRecSize + t;
  }
  if (next > size || !piece(next)) return "cannot be read";
  if (!Inside(l, 0, kSubrTagSize) || BE16(l, 0) != kSubrTagEnd) {
    return damaged + "it does not end with tag 3";
  }
  if (at + kSubrTagSize != size) return damaged + "bytes follow its end tag";
  return "";
}

std::string CheckOthers(const CcSource& src, const std::vector<Ref>& refs);

// The file rules: header, map and data entries. Fills refs with every resource.
std::string CheckFile(const CcSource& src, std::vector<Ref>* refs) {
  // The resource manager's offsets and sizes are signed 32-bit words.
  if (src.size > INT32_MAX) {
    return "is larger than " + Num(INT32_MAX) + " bytes: no resource file can be";
  }
  std::string h;
  if (src.size < kRsrcHeaderSize) return "not a resource file";
  // A read that fails is no verdict on the file.
  if (!src.read(0, kRsrcHeaderSize, &h)) return "cannot be read";
  std::string why = CheckHeader(h, src.size, "the header");
  if (!why.empty()) return why;
  const int64_t mapOff = SBE32(h, kHMapOffset), mapSize = SBE32(h, kHMapSize);
  if (mapSize == 0) return "";
  if (mapSize < kRsrcMinMapSize) return kNotRsrc + std::string("the map is too short");
  std::string m;
  if (!src.read(static_cast<uint64_t>(mapOff), static_cast<uint64_t>(mapSize), &m)) {
    return "cannot be read";
  }
  // The resource manager takes the data area from the map's copy of the header, which
  // may differ from the header as long as it is a header the reader takes itself.
  if (m.compare(0, kHFileType, h, 0, kHFileType) != 0 ||
      m.compare(kHMapOffset, kRsrcHeaderSize - kHMapOffset, h, kHMapOffset,
                kRsrcHeaderSize - kHMapOffset) != 0) {
    why = CheckHeader(m.substr(0, kRsrcHeaderSize), src.size, "the map's copy of the header");
    if (!why.empty()) return why;
  }
  why = CheckMap(m, refs);
  if (!why.empty()) return kNotRsrc + why;
  const int64_t area = SBE32(m, kHDataAreaOffset), areaSize = SBE32(m, kHDataAreaSize);
  // Regions of the file as [start, end): no two may share a byte.
  std::vector<std::pair<int64_t, int64_t>> regions = {{0, kRsrcHeaderSize},
                                                      {mapOff, mapOff + mapSize}};
  for (Ref& r : *refs) {
    const int64_t off = r.entry;
    std::string word;
    if (off < 0 || off > areaSize - kRsrcEntryLengthSize ||
        !src.read(static_cast<uint64_t>(area + off), kRsrcEntryLengthSize, &word)) {
      return kNotRsrc + ("the data entry of " + Who(r) + " lies outside the data area");
    }
    r.entry = area + off;
    r.length = SBE32(word, 0);
    if (r.length < 0 || r.length > areaSize - kRsrcEntryLengthSize - off) {
      return kNotRsrc + ("the data of " + Who(r) + " runs past the data area");
    }
    // An entry's data is padded to a multiple of kRsrcEntryAlign: the pad is the entry's.
    const int64_t pad = (kRsrcEntryAlign - r.length % kRsrcEntryAlign) % kRsrcEntryAlign;
    regions.emplace_back(r.entry, r.entry + kRsrcEntryLengthSize + r.length + pad);
  }
  std::sort(regions.begin(), regions.end());
  int64_t covered = 0;
  for (const auto& [start, end] : regions) {
    if (start < covered && end > start) {
      return kNotRsrc + std::string("two of its regions share bytes at offset ") + Num(start);
    }
    covered = std::max(covered, end);
  }
  return CheckOthers(src, *refs);
}

std::string Folded(std::string name) {
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return name;
}

// The rules on the resources beside the code resource, as ksbdump --check applies them:
// from the map, and from a byte or two of each string resource's data, so that what is
// read stays small whatever the file holds.
std::string CheckOthers(const CcSource& src, const std::vector<Ref>& refs) {
  std::vector<std::string> plats, images;
  for (const Ref& r : refs) {
    if (r.type == "PLAT" && r.named) plats.push_back(Folded(r.name));
    if (r.type == "KRSB" && r.named) images.push_back(Folded(r.name));
  }
  if (HasRepeat(plats)) return "two 'PLAT' resources share a name";
  std::sort(plats.begin(), plats.end());
  std::sort(images.begin(), images.end());
  std::string b;
  auto byte = [&](int64_t at) {
    return src.read(static_cast<uint64_t>(at), 1, &b) ? static_cast<unsigned char>(b[0]) : -1;
  };
  for (const Ref& r : refs) {
    const int64_t data = r.entry + kRsrcEntryLengthSize;
    if (r.type == "KIsb") {
      if (!r.named) return Who(r) + ": the subroutine list has no name, so no 'KRSB' goes with it";
      if (!std::binary_search(images.begin(), images.end(), Folded(r.name))) {
        return Who(r) + ": there is no 'KRSB' named '" + CcEscape(r.name) + "'";
      }
      // codepack writes the platform block beside the list.
      if (!std::binary_search(plats.begin(), plats.end(), Folded(r.name))) {
        return "there is no 'PLAT' named '" + CcEscape(r.name) + "' beside its 'KIsb'";
      }
    } else if (r.type == "STR ") {
      const int count = r.length > 0 ? byte(data) : -1;
      if (count < 0 || count > r.length - 1) return Who(r) + ": the string runs past its data";
    } else if (r.type == "STR#") {
      const int hi = r.length >= 2 ? byte(data) : -1, lo = r.length >= 2 ? byte(data + 1) : -1;
      if (hi < 0 || lo < 0) return Who(r) + ": the string list is too short for its count";
      int64_t at = 2;
      for (int i = 0; i < (hi << 8 | lo); ++i) {
        const int n = at < r.length ? byte(data + at) : -1;
        if (n < 0 || at + 1 + n > r.length) return Who(r) + ": the strings run past its data";
        at += 1 + n;
      }
    }
  }
  return "";
}

void Add(std::vector<CcFinding>* out, CcRule rule, std::string text) {
  out->push_back({rule, std::move(text)});
}

}  // namespace

CcSource CcFromBytes(const std::string& bytes) {
  CcSource s;
  s.size = bytes.size();
  s.read = [&bytes](uint64_t off, uint64_t len, std::string* out) {
    if (off > bytes.size() || len > bytes.size() - off) return false;
    out->assign(bytes, static_cast<size_t>(off), static_cast<size_t>(len));
    return true;
  };
  return s;
}

uint64_t CcZeroedSize(uint32_t memEnd, uint64_t imageSize) {
  return memEnd > imageSize ? memEnd - imageSize : 0;
}

std::string CcMemoryProblem(uint64_t imageSize, uint32_t memEnd) {
  const uint64_t need = imageSize + CcZeroedSize(memEnd, imageSize);
  if (need <= kCcMemoryLimit) return "";
  return "the code resource needs " + Num(static_cast<int64_t>(need)) +
         " bytes of memory (image and zeroed data); a loader gives at most " + Num(kCcMemoryLimit);
}

namespace {

// The first 'KRSB' of the name (letters without case), as the resource manager finds it.
const Ref* ImageNamed(const std::vector<Ref>& refs, const std::string& name) {
  for (const Ref& r : refs) {
    if (r.type == "KRSB" && r.named && SameName(r.name, name)) return &r;
  }
  return nullptr;
}

// The 32-bit little-endian word at off of an image, through get; 0 when it cannot be read.
uint32_t WordAt(const DataRead& get, int64_t off) {
  std::string w;
  return get(off, 4, &w) ? LE32(w, 0) : 0;
}

// The code rules on an image of size bytes read through get. With slotsAlways, the rules
// of the slots that need no header (inside the image, the mark, the names, shared bytes)
// are applied when the header fields cannot be found too.
std::vector<CcFinding> CheckCodeWith(int64_t size, const DataRead& get,
                                     const std::vector<CcSlot>& slots, bool slotsAlways) {
  std::vector<CcFinding> out;
  std::string b;
  int64_t headerEnd = -1;  // unknown
  if (size < kImageSelectorOffset + kImageSelectorSize ||
      !get(kImageSelectorOffset, kImageSelectorSize, &b)) {
    Add(&out, CcRule::kHeader, "the image (" + Num(size) + " bytes) is too short for its header");
  } else {
    const int32_t n = static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8));
    const int64_t group = ImageGroupBase(n >= 0 ? n : 0);
    if (n < 0 || !Inside(static_cast<uint64_t>(size), group + kImageTypeOffset,
                         kImageGroupEnd - kImageTypeOffset)) {
      Add(&out, CcRule::kHeader,
          "the image header's n (" + Num(n) + ") places its fields outside the image (" +
              Num(size) + " bytes)");
    } else {
      const uint32_t sizeField = WordAt(get, group + kImageSizeOffset);
      if (sizeField != static_cast<uint64_t>(size)) {
        Add(&out, CcRule::kHeader,
            "the image header's size field holds " + Num(sizeField) + "; the image is " +
                Num(size) + " bytes");
      }
      std::string memory =
          CcMemoryProblem(static_cast<uint64_t>(size), WordAt(get, group + kImageMemEndOffset));
      if (!memory.empty()) Add(&out, CcRule::kMemory, std::move(memory));
      headerEnd = group + kImageGroupEnd;
    }
  }
  if (headerEnd < 0 && !slotsAlways) return out;
  std::vector<std::pair<uint32_t, size_t>> inImage;  // address, record
  for (size_t i = 0; i < slots.size(); ++i) {
    const CcSlot& s = slots[i];
    const std::string who = "subroutine '" + CcEscape(s.name) + "': its slot at " + Hex(s.address);
    if (!Inside(static_cast<uint64_t>(size), s.address, kSubrSlotSize) ||
        !get(s.address, kSubrSlotSize, &b)) {
      Add(&out, CcRule::kSlotOutside, who + " lies outside the image (" + Num(size) + " bytes)");
      continue;
    }
    inImage.emplace_back(s.address, i);
    if (headerEnd >= 0 && s.address < kImageSelectorOffset) {
      Add(&out, CcRule::kSlotHeader,
          who + " lies on the entry point's bytes (0 to " + Num(kImageSelectorOffset - 1) + ")");
    } else if (headerEnd >= 0 && s.address < headerEnd) {
      Add(&out, CcRule::kSlotHeader,
          who + " lies inside the image header (" + Num(kImageSelectorOffset) + " to " +
              Num(headerEnd - 1) + ")");
    } else if (b != kCodeMark) {
      Add(&out, CcRule::kSlotMark, who + " does not hold the glue's initial value \"KRSB\"");
    }
  }
  // Names as the resource manager compares them: ASCII letters without case.
  std::vector<std::pair<std::string, size_t>> names;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].name.empty()) {
      Add(&out, CcRule::kSlotName,
          "subroutine " + Num(static_cast<int64_t>(i + 1)) + " has no name");
      continue;
    }
    names.emplace_back(Folded(slots[i].name), i);
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i].first != names[i - 1].first) continue;
    Add(&out, CcRule::kSlotName,
        "subroutines " + Num(static_cast<int64_t>(names[i - 1].second + 1)) + " and " +
            Num(static_cast<int64_t>(names[i].second + 1)) + " share the name '" +
            CcEscape(slots[names[i].second].name) + "'");
  }
  // A slot given by two records would be filled twice, the second overwriting the first.
  std::sort(inImage.begin(), inImage.end());
  for (size_t i = 1; i < inImage.size(); ++i) {
    const auto& [a, ai] = inImage[i - 1];
    const auto& [c, ci] = inImage[i];
    if (c - a >= static_cast<uint32_t>(kSubrSlotSize)) continue;
    Add(&out, CcRule::kSlotShared,
        "subroutines '" + CcEscape(slots[std::min(ai, ci)].name) + "' and '" +
            CcEscape(slots[std::max(ai, ci)].name) + "' have slots that share bytes (" + Hex(a) +
            " and " + Hex(c) + ")");
  }
  return out;
}

// The header rules every code image of the file meets, as ksbdump reads its header: the
// fields of n inside the image with a size field that agrees, or else those of n = 0
// (whose code type lies over n); a code type a code resource may have; the memory within
// what a loader gives. The loader asks more of the image it runs (CcCheckCode).
std::string CheckImageHeader(const CcSource& src, const Ref& r) {
  const DataRead get = DataOf(src, r);
  const int64_t size = r.length;
  std::string b;
  if (size < kImageSelectorOffset + kImageSelectorSize) {
    return "the image (" + Num(size) + " bytes) is too short for its header";
  }
  if (!get(kImageSelectorOffset, kImageSelectorSize, &b)) return "cannot be read";
  const int32_t n = static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8));
  const bool fits = n >= 0 && ImageGroupBase(n) + kImageGroupEnd <= size;
  int64_t group = ImageGroupBase(n);
  if (!fits || WordAt(get, group + kImageSizeOffset) != static_cast<uint64_t>(size)) {
    if (size >= kImageGroupEnd && WordAt(get, kImageSizeOffset) == static_cast<uint64_t>(size)) {
      group = 0;
    } else if (!fits) {
      return "the image header's n (" + Num(n) + ") places its fields outside the image (" +
             Num(size) + " bytes)";
    } else {
      return "the image header's size field holds " + Num(WordAt(get, group + kImageSizeOffset)) +
             "; the image is " + Num(size) + " bytes";
    }
  }
  if (!get(group + kImageTypeOffset, 4, &b)) return "cannot be read";
  if (!CcKnownCodeType(b)) {
    return "the code type '" + CcEscape(b) + "' is not 'KRSB', 'CIN ' or 'DRVR'";
  }
  return CcMemoryProblem(static_cast<uint64_t>(size), WordAt(get, group + kImageMemEndOffset));
}

// The rules on every code image and subroutine list of the file beside the ones the loader
// runs (list, the run image's, is read already): what ksbdump --check reports of each.
std::string CheckEveryCode(const CcSource& src, const std::vector<Ref>& refs, const Ref* list) {
  for (const Ref& r : refs) {
    if (r.type != "KRSB") continue;
    const std::string why = CheckImageHeader(src, r);
    if (!why.empty()) return Who(r) + ": " + why;
  }
  for (const Ref& r : refs) {
    if (r.type != "KIsb" || &r == list) continue;
    // A list without a name or without its image is refused already.
    const Ref* image = r.named ? ImageNamed(refs, r.name) : nullptr;
    if (!image) continue;
    std::vector<CcSlot> slots;
    std::string why = ReadSlots(DataOf(src, r), r.length, &slots);
    if (why.empty()) {
      for (const CcFinding& f : CheckCodeWith(image->length, DataOf(src, *image), slots, true)) {
        if (f.rule != CcRule::kHeader && f.rule != CcRule::kMemory) {
          why = f.text;
          break;
        }
      }
    }
    if (!why.empty()) return Who(r) + ": " + why;
  }
  return "";
}

}  // namespace

bool CcKnownCodeType(std::string_view type) {
  return type == "KRSB" || type == "CIN " || type == "DRVR";
}

std::string CcReadCode(const CcSource& src, CcCode* code) {
  std::vector<Ref> refs;
  std::string why = CheckFile(src, &refs);
  if (!why.empty()) return why;
  const Ref* image = nullptr;
  for (const Ref& r : refs) {
    if (r.type == "KRSB") {
      image = &r;
      break;
    }
  }
  if (!image) return "no 'KRSB' resource";
  code->name = image->name;
  if (static_cast<uint64_t>(image->length) > kCcMemoryLimit) {
    return "the image (" + Num(image->length) + " bytes) is larger than a loader gives (" +
           Num(kCcMemoryLimit) + " bytes)";
  }
  if (!src.read(static_cast<uint64_t>(image->entry + kRsrcEntryLengthSize),
                static_cast<uint64_t>(image->length), &code->image)) {
    return "cannot be read";
  }
  const std::string& im = code->image;
  const Ref* list = nullptr;
  for (const Ref& r : refs) {
    // The list of the image's name goes with the first image of that name, as the
    // resource manager finds it: with the run image only when that is the one.
    if (r.type != "KIsb" || !r.named || ImageNamed(refs, r.name) != image) continue;
    list = &r;
    why = ReadSlots(DataOf(src, r), r.length, &code->slots);
    if (!why.empty()) return why;
    break;
  }
  std::vector<CcFinding> found = CcCheckCode(im, code->slots);
  if (!found.empty()) return found.front().text;
  why = CheckEveryCode(src, refs, list);
  if (!why.empty()) return why;
  code->n = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(im[8]) |
                                                       static_cast<unsigned char>(im[9]) << 8));
  const int64_t group = ImageGroupBase(code->n);
  code->type = im.substr(static_cast<size_t>(group + kImageTypeOffset), 4);
  code->version = BE32(im, group + kImageVersionOffset);
  code->memEnd = LE32(im, group + kImageMemEndOffset);
  return "";
}

std::vector<CcFinding> CcCheckCode(std::string_view im, const std::vector<CcSlot>& slots,
                                   bool slotsAlways) {
  const DataRead get = [im](int64_t off, int64_t len, std::string* out) {
    if (!Inside(im, off, len)) return false;
    out->assign(im.data() + off, static_cast<size_t>(len));
    return true;
  };
  return CheckCodeWith(static_cast<int64_t>(im.size()), get, slots, slotsAlways);
}

std::string CcEscape(const std::string& bytes) {
  // The escapes ksbdump writes (support/strutil.h, which this file may not include): a
  // named form, else printable ASCII itself, else two upper-case hexadecimal digits.
  static const char kNamed[] = "\bb\tt\nn\ff\rr\\\\";
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string s;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const char* named = nullptr;
    for (const char* p = kNamed; *p && !named; p += 2) named = *p == ch ? p + 1 : nullptr;
    if (named) {
      s += '\\';
      s += *named;
    } else if (b >= 32 && b <= 126) {
      s += ch;
    } else {
      s += '\\';
      s += kHexDigits[b >> 4];
      s += kHexDigits[b & 15];
    }
  }
  return s;
}
