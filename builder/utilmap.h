// Reading of the linker's map file: the file itself, its markers and their addresses.
#pragma once

#include <cstdint>

#include "filemgr/filemgr.h"

// Reads <name>.map from the code directory whole into a new fixed block and leaves the
// file open: *text, *length and *file are set as far as the steps got. Answers 0 or an
// error code after its message.
int32_t ReadMapFile(char** text, int32_t* length, FileRef* file);

// The position right after the next "gKRSB" in [from, end), or nullptr.
const char* FindNextMarker(const char* from, const char* end);

// The address with which the map line holding pos begins (hexadecimal), or 0 after
// "Error reading globals in map file" when the line's eighth character is no letter or
// digit. start and end bound the map text.
uint32_t ReadMapAddress(const char* pos, const char* start, const char* end);

// Map utilities of a larger host that nothing in this program calls; each ends the
// program with "Called a stub".
[[noreturn]] void CPMapUtilStubA();
[[noreturn]] void CPMapUtilStubB();
