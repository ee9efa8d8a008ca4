// Inputs of codepack for the tests: code images, linker maps with gKRSB markers, and the
// bytes codepack makes of them (the stamped image, the subroutine list).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/rsrcfixture.h"

namespace codefixture {

// (address, subroutine name) of each marker, in map order.
using Markers = std::vector<std::pair<uint32_t, std::string>>;

// A code image of size bytes whose header selector (offset 8) is n: filled with 0x90, or
// with bytes that vary with seed when seed is 0 or more.
inline std::string Image(int32_t size, int n, int seed = -1) {
  std::string s(static_cast<size_t>(size), '\x90');
  if (seed >= 0) {
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + seed * 13) & 0xff);
  }
  s[8] = static_cast<char>(n & 0xff);
  s[9] = static_cast<char>((n >> 8) & 0xff);
  // The memory end, which the link writes: 0, no zeroed data.
  const int64_t memEnd = 16 + 16 * int64_t{n};
  if (n >= 0 && memEnd + 4 <= size) s.replace(static_cast<size_t>(memEnd), 4, std::string(4, '\0'));
  return s;
}

// The image with the glue's initial value in each marker's 4-byte slot, as the compiled
// glue source leaves it: `long gKRSBname = 'BSRK';` stores the bytes "KRSB" on a
// little-endian machine. Markers whose slot lies outside the image are left out.
inline std::string WithSlots(std::string img, const Markers& markers) {
  for (const auto& [addr, name] : markers) {
    if (addr <= img.size() && img.size() - addr >= 4) img.replace(addr, 4, "KRSB");
  }
  return img;
}

// The image as codepack stamps it: type, version (big-endian), size (little-endian), 0.
inline std::string Stamped(std::string img, const std::string& type, int version) {
  size_t b = 16 * static_cast<size_t>(static_cast<uint8_t>(img[8]) | img[9] << 8);
  uint32_t size = static_cast<uint32_t>(img.size());
  img.replace(b + 8, 4, type);
  img.replace(b + 12, 4, rsrcfixture::BE32(static_cast<uint32_t>(version)));
  for (int i = 0; i < 4; ++i) {
    img[b + 24 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  }
  img.replace(b + 28, 4, std::string(4, '\0'));
  return img;
}

// A linker map whose symbol lines begin with the markers' addresses.
inline std::string Map(const Markers& markers) {
  std::string m = "Memory Map\r\n\r\nAddress        Symbol\r\n=======        ======\r\n";
  for (const auto& [addr, name] : markers) {
    char line[96];
    std::snprintf(line, sizeof line, "%08x       gKRSB%s\r\n", addr, name.c_str());
    m += line;
  }
  return m;
}

// A name as the subroutine list stores it: count byte and characters, padded to even.
inline std::string EvenName(const std::string& name) {
  std::string s = static_cast<char>(name.size()) + name;
  if (s.size() % 2) s.push_back('\0');
  return s;
}

// The KIsb subroutine list of resName with one record per marker.
inline std::string SubrList(const std::string& resName, const Markers& markers) {
  using rsrcfixture::BE32;
  std::string s = std::string("\0\1", 2) + "KRSB" + EvenName(resName) + std::string(2, '\0') +
                  BE32(static_cast<uint32_t>(markers.size()));
  for (const auto& [addr, name] : markers) {
    s += std::string("\0\2", 2) + "KRSB" + EvenName(name) + BE32(1) + BE32(addr) +
         std::string(10, '\0');
  }
  return s + std::string("\0\3", 2);
}

}  // namespace codefixture
