// ksbdump on arbitrary bytes: the bytes as a resource file in a scratch folder, examined
// in every mode and put out as text and JSON, and the same bytes as the data of each known
// resource type. Beyond not crashing and reading nothing outside the input: the raw reader
// finds a problem exactly when the resource manager refuses to open the file, a listed
// resource fails to load exactly when the raw reader refuses its entry, --check finds a
// problem exactly when the loader's rules refuse the file (one set of rules: a file
// without a code image is no loader's concern), the JSON is plain ASCII, and nothing is
// left open or allocated. A file the manager opens is also put out as a description
// (--source), which ksbpack must read and build back into a file of the same resources,
// and its first resource is extracted (--extract) to exactly its data.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/common/rsrcfixture.h"
#include "filemgr/filemgr.h"
#include "kdsource.h"
#include "ksbdump.h"
#include "ksbpack.h"
#include "memory/memory.h"
#include "resource/codecheck.h"
#include "scratch.h"
#include "support/report.h"

namespace {

// The input's file, in one folder for the whole run that is removed when the program ends.
const std::string& ScratchFile() {
  static const std::string file = fuzzscratch::ScratchDir("ksbdumpfuzz") + "/f.ksb";
  return file;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ksbdump_fuzz: %s\n", what);
    std::abort();
  }
}

void CheckReport(const KdReport& r) {
  Check(r.readErr == kNoErr, "the scratch file cannot be read");
  Check(r.raw.problems.empty() == (r.openErr == kNoErr), "raw reader and manager disagree");
  if (r.openErr != kNoErr) return;
  for (size_t t = 0; t < r.types.size(); ++t) {
    Check(t < r.raw.types.size() && r.types[t].resources.size() == r.raw.types[t].refs.size(),
          "listing and raw map differ");
    for (size_t i = 0; i < r.types[t].resources.size(); ++i) {
      Check((r.types[t].resources[i].loadErr != kNoErr) == r.raw.types[t].refs[i].entryBad,
            "load failure and entry check disagree");
    }
  }
}

void CheckLayout(const std::vector<KdRegion>& rows) {
  for (const KdRegion& g : rows) Check(g.size > 0 && g.offset >= 0, "empty or negative region");
}

void CheckAscii(const std::string& s) {
  for (char c : s) Check(c == '\n' || (c >= 32 && c <= 126), "JSON is not plain ASCII");
}

// The input as the data of each known type, from a block of its own exact size.
void DecodeAll(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  for (const char* type : {"PLAT", "KRSB", "KIsb", "STR ", "STR#"}) {
    KdDecoded d;
    KdDecode(type, size ? copy.get() : nullptr, static_cast<int32_t>(size), &d);
    Check(d.kind == type, "known type not decoded");
  }
}

// The description of the file builds a file of the same resources, and extracting the
// first resource writes its data exactly.
void SourceAndExtract(const KdFileArg& arg) {
  KdOptions keep;
  keep.keepData = true;
  KdReport r = KdExamine(arg, keep);
  if (r.openErr != kNoErr) return;
  std::vector<const KdResource*> all;
  for (const KdTypeListing& t : r.types) {
    for (const KdResource& res : t.resources) {
      if (res.loadErr != kNoErr) return;
      all.push_back(&res);
    }
  }
  const std::string folder = fuzzscratch::ScratchDir("ksbdumpfuzz");
  KpDesc d;
  KpError err;
  Check(KpParse(KdSourceText(r), folder, &d, &err), "ksbpack refuses the description");
  std::string why;
  const std::string built = folder + "/built.ksb";
  Check(KpWriteNew(d, built, &why) == kNoErr, "the description cannot be built");
  FILE* f = std::fopen(built.c_str(), "rb");
  Check(f != nullptr, "the built file is missing");
  std::string bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(f);
  std::vector<rsrcfixture::Rsrc> got = rsrcfixture::Read(bytes);
  Check(got.size() == all.size(), "the built file has other resources");
  if (all.empty()) return;
  // A shared entry's data is kept with its first reference only: find that one's.
  const KdResource& first = *all[0];
  const std::string out = folder + "/x.bin";
  std::string e;
  Check(KdExtract(arg, KdTypeCode(first.type), first.id, KdMakeFileArg(out), &e) == kKdExitDone,
        "the first resource cannot be extracted");
  f = std::fopen(out.c_str(), "rb");
  Check(f != nullptr, "nothing extracted");
  std::string x;
  for (int c; (c = std::fgetc(f)) != EOF;) x += static_cast<char>(c);
  std::fclose(f);
  Check(x == first.data, "the extracted bytes are not the data");
}

