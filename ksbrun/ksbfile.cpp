// ksbrun's reader of the resource file and its checks of the code resource.
#include "ksbfile.h"

#include <cstdio>

#include "resource/codelayout.h"
#include "resource/rsrclayout.h"

namespace {

// The bytes [off, off + len) when they lie inside b; overflow-safe.
bool Inside(const std::string& b, uint64_t off, uint64_t len) {
  // Checking off first keeps the subtraction from wrapping, and off + len is never formed. With 16
  // bytes, off 12 and len 8, the 4 bytes left are fewer than 8, so the answer is false. An empty
  // range at the very end counts as inside.
  return off <= b.size() && len <= b.size() - off;
}

uint32_t BE32(const std::string& b, uint64_t off) {
  // Does no bounds check; callers must have established the range with Inside. Going through
  // unsigned char keeps bytes from 0x80 up from being sign-extended into the higher ones.
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t BE16(const std::string& b, uint64_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, independent of the locale; other bytes, including those from 0x80 up,
    // must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

// One resource of the map: its type, name and data.
struct Entry {
  std::string type, name, data;
};

// Lists every resource of the file; answers "" or why the file is not a resource file.
std::string ReadResources(const std::string& b, std::vector<Entry>* out) {
  if (!Inside(b, 0, kRsrcHeaderSize) || b.compare(kHMagic, 4, kRsrcMagicText) != 0) {
    return "not a resource file";
  }
  const uint64_t mapOff = BE32(b, kHMapOffset), mapSize = BE32(b, kHMapSize);
  const uint64_t dataOff = BE32(b, kHDataAreaOffset);
  // An empty map is accepted with nothing listed, so KsbRead then reports the lack of a 'KRSB'
  // resource.
  if (mapSize == 0) return "";
  if (!Inside(b, mapOff, mapSize) || mapSize < kRsrcFirstTypeEntry) {
    return "not a resource file: the map lies outside the file";
  }
  const std::string map = b.substr(mapOff, mapSize);
  // Both offsets count from the start of the map, which is why later checks run against the map
  // copy and not the file.
  const uint64_t typeList = BE32(map, kMTypeListOffset), nameList = BE32(map, kMNameListOffset);
  if (!Inside(map, typeList, kRsrcTypeCountSize)) {
    return "not a resource file: the type list lies outside the map";
  }
  // The file stores the count less one: a stored 2 means three types. Widening before adding keeps
  // 0xFFFFFFFF from wrapping to 0; the bounds check inside the loop then stops an exaggerated
  // count.
  const uint64_t types = uint64_t{BE32(map, typeList)} + 1;
  for (uint64_t t = 0; t < types; ++t) {
    const uint64_t te = typeList + kRsrcTypeCountSize + kRsrcTypeEntrySize * t;
    if (!Inside(map, te, kRsrcTypeEntrySize)) {
      return "not a resource file: a type lies outside the map";
    }
    const uint64_t count = uint64_t{BE32(map, te + kTCountMinusOne)} + 1;
    // Reference lists are located relative to the type list, not to the map.
    const uint64_t refs = typeList + BE32(map, te + kTRefListOffset);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t r = refs + kRsrcRefSize * i;
      if (!Inside(map, r, kRsrcRefSize)) {
        return "not a resource file: a reference lies outside the map";
      }
      Entry e;
      e.type = map.substr(te + kTType, 4);
      const uint32_t nameOff = BE32(map, r + kRNameOffset);
      // An unnamed resource keeps an empty name, so from here on it looks the same as one whose
      // stored name has length 0.
      if (nameOff != static_cast<uint32_t>(kRsrcNoName)) {
        const uint64_t at = nameList + nameOff;
        // The length byte must be proved present before the second test reads it. A length of 5 at
        // offset 100 needs bytes 101 to 105 as well.
        if (!Inside(map, at, 1) || !Inside(map, at + 1, static_cast<unsigned char>(map[at]))) {
          return "not a resource file: a name lies outside the map";
        }
        e.name = map.substr(at + 1, static_cast<unsigned char>(map[at]));
      }
      const uint64_t d = dataOff + BE32(map, r + kRDataOffset);
      // Same two-step order as for names: first the length field, then the data whose size it
      // gives.
      if (!Inside(b, d, kRsrcEntryLengthSize) || !Inside(b, d + kRsrcEntryLengthSize, BE32(b, d))) {
        return "not a resource file: the data of a '" + e.type + "' lies outside the file";
      }
      e.data = b.substr(d + kRsrcEntryLengthSize, BE32(b, d));
      out->push_back(std::move(e));
    }
  }
  return "";
}

// Whether the list holds, at at, the tag, the mark "KRSB" and the length byte of a name.
bool TagAndMark(const std::string& l, uint64_t at, uint16_t tag) {
  // Success also proves that the name's length byte is present, so ReadSlots reads it without
  // another check.
  return Inside(l, at, kSubrName + 1) && BE16(l, at + kSubrTag) == tag &&
         l.compare(at + kSubrMark, kCodeMarkSize, kCodeMark) == 0;
}

// The subroutine list's records; answers "" or what is damaged in it.
std::string ReadSlots(const std::string& l, std::vector<KsbSlot>* slots) {
  const std::string damaged = "the subroutine list 'KIsb' is damaged: ";
  if (!TagAndMark(l, 0, kSubrTagHeader)) {
    return damaged + "its header is not tag 1 and \"KRSB\"";
  }
  // The name field varies in size, so the fixed header fields after it are found by adding s to
  // their offsets.
  const uint64_t s = SubrNameFieldSize(static_cast<unsigned char>(l[kSubrName]));
  if (!Inside(l, s + kSubrListZero, kSubrListRecords - kSubrListZero)) {
    return damaged + "it ends inside its header";
  }
  const uint32_t count = BE32(l, s + kSubrListCount);
  uint64_t at = s + kSubrListRecords;
  for (uint32_t i = 0; i < count; ++i) {
    if (!TagAndMark(l, at, kSubrTagRecord)) {
      return damaged + "record " + std::to_string(i + 1) + " is not tag 2 and \"KRSB\"";
    }
    const uint64_t nameLen = static_cast<unsigned char>(l[at + kSubrName]);
    const uint64_t t = SubrNameFieldSize(nameLen);
    // Covers the whole record, so the name and address below can be read and the step to the next
    // record stays within the list.
    if (!Inside(l, at, kSubrRecSize + t)) {
      return damaged + "record " + std::to_string(i + 1) + " is cut";
    }
    slots->push_back({l.substr(at + kSubrName + 1, nameLen), BE32(l, at + t + kSubrRecAddress)});
    at += kSubrRecSize + t;
  }
  // With a count of 0 the end tag must follow the header directly. Bytes after the tag are not
  // looked at.
  if (!Inside(l, at, kSubrTagSize) || BE16(l, at) != kSubrTagEnd) {
    return damaged + "it does not end with tag 3";
  }
  return "";
}

}  // namespace

std::string KsbRead(const std::string& bytes, KsbCode* code) {
  std::vector<Entry> all;
  std::string why = ReadResources(bytes, &all);
  if (!why.empty()) return why;
  const Entry* image = nullptr;
  // The first 'KRSB' in map order wins; further ones are ignored. The pointer stays valid because
  // the vector no longer grows.
  for (const Entry& e : all) {
    if (e.type == "KRSB") {
      image = &e;
      break;
    }
  }
  if (!image) return "no 'KRSB' resource";
  code->name = image->name;
  code->image = image->data;
  const std::string& im = code->image;
  if (!Inside(im, kImageSelectorOffset, kImageSelectorSize)) {
    return "the image (" + std::to_string(im.size()) + " bytes) is too short for its header";
  }
  // The selector is stored low byte first, unlike the big-endian fields read by BE32. Bytes 05 00
  // give 5, and FF FF give -1, which is refused below.
  const auto lo = static_cast<unsigned char>(im[kImageSelectorOffset]);
  const auto hi = static_cast<unsigned char>(im[kImageSelectorOffset + 1]);
  code->n = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  // A negative n is replaced by 0 only to compute a base; the next test refuses it before the base
  // is used.
  const uint64_t group = ImageGroupBase(code->n >= 0 ? code->n : 0);
  if (code->n < 0 || !Inside(im, group + kImageTypeOffset, kImageGroupEnd - kImageTypeOffset)) {
    return "the image header's n (" + std::to_string(code->n) +
           ") places its fields outside the image (" + std::to_string(im.size()) + " bytes)";
  }
  code->type = im.substr(group + kImageTypeOffset, 4);
  code->version = BE32(im, group + kImageVersionOffset);
  // The list belongs to the code through its name, compared without regard to ASCII case. Having
  // no such list is no error: no slots are added.
  for (const Entry& e : all) {
    if (e.type == "KIsb" && SameName(e.name, code->name)) return ReadSlots(e.data, &code->slots);
  }
  return "";
}

std::string KsbCheck(const KsbCode& code, const std::vector<std::string>& provided) {
  if (code.type != "KRSB") {
    return "code type '" + code.type + "' is not one ksbrun runs (it runs 'KRSB')";
  }
  // Every slot's place and content is checked before any name, so a damaged slot is reported ahead
  // of an unknown subroutine.
  for (const KsbSlot& s : code.slots) {
    const std::string who = "subroutine '" + s.name + "': its slot at " + Hex(s.address);
    // Must precede the compare below, since std::string::compare throws when its start lies beyond
    // the end.
    if (!Inside(code.image, s.address, kSubrSlotSize)) {
      return who + " lies outside the image (" + std::to_string(code.image.size()) + " bytes)";
    }
    if (code.image.compare(s.address, kSubrSlotSize, kCodeMark) != 0) {
      return who + " does not hold the glue's initial value \"KRSB\"";
    }
  }
  for (const KsbSlot& s : code.slots) {
    bool known = false;
    // Provided names must match exactly, case included, unlike the matching of resource names in
    // KsbRead.
    for (const std::string& p : provided) known = known || p == s.name;
    if (!known) return "subroutine '" + s.name + "' is not one ksbrun provides";
  }
  return "";
}
