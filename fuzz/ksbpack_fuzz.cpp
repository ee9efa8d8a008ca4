// The description reader on arbitrary text: it accepts or refuses with a place inside the
// text and a message, never crashes, and what it accepts keeps to the format's rules (a
// four-byte type, an id once per type, names of 1 to 255 bytes, no changed bit, orders
// that list each resource once). Data files are looked for in a folder of a few: bytes,
// an empty file, a folder and a file too large for the format (sparse).
// What it accepts is written (-o) and must come back as exactly its resources, and
// written while giving up its data it is the same file; written again into that file
// (--into) it changes nothing, unless a protected resource refuses the whole run; every
// resource but the protected ones can be removed (--remove), once, and put back (--into)
// as they were. --into a file that is not a resource file, or none, is refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

void Put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
            std::fclose(f) == 0,
        "a scratch file cannot be written");
}

// The folder the descriptions' data files are looked for in, made once.
const std::string& DataDir() {
  static const std::string dir = [] {
    std::string d = fuzzscratch::ScratchDir("ksbpackfuzz") + "/data";
    std::filesystem::create_directories(d + "/folder");
    Put(d + "/bytes.bin", std::string("\x00\x01text\xFF\r\n", 9));
    Put(d + "/empty.bin", "");
    // One byte more than a file of the format can hold; it has no blocks.
    Put(d + "/huge.bin", "");
    std::filesystem::resize_file(d + "/huge.bin", (uint64_t{1} << 31));
    return d;
  }();
  return dir;
}

// The data the resource must have in the file: a data file still to be read is read here,
// by other means than the writer's.
std::string DataOf(const KpResource& r) { return r.dataFile.empty() ? r.data : Bytes(r.dataFile); }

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
  const std::string dir = fuzzscratch::ScratchDir("ksbpackfuzz");
  const std::string out = dir + "/out.ksb";
  // A data file among the outputs would make one input's result depend on the one before;
  // ksbpack itself refuses a data file that is its output.
  for (const auto& f : d.dataFiles) {
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::path(f.first).parent_path(), dir, ec)) return;
  }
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
    Check(g.data == DataOf(r) && g.named == r.named && (!r.named || g.name == r.name) &&
              g.attrs == r.attrs,
          "a resource differs from its description");
    anyProtected = anyProtected || (r.attrs & 0x08);
    if (!(r.attrs & 0x08)) removes.push_back({r.type, r.id});
  }
  const std::string written = Bytes(out);
  // Given up once the manager holds it, the data is gone from the description (all of it
  // kept for a data order) and the file is the same.
  KpDesc copy = d;
  why.clear();
  Check(KpWriteNewGivingUpData(&copy, dir + "/given-up.ksb", &why) == kNoErr,
        "an accepted description cannot be written giving up its data");
  Check(Bytes(dir + "/given-up.ksb") == written, "giving up the data changed the file");
  for (size_t i = 0; i < d.resources.size(); ++i) {
    Check(copy.resources[i].data == (d.dataOrder.empty() ? "" : d.resources[i].data),
          "the data given up");
  }
  // Neither a file of another format nor a missing one takes the resources.
  const std::string other = dir + "/other.txt", missing = dir + "/missing.ksb";
  const std::string otherBytes = "not a resource file\n";
  Put(other, otherBytes);
  why.clear();
  Check(KpInto(other, &d, {}, &why) != kNoErr && !why.empty() && Bytes(other) == otherBytes,
        "--into a file that is not a resource file");
  why.clear();
  Check(
      KpInto(missing, &d, {}, &why) != kNoErr && !why.empty() && !std::filesystem::exists(missing),
      "--into a missing file");
  why.clear();
  int32_t e = KpInto(out, &d, {}, &why);
  Check((e == kNoErr) == !anyProtected, "--into of the same resources");
  if (e != kNoErr) Check(Bytes(out) == written, "a refused --into changed the file");
  if (e == kNoErr) Check(ByKey(out) == got, "--into of the same resources changed them");
  if (removes.empty()) return;
  why.clear();
  Check(KpInto(out, nullptr, removes, &why) == kNoErr, "--remove");
  Check(ByKey(out).size() == d.resources.size() - removes.size(), "--remove left others");
  // What is removed cannot be removed again, and the refusal changes nothing.
  const std::string removed = Bytes(out);
  why.clear();
  Check(KpInto(out, nullptr, {removes.back()}, &why) != kNoErr && !why.empty(),
        "--remove of a resource that is not there");
  Check(Bytes(out) == removed, "a refused --remove changed the file");
  // Put back, they are as they were; a protected resource still there refuses it.
  why.clear();
  e = KpInto(out, &d, {}, &why);
  Check((e == kNoErr) == !anyProtected, "--into after --remove");
  Check(e == kNoErr ? ByKey(out) == got : Bytes(out) == removed, "--into after --remove");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  KpDesc d;
  KpError err;
  if (!KpParse(text, DataDir(), &d, &err)) {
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
  for (const KpResource& r : d.resources) total += KpDataSize(r);
  if (total < (1 << 20) && d.resources.size() < 2000) WriteAndUpdate(d);
  return 0;
}
