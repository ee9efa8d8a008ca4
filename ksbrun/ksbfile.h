// ksbrun's reader: the code image and its subroutine slots out of a .ksb, and every check
// the loader makes before it runs anything. Plain C++ with no host calls, so that it
// builds for the 32-bit loader and for the tests alike; every offset and count read from
// the file is checked against the bytes it lies in. The offsets and sizes are the
// library's (resource/rsrclayout.h, resource/codelayout.h, header only); the reading is
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record of the subroutine list: a name and the image offset of its 32-bit slot.
struct KsbSlot {
  std::string name;
  uint32_t address = 0;
};

// The code resource ksbrun loads: the first 'KRSB' of the file, the fields of its image
// header, and the slots of the 'KIsb' of the same name (none when there is no such list).
struct KsbCode {
  std::string name;
  std::string image;
  int32_t n = 0;         // the 16-bit value at offset 8
  std::string type;      // the four characters at 8 + 16n
  uint32_t version = 0;  // big-endian at 12 + 16n
  std::vector<KsbSlot> slots;
};

// Reads the resource file bytes into *code. Answers "" or the reason for refusing the file
// (not a resource file, no 'KRSB', a damaged 'KIsb', an image too short for its header).
std::string KsbRead(const std::string& bytes, KsbCode* code);

// The checks before a run, in this order: the code type is 'KRSB'; every slot lies inside
// the image and holds the glue's initial value "KRSB"; every subroutine is in provided.
// Answers "" or the reason for refusing.
std::string KsbCheck(const KsbCode& code, const std::vector<std::string>& provided);