// Runs fn with the standard output going nowhere (the modes that print the file's bytes).
template <class Fn>
int ToNowhere(Fn fn) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Check(saved >= 0 && null >= 0 && dup2(null, 1) == 1, "standard output");
  close(null);
  const int status = fn();
  std::fflush(stdout);
  Check(dup2(saved, 1) == 1, "standard output back");
  close(saved);
  return status;
}

// --source of every file: it prints the description exactly when every resource's data
// can be read, and otherwise says why.
void SourceAsRun(const KdFileArg& arg) {
  KdOptions keep;
  keep.keepData = true;
  KdReport r = KdExamine(arg, keep);
  bool readable = r.readErr == kNoErr && r.openErr == kNoErr;
  for (const KdTypeListing& t : r.types) {
    for (const KdResource& res : t.resources) readable = readable && res.loadErr == kNoErr;
  }
  std::string e;
  const int status = ToNowhere([&] { return KdSource(arg, &e); });
  Check((status == kKdExitDone) == readable && e.empty() == readable,
        "--source's status disagrees with the file");
}

// --extract of every file, sound or not, as a user names it: a TYPE:ID read from the
// input's first line, into a new file, over a folder and into a device. Each either
// writes exactly the resource's data or fails with a reason and writes nothing.
void ExtractAsNamed(const KdFileArg& arg, const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), std::min<size_t>(size, 24));
  line = line.substr(0, line.find('\n'));
  OSType type = KdTypeCode("DATA");
  int32_t id = 1;
  const bool named = KdParseTypeId(line, &type, &id);
  Check(named || KdParseTypeId("DATA:1", &type, &id), "a plain TYPE:ID is refused");
  const std::string folder = fuzzscratch::ScratchDir("ksbdumpextract");
  const std::string out = folder + "/x.bin";
  std::filesystem::remove(out);
  std::string e;
  const int status = KdExtract(arg, type, id, KdMakeFileArg(out), &e);
  const bool written = std::filesystem::exists(out);
  Check(status == kKdExitDone ? written && e.empty() : !written && !e.empty(),
        "extract's status and its output disagree");
  if (status == kKdExitDone) {
    // The same resource into a device, and refused over a folder, and from a folder.
    std::string e2;
    Check(KdExtract(arg, type, id, KdMakeFileArg("/dev/null"), &e2) == kKdExitDone,
          "extract into a device failed");
    Check(
        ToNowhere([&] { return KdExtract(arg, type, id, KdMakeFileArg("-"), &e2); }) == kKdExitDone,
        "extract to the standard output failed");
    Check(KdExtract(arg, type, id, KdMakeFileArg(folder), &e2) != kKdExitDone && !e2.empty(),
          "extract over a folder");
  }
  Check(KdExtract(KdMakeFileArg(folder), type, id, KdMakeFileArg(out), &e) != kKdExitDone,
        "extract from a folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MsgSetEnabled(false);
    return KdInitManagers(1 << 20) == kNoErr;
  }();
  Check(ready, "managers");
  if (size > 100000) return 0;
  const std::string& file = ScratchFile();
  FILE* f = std::fopen(file.c_str(), "wb");
  Check(f && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "scratch write");

  int32_t before = AZMaxFreeBlock();
  int32_t open = FMOpenFileCount();
  KdFileArg arg = KdMakeFileArg(file);
  arg.display = "f.ksb";
  KdOptions listing, all;
  all.layout = all.check = true;
  KdReport a = KdExamine(arg, listing);
  KdReport b = KdExamine(arg, all);
  CheckReport(a);
  CheckReport(b);
  CheckLayout(b.layout);
  Check(b.failed == !b.problems.empty(), "check status");
  CcCode code;
  const std::string why =
      CcReadCode(CcFromBytes(std::string(reinterpret_cast<const char*>(data), size)), &code);
  Check(b.problems.empty() == (why.empty() || why == "no 'KRSB' resource"),
        "--check and the loader's rules disagree");
  KdTextReport(a, listing);
  KdTextReport(b, all);
  CheckAscii(KdJsonReport({a}, listing));
  CheckAscii(KdJsonReport({b}, all));
  DecodeAll(data, size);
  SourceAndExtract(arg);
  ExtractAsNamed(arg, data, size);
  SourceAsRun(arg);
  Check(FMOpenFileCount() == open, "a file left open");
  Check(AZMaxFreeBlock() >= before - 64, "memory kept");
  return 0;
}
