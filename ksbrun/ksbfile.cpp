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

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<KsbSymbol> KsbParseMap(const std::string& text) {
  std::vector<KsbSymbol> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 9) continue;
    uint32_t address = 0;
    bool hex = true;
    for (size_t i = 0; i < 8 && hex; ++i) {
      const int d = HexDigit(line[i]);
      hex = d >= 0;
      address = address << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    // The Watcom map marks some addresses with '+' or '*' behind them.
    size_t p = 8;
    if (!hex || !(Blank(line[p]) || line[p] == '+' || line[p] == '*')) continue;
    if (line[p] == '+' || line[p] == '*') ++p;
    std::vector<std::string> words;
    while (p < line.size()) {
      while (p < line.size() && Blank(line[p])) ++p;
      const size_t w = p;
      while (p < line.size() && !Blank(line[p])) ++p;
      if (p > w) words.push_back(line.substr(w, p - w));
    }
    // nm writes a one-letter kind before the name.
    if (words.size() >= 2 && words[0].size() == 1) words.erase(words.begin());
    if (!words.empty()) out.push_back({address, words[0]});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const KsbSymbol& a, const KsbSymbol& b) { return a.address < b.address; });
  return out;
}

std::string KsbNearest(const std::vector<KsbSymbol>& symbols, uint32_t offset) {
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
