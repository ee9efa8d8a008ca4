// The rules of a code resource file that ksbrun and ksbdump --check share, and ksbrun's
// map reader, on any bytes: whatever the file holds, the rules answer a reason or a code
// resource that a loader can run safely: every slot inside the image, off its header and
// entry point, holding the marker and given once, and the memory within the limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ksbfile.h"
#include "resource/codelayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  KsbParseMap(bytes);
  KsbCode code;
  if (!KsbRead(bytes, &code).empty()) return 0;
  if (CcZeroedSize(code.memEnd, code.image.size()) + code.image.size() > kCcMemoryLimit) {
    std::abort();
  }
  const uint64_t headerEnd = ImageGroupBase(code.n) + kImageGroupEnd;
  std::vector<uint32_t> addresses;
  for (const KsbSlot& s : code.slots) {
    if (s.address < headerEnd || s.address > code.image.size() ||
        code.image.size() - s.address < 4 || code.image.compare(s.address, 4, "KRSB") != 0) {
      std::abort();
    }
    addresses.push_back(s.address);
  }
  std::sort(addresses.begin(), addresses.end());
  for (size_t i = 1; i < addresses.size(); ++i) {
    if (addresses[i] - addresses[i - 1] < 4) std::abort();
  }
  KsbCheck(code, {"PrintTxt", "PrintNum", "HostNum", "AddNums"});
  return 0;
}
