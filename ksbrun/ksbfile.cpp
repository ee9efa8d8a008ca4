// ksbrun's reader: the shared rules, then the loader's own checks, and the map reader.
#include "ksbfile.h"

#include <algorithm>
#include <cstdio>

std::string KsbRead(const std::string& bytes, KsbCode* code) {
  return CcReadCode(CcFromBytes(bytes), code);
}

std::string KsbCheck(const KsbCode& code, const std::vector<std::string>& provided) {
  if (code.type != "KRSB") {
    return "code type '" + CcEscape(code.type) + "' is not one ksbrun runs (it runs 'KRSB')";
  }
  for (const KsbSlot& s : code.slots) {
    // Stops at the first slot without a provider, so the reason names just that one.
    if (std::find(provided.begin(), provided.end(), s.name) != provided.end()) continue;
    const std::string name = CcEscape(s.name);
    return "subroutine '" + name +
           "' is not one ksbrun provides (give it with --services LIB.so or --stub " + name +
           "=VALUE)";
  }
  return "";
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counting '\r' as blank keeps it out of the name when a map has CRLF line ends.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool KsbParseMapLine(std::string_view line, KsbSymbol* out) {
  // Eight digits and one more character, so that line[8] below can be read.
  if (line.size() < 9) return false;
  uint32_t address = 0;
  for (size_t i = 0; i < 8; ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0) return false;
    // Eight digits of 4 bits fill the 32 bits exactly, so nothing is shifted out.
    address = address << 4 | static_cast<uint32_t>(d);
  }
  // The Watcom map marks some addresses with '+' or '*' behind them.
  size_t p = 8;
  if (line[p] == '+' || line[p] == '*') {
    ++p;
  } else if (!Blank(line[p])) {
    return false;
  }
  std::string_view words[2];
  size_t count = 0;
  while (p < line.size() && count < 2) {
    while (p < line.size() && Blank(line[p])) ++p;
    const size_t w = p;
    while (p < line.size() && !Blank(line[p])) ++p;
    if (p > w) words[count++] = line.substr(w, p - w);
  }
  if (count == 0) return false;
  // nm writes a one-letter kind before the name.
  const std::string_view name = count == 2 && words[0].size() == 1 ? words[1] : words[0];
  out->address = address;
  out->name.assign(name.data(), name.size());
  return true;
}

bool KsbMapKeeper::Add(std::string_view line) {
  KsbSymbol s;
  // A line without a symbol, or one at or past memSize_, is skipped and is no failure.
  if (!KsbParseMapLine(line, &s) || s.address >= memSize_) return true;
  std::string& name = kept_[s.address];
  // A parsed name is never empty, so an empty entry is a new address. A replaced name gives back
  // only its length: "abc" costs 64 + 3 = 67, and "de" at the same address then makes it 66.
  cost_ = name.empty() ? cost_ + kKsbSymbolCost : cost_ - name.size();
  cost_ += s.name.size();
  name = std::move(s.name);
  return cost_ <= kKsbMapKeep;
}

std::vector<KsbSymbol> KsbMapKeeper::Take() {
  std::vector<KsbSymbol> out;
  out.reserve(kept_.size());
  // The map iterates by ascending address, the order the binary search in KsbNearest needs.
  for (auto& [address, name] : kept_) out.push_back({address, std::move(name)});
  kept_.clear();
  cost_ = 0;
  return out;
}

std::vector<KsbSymbol> KsbParseMap(const std::string& text) {
  // This limit lets every 32-bit address through, and the answer of Add is not used below, so
  // kKsbMapKeep does not stop the parse.
  KsbMapKeeper keeper(UINT64_MAX);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    keeper.Add(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  return keeper.Take();
}

std::string KsbNearest(const std::vector<KsbSymbol>& symbols, uint32_t offset) {
  // Finds the first symbol above offset; the one before it is the nearest at or below. With
  // symbols at 0x10 and 0x40, offset 0x2a finds 0x40, steps back to 0x10 and gives "+0x1a".
  auto it = std::upper_bound(symbols.begin(), symbols.end(), offset,
                             [](uint32_t v, const KsbSymbol& s) { return v < s.address; });
  if (it == symbols.begin()) return "";
  --it;
  const std::string name = CcEscape(it->name);
  if (it->address == offset) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%x", static_cast<unsigned>(offset - it->address));
  return name + buf;
}
