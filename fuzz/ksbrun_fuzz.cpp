// ksbrun's reader and checks on any bytes: whatever the file holds, they answer a reason
// or a code resource whose every slot lies inside its image and holds the marker.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ksbfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KsbCode code;
  std::string why = KsbRead(std::string(reinterpret_cast<const char*>(data), size), &code);
  if (!why.empty()) return 0;
  if (KsbCheck(code, {"PrintTxt", "PrintNum", "HostNum", "AddNums"}).empty()) {
    for (const KsbSlot& s : code.slots) {
      if (s.address > code.image.size() || code.image.size() - s.address < 4 ||
          code.image.compare(s.address, 4, "KRSB") != 0) {
        std::abort();
      }
    }
  }
  return 0;
}
