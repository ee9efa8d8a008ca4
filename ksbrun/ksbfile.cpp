// ksbrun's reader of the resource file and its checks of the code resource.
#include "ksbfile.h"

#include <cstdio>

namespace {

// The bytes [off, off + len) when they lie inside b; overflow-safe.
bool Inside(const std::string& b, uint64_t off, uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}

uint32_t BE32(const std::string& b, uint64_t off) {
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
  if (!Inside(b, 0, 32) || b.compare(0, 4, "RSRC") != 0) return "not a resource file";
  const uint64_t mapOff = BE32(b, 16), mapSize = BE32(b, 20), dataOff = BE32(b, 24);
  if (mapSize == 0) return "";
  if (!Inside(b, mapOff, mapSize) || mapSize < 56) {
    return "not a resource file: the map lies outside the file";
  }
  const std::string map = b.substr(mapOff, mapSize);
  const uint64_t typeList = BE32(map, 44), nameList = BE32(map, 48);
  if (!Inside(map, typeList, 4)) return "not a resource file: the type list lies outside the map";
  const uint64_t types = uint64_t{BE32(map, typeList)} + 1;
  for (uint64_t t = 0; t < types; ++t) {
    const uint64_t te = typeList + 4 + 12 * t;
    if (!Inside(map, te, 12)) return "not a resource file: a type lies outside the map";
    const uint64_t count = uint64_t{BE32(map, te + 4)} + 1;
    const uint64_t refs = typeList + BE32(map, te + 8);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t r = refs + 20 * i;
      if (!Inside(map, r, 20)) return "not a resource file: a reference lies outside the map";
      Entry e;
      e.type = map.substr(te, 4);
      const uint32_t nameOff = BE32(map, r + 4);
      if (nameOff != 0xffffffffu) {
        const uint64_t at = nameList + nameOff;
        if (!Inside(map, at, 1) || !Inside(map, at + 1, static_cast<unsigned char>(map[at]))) {
          return "not a resource file: a name lies outside the map";
        }
        e.name = map.substr(at + 1, static_cast<unsigned char>(map[at]));
      }
      const uint64_t d = dataOff + BE32(map, r + 12);
      if (!Inside(b, d, 4) || !Inside(b, d + 4, BE32(b, d))) {
        return "not a resource file: the data of a '" + e.type + "' lies outside the file";
      }
      e.data = b.substr(d + 4, BE32(b, d));
      out->push_back(std::move(e));
    }
  }
  return "";
}

// The subroutine list's records; answers "" or what is damaged in it.
std::string ReadSlots(const std::string& l, std::vector<KsbSlot>* slots) {
  const std::string damaged = "the subroutine list 'KIsb' is damaged: ";
  if (!Inside(l, 0, 7) || BE16(l, 0) != 1 || l.compare(2, 4, "KRSB") != 0) {
    return damaged + "its header is not tag 1 and \"KRSB\"";
  }
  const uint64_t s = (static_cast<unsigned char>(l[6]) + 2u) & ~1u;
  if (!Inside(l, 6 + s, 6)) return damaged + "it ends inside its header";
  const uint32_t count = BE32(l, 8 + s);
  uint64_t at = 12 + s;
  for (uint32_t i = 0; i < count; ++i) {
    if (!Inside(l, at, 7) || BE16(l, at) != 2 || l.compare(at + 2, 4, "KRSB") != 0) {
      return damaged + "record " + std::to_string(i + 1) + " is not tag 2 and \"KRSB\"";
    }
    const uint64_t nameLen = static_cast<unsigned char>(l[at + 6]);
    const uint64_t t = (nameLen + 2) & ~uint64_t{1};
    if (!Inside(l, at, 24 + t)) return damaged + "record " + std::to_string(i + 1) + " is cut";
    slots->push_back({l.substr(at + 7, nameLen), BE32(l, at + 10 + t)});
    at += 24 + t;
  }
  if (!Inside(l, at, 2) || BE16(l, at) != 3) return damaged + "it does not end with tag 3";
  return "";
}

}  // namespace

std::string KsbRead(const std::string& bytes, KsbCode* code) {
  std::vector<Entry> all;
  std::string why = ReadResources(bytes, &all);
  if (!why.empty()) return why;
  const Entry* image = nullptr;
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
  if (!Inside(im, kKsbHeaderN, 2)) {
    return "the image (" + std::to_string(im.size()) + " bytes) is too short for its header";
  }
  const auto lo = static_cast<unsigned char>(im[kKsbHeaderN]);
  const auto hi = static_cast<unsigned char>(im[kKsbHeaderN + 1]);
  code->n = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  if (code->n < 0 || !Inside(im, KsbTypeOffset(code->n), 24)) {
    return "the image header's n (" + std::to_string(code->n) +
           ") places its fields outside the image (" + std::to_string(im.size()) + " bytes)";
  }
  code->type = im.substr(KsbTypeOffset(code->n), 4);
  code->version = BE32(im, KsbTypeOffset(code->n) + 4);
  for (const Entry& e : all) {
    if (e.type == "KIsb" && SameName(e.name, code->name)) return ReadSlots(e.data, &code->slots);
  }
  return "";
}

std::string KsbCheck(const KsbCode& code, const std::vector<std::string>& provided) {
  if (code.type != "KRSB") {
    return "code type '" + code.type + "' is not one ksbrun runs (it runs 'KRSB')";
  }
  for (const KsbSlot& s : code.slots) {
    const std::string who = "subroutine '" + s.name + "': its slot at " + Hex(s.address);
    if (!Inside(code.image, s.address, 4)) {
      return who + " lies outside the image (" + std::to_string(code.image.size()) + " bytes)";
    }
    if (code.image.compare(s.address, 4, "KRSB") != 0) {
      return who + " does not hold the glue's initial value \"KRSB\"";
    }
  }
  for (const KsbSlot& s : code.slots) {
    bool known = false;
    for (const std::string& p : provided) known = known || p == s.name;
    if (!known) return "subroutine '" + s.name + "' is not one ksbrun provides";
  }
  return "";
}
