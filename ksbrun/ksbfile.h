// ksbrun's reading of a .ksb and of a link map. The rules a file must meet are the ones
// ksbdump --check applies (resource/codecheck.h); here are what only the loader adds: the
// code type it runs, the subroutines it can bind, and the nearest map symbol of an offset.
// Plain C++ with no host calls, so that it builds for the 32-bit loader and the tests.
#pragma once

#include <cstdint>
#include <string>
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

// The symbols of a map, sorted by address: every line that begins with 8 hexadecimal
// digits, as the Watcom linker's map ("000000e8+      _gKRSBAddNums") and `nm -n`
// ("00000104 D gKRSBAddNums") write them. Other lines are skipped.
std::vector<KsbSymbol> KsbParseMap(const std::string& text);

// "name+0x1a" for the symbol at or below offset nearest to it, "name" when the offset is
// the symbol's own, or "" when no symbol lies at or below it.
std::string KsbNearest(const std::vector<KsbSymbol>& symbols, uint32_t offset);
