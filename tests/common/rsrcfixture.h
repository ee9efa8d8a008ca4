// A small, independent writer and reader of resource files for the tests: files are laid
// out as the resource manager writes all-new files (types in order of first appearance,
// references in order, data entries and names in map order).
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rsrcfixture {

struct Rsrc {
  std::string type;  // four characters
  int32_t id = 0;
  bool named = false;
  std::string name;
  int32_t attrs = 0;
  std::string data;
  bool operator==(const Rsrc&) const = default;
};

// Test output: type, id, name, attributes and size (the data itself is rarely readable).
inline void PrintTo(const Rsrc& r, std::ostream* os) {
  *os << "'" << r.type << "' " << r.id << (r.named ? " \"" + r.name + "\"" : " (no name)")
      << " attrs " << r.attrs << ", " << r.data.size() << " bytes";
}

inline void PutBE32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}
inline uint32_t GetBE32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) throw std::runtime_error("resource file too short");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

inline std::string BE32(uint32_t v) {
  std::string s;
  PutBE32(s, v);
  return s;
}

// A resource for a fixture; name null for none.
inline Rsrc R(const std::string& type, int32_t id, const std::string& data,
              const char* name = nullptr, int32_t attrs = 0) {
  Rsrc r;
  r.type = type;
  r.id = id;
  r.data = data;
  r.attrs = attrs;
  if (name) {
    r.named = true;
    r.name = name;
  }
  return r;
}

// The whole file for rsrcs, with the given file type and creator. Data entries are packed
// from data-area offset 0 in entryOrder (indexes into rsrcs; empty for map order), and the
// header holds version and lineEnd after "RSRC".
inline std::string Write(const std::vector<Rsrc>& rsrcs, const std::string& fileType = "KRSB",
                         const std::string& creator = "KRNX", std::vector<size_t> entryOrder = {},
                         uint16_t version = 3, const std::string& lineEnd = "\r\n") {
  std::vector<std::string> types;
  for (const Rsrc& r : rsrcs) {
    bool seen = false;
    for (const auto& t : types) seen = seen || t == r.type;
    if (!seen) types.push_back(r.type);
  }
  if (entryOrder.empty()) {
    for (const auto& t : types) {
      for (size_t i = 0; i < rsrcs.size(); ++i) {
        if (rsrcs[i].type == t) entryOrder.push_back(i);
      }
    }
  }
  std::vector<uint32_t> dataOffset(rsrcs.size());
  std::string data;
  for (size_t i : entryOrder) {
    dataOffset[i] = static_cast<uint32_t>(data.size());
    PutBE32(data, static_cast<uint32_t>(rsrcs[i].data.size()));
    data += rsrcs[i].data;
    data.append((4 - rsrcs[i].data.size() % 4) % 4, '\0');
  }
  std::string refs, names, typeList;
  bool anyName = false;
  PutBE32(typeList, static_cast<uint32_t>(types.size()) - 1);
  uint32_t refOffset = 4 + 12 * static_cast<uint32_t>(types.size());
  for (const auto& t : types) {
    int count = 0;
    for (size_t i = 0; i < rsrcs.size(); ++i) {
      const Rsrc& r = rsrcs[i];
      if (r.type != t) continue;
      ++count;
      PutBE32(refs, static_cast<uint32_t>(r.id));
      if (r.named) {
        anyName = true;
        PutBE32(refs, static_cast<uint32_t>(names.size()));
        names.push_back(static_cast<char>(r.name.size()));
        names += r.name;
      } else {
        PutBE32(refs, 0xFFFFFFFFu);
      }
      PutBE32(refs, static_cast<uint32_t>(r.attrs));
      PutBE32(refs, dataOffset[i]);
      PutBE32(refs, 0);
    }
    typeList += t;
    PutBE32(typeList, static_cast<uint32_t>(count) - 1);
    PutBE32(typeList, refOffset);
    refOffset += 20 * static_cast<uint32_t>(count);
  }
  std::string header = "RSRC" + lineEnd;
  header += std::string(1, static_cast<char>(version >> 8)) + static_cast<char>(version);
  header += fileType + creator;
  uint32_t mapSize =
      rsrcs.empty() ? 0 : 52 + static_cast<uint32_t>(typeList.size() + refs.size() + names.size());
  PutBE32(header, 32 + static_cast<uint32_t>(data.size()));
  PutBE32(header, mapSize);
  PutBE32(header, 32);
  PutBE32(header, static_cast<uint32_t>(data.size()));
  if (rsrcs.empty()) return header;
  std::string map = header + std::string(8, '\0');
  PutBE32(map, 0x20);
  PutBE32(map, 52);
  PutBE32(map, anyName ? 52 + static_cast<uint32_t>(typeList.size() + refs.size()) : 0);
  map += typeList + refs + names;
  return header + data + map;
}

// Every resource of a file, in type-list and reference-list order.
inline std::vector<Rsrc> Read(const std::string& file) {
  std::vector<Rsrc> out;
  if (file.size() < 32 || file.compare(0, 4, "RSRC") != 0) throw std::runtime_error("no header");
  uint32_t mapOffset = GetBE32(file, 16), mapSize = GetBE32(file, 20);
  uint32_t dataOffset = GetBE32(file, 24);
  if (mapSize == 0) return out;
  if (mapOffset + mapSize != file.size()) throw std::runtime_error("map does not end the file");
  uint32_t typeList = mapOffset + GetBE32(file, mapOffset + 44);
  uint32_t nameListOffset = GetBE32(file, mapOffset + 48);
  uint32_t nameList = mapOffset + nameListOffset;
  uint32_t types = GetBE32(file, typeList) + 1;
  for (uint32_t t = 0; t < types; ++t) {
    size_t e = typeList + 4 + 12 * t;
    std::string type = file.substr(e, 4);
    uint32_t count = GetBE32(file, e + 4) + 1;
    uint32_t refs = typeList + GetBE32(file, e + 8);
    for (uint32_t i = 0; i < count; ++i) {
      size_t r = refs + 20 * i;
      Rsrc rs;
      rs.type = type;
      rs.id = static_cast<int32_t>(GetBE32(file, r));
      uint32_t nameOffset = GetBE32(file, r + 4);
      if (nameOffset != 0xFFFFFFFFu) {
        if (nameListOffset == 0) throw std::runtime_error("name without a name list");
        size_t at = nameList + nameOffset;
        rs.named = true;
        rs.name = file.substr(at + 1, static_cast<uint8_t>(file.at(at)));
      }
      rs.attrs = static_cast<int32_t>(GetBE32(file, r + 8));
      size_t d = dataOffset + GetBE32(file, r + 12);
      rs.data = file.substr(d + 4, GetBE32(file, d));
      out.push_back(rs);
    }
  }
  return out;
}

}  // namespace rsrcfixture
