// The rules a code resource file must meet before a loader runs it, in one place for the
// loader (ksbrun) and the checker (ksbdump --check). Header and source need nothing but
// the layout headers and the standard library, so that the 32-bit loader, built without
// the library, compiles them too.
//
// The file rules are the resource manager's refusals (header, version, map structure,
// repeated types and ids, names sharing bytes, data entries outside the data area),
// regions of the file sharing bytes (a data entry with its pad), and the rules on every
// resource of a known type: each code image's header, code type and memory, each
// subroutine list's records and slots against the first image of its name, each string.
// The code rules are those of the image that runs and its slots: the header fields inside
// the image, the memory the code resource needs within what a loader gives, and every
// slot inside the image, outside its header and entry point, holding the glue's initial
// value, and given by one record alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The most memory a loader gives a code resource: its image and its zeroed data together.
inline constexpr uint64_t kCcMemoryLimit = uint64_t{256} << 20;

// The bytes of the file: its size and a read of [off, off + len), which answers false when
// the bytes cannot be read. Only what the rules use is read: the header, the map, and the
// data of the image, its subroutine list and its platform block.
struct CcSource {
  uint64_t size = 0;
  std::function<bool(uint64_t off, uint64_t len, std::string* out)> read;
};

// The same bytes in memory.
CcSource CcFromBytes(const std::string& bytes);

// One record of the subroutine list: a name and the image offset of its 32-bit slot.
struct CcSlot {
  std::string name;
  uint32_t address = 0;
};

// The code resource a loader runs: the first 'KRSB' of the file, its header fields and the
// slots of the 'KIsb' of the same name (none without such a list).
struct CcCode {
  std::string name;
  std::string image;
  int32_t n = 0;         // the 16-bit value at offset 8
  std::string type;      // the four characters at 8 + 16n
  uint32_t version = 0;  // big-endian at 12 + 16n
  uint32_t memEnd = 0;   // little-endian at 16 + 16n
  std::vector<CcSlot> slots;
};

// The zeroed bytes a loader gives behind the image: memory end - image size, or none.
uint64_t CcZeroedSize(uint32_t memEnd, uint64_t imageSize);

// The memory rule alone: "" or why an image of imageSize bytes with the memory end memEnd
// needs more than a loader gives.
std::string CcMemoryProblem(uint64_t imageSize, uint32_t memEnd);

// Whether a code image may have this code type: 'KRSB', 'CIN ' or 'DRVR'.
bool CcKnownCodeType(std::string_view type);

// Reads the file by the file rules and then its code resource by the code rules. Answers
// "" and *code, or the first rule broken.
std::string CcReadCode(const CcSource& src, CcCode* code);

// The code rules ksbdump words in its own way already are told apart from the others.
enum class CcRule {
  kHeader,       // n or the header fields outside the image, a size field that differs
  kMemory,       // image and zeroed data beyond kCcMemoryLimit
  kSlotOutside,  // a slot not wholly inside the image
  kSlotMark,     // a slot not holding "KRSB"
  kSlotHeader,   // a slot on the entry point's bytes or inside the image header
  kSlotShared,   // two records whose slots share bytes
  kSlotName,     // a record without a name, or two with one name
};

struct CcFinding {
  CcRule rule;
  std::string text;
};

// The code rules on an image and its subroutine list, every finding in order: the header,
// the memory, then the slots record by record. Where the header fields cannot be found the
// slots are not checked, unless slotsAlways: then every rule of the slots that needs no
// header is (inside the image, the mark, the names, shared bytes).
std::vector<CcFinding> CcCheckCode(std::string_view image, const std::vector<CcSlot>& slots,
                                   bool slotsAlways = false);

// A name or text of the file as it is printed: printable ASCII as it is, the backslash and
// control and other bytes in the escaped form ksbdump shows (\n, \t, \5C -> \\, \1B).
std::string CcEscape(const std::string& bytes);
