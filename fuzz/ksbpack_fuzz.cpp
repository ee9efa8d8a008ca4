// The description reader on arbitrary text: it accepts or refuses with a place inside the
// text and a message, never crashes, and what it accepts keeps to the format's rules (a
// four-byte type, an id once per type, names of 1 to 255 bytes, no changed bit, orders
// that list each resource once). Data files are looked for in a folder that has none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ksbpack.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ksbpack_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  KpDesc d;
  KpError err;
  if (!KpParse(text, "/nonexistent-ksbpack-fuzz", &d, &err)) {
    int64_t lines = 1;
    for (char c : text) lines += c == '\n';
    Check(err.pos.line >= 1 && err.pos.line <= lines + 1 && err.pos.column >= 1, "place");
    Check(!err.message.empty(), "message");
    return 0;
  }
  std::set<std::pair<uint32_t, int32_t>> ids;
  size_t named = 0;
  for (const KpResource& r : d.resources) {
    Check(ids.insert({r.type, r.id}).second, "an id twice");
    Check(!r.named || (!r.name.empty() && r.name.size() <= 255), "name size");
    Check((r.attrs & 0x02) == 0, "changed bit");
    named += r.named;
  }
  Check(d.dataOrder.empty() || d.dataOrder.size() == d.resources.size(), "data order");
  Check(d.nameOrder.empty() || d.nameOrder.size() == named, "name order");
  Check(d.mapAttr & 0x20, "map attributes");
  Check(d.version == 2 || d.version == 3, "version");
  return 0;
}
