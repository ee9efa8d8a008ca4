// ksbrun's reading of a .ksb and of a link map. The rules a file must meet are the ones
// ksbdump --check applies (resource/codecheck.h); here are what only the loader adds: the
// code type it runs, the subroutines it can bind, and the nearest map symbol of an offset.
// Plain C++ with no host calls, so that it builds for the 32-bit loader and the tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "resource/codecheck.h"

using KsbCode = CcCode;
using KsbSlot = CcSlot;

// Reads the resource file bytes into *code. Answers "" or the reason for refusing the file.
std::string KsbRead(const std::string& bytes, KsbCode* code);

// The checks before a run: the code type is 'KRSB', and every subroutine is in provided.
// Answers "" or the reason for refusing.
std::string KsbCheck(const KsbCode& code, const std::vector<std::string>& provided);

// A symbol of a link map: its image offset and name.
struct KsbSymbol {
  uint32_t address = 0;
  std::string name;
};

// The symbol of one line of a map: a line that begins with 8 hexadecimal digits, as the
// Watcom linker's map ("000000e8+      _gKRSBAddNums") and `nm -n` ("00000104 D
// gKRSBAddNums") write them. Answers false for other lines.
bool KsbParseMapLine(std::string_view line, KsbSymbol* out);

// The most a map's kept symbols may take, counted as their names plus kKsbSymbolCost each.
inline constexpr uint64_t kKsbMapKeep = uint64_t{16} << 20;
inline constexpr uint64_t kKsbSymbolCost = 64;

// The symbols of a map given a line at a time, keeping only what a fault report can name:
// a symbol inside the code resource's memory, one for each address (the last, which is the
// one the nearest symbol would be), so that what is held stays bounded whatever the map.
class KsbMapKeeper {
 public:
  explicit KsbMapKeeper(uint64_t memSize) : memSize_(memSize) {}
  // Answers false once the kept symbols take more than kKsbMapKeep.
  bool Add(std::string_view line);
  // The kept symbols, sorted by address.
  std::vector<KsbSymbol> Take();

 private:
  uint64_t memSize_;
  uint64_t cost_ = 0;
  std::map<uint32_t, std::string> kept_;
};

// The symbols of a whole map text, sorted by address.
std::vector<KsbSymbol> KsbParseMap(const std::string& text);

// "name+0x1a" for the symbol at or below offset nearest to it, "name" when the offset is
// the symbol's own, or "" when no symbol lies at or below it.
std::string KsbNearest(const std::vector<KsbSymbol>& symbols, uint32_t offset);
