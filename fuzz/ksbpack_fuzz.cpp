// The description reader on arbitrary text: it accepts or refuses with a place inside the
// text and a message, never crashes, and what it accepts keeps to the format's rules (a
// four-byte type, an id once per type, names of 1 to 255 bytes, no changed bit, orders
// that list each resource once). Data files are looked for in a folder that has none.
// What it accepts is written (-o) and must come back as exactly its resources; written
// again into that file (--into) it changes nothing, unless a protected resource refuses
// the whole run; and every resource but the protected ones can be removed (--remove).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../tests/common/rsrcfixture.h"
#include "ksbdump.h"
#include "ksbpack.h"
#include "scratch.h"
#include "support/report.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ksbpack_fuzz: %s\n", what);
    std::abort();
  }
}

std::string Bytes(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr, "the written file is missing");
  for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(f);
  return bytes;
}

// The resources of the file by type and id.
std::map<std::pair<std::string, int32_t>, rsrcfixture::Rsrc> ByKey(const std::string& path) {
  std::map<std::pair<std::string, int32_t>, rsrcfixture::Rsrc> m;
  for (const rsrcfixture::Rsrc& r : rsrcfixture::Read(Bytes(path))) m[{r.type, r.id}] = r;
  return m;
}

void WriteAndUpdate(const KpDesc& d) {
  static bool ready = [] {
    MsgSetEnabled(false);
    return KdInitManagers(1 << 22) == kNoErr;
  }();
  Check(ready, "managers");
  const std::string out = fuzzscratch::ScratchDir("ksbpackfuzz") + "/out.ksb";
  std::string why;
  Check(KpWriteNew(d, out, &why) == kNoErr, "an accepted description cannot be written");
  auto got = ByKey(out);
  Check(got.size() == d.resources.size(), "resources lost or added");
  bool anyProtected = false;
  std::vector<KpTypeId> removes;
  for (const KpResource& r : d.resources) {
    auto it = got.find({KdTypeText(r.type), r.id});
    Check(it != got.end(), "a resource is missing");
    const rsrcfixture::Rsrc& g = it->second;
    Check(g.data == r.data && g.named == r.named && (!r.named || g.name == r.name) &&
              g.attrs == r.attrs,
          "a resource differs from its description");
    anyProtected = anyProtected || (r.attrs & 0x08);
    if (!(r.attrs & 0x08)) removes.push_back({r.type, r.id});
  }
  const std::string written = Bytes(out);
  why.clear();
  int32_t e = KpInto(out, &d, {}, &why);
  Check((e == kNoErr) == !anyProtected, "--into of the same resources");
  if (e != kNoErr) Check(Bytes(out) == written, "a refused --into changed the file");
  if (e == kNoErr) Check(ByKey(out) == got, "--into of the same resources changed them");
  if (removes.empty()) return;
  why.clear();
  Check(KpInto(out, nullptr, removes, &why) == kNoErr, "--remove");
  Check(ByKey(out).size() == d.resources.size() - removes.size(), "--remove left others");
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
  int64_t total = 0;
  for (const KpResource& r : d.resources) total += static_cast<int64_t>(r.data.size());
  if (total < (1 << 20) && d.resources.size() < 2000) WriteAndUpdate(d);
  return 0;
}
