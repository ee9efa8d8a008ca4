// The whole codepack build on an arbitrary map text and code image, in a scratch folder:
// command line, map scan, header stamp, subroutine list and output file, into a new .ksb
// or into a vi. Every run must end with status 0 or 2; with 2 it has said what failed and
// a vi is unchanged; with 0 the output holds exactly the stamped image, the platform block
// and a subroutine list of every marker. Nothing may stay open or beside the files.
//
// Input: byte 0 chooses the options (bit 0: into a vi; bits 1-2: the type; bit 3: the
// name; bits 4-7: the version digit, modulo 10, and 10 to 15 copy a -r file as well,
// whose resources must all arrive, through memory bailouts), bytes 1-2 the length of the map text
// (big-endian, cut to what follows), then the map text, then the code image.
//
// Each input is built a second time with one fault that its last two bytes choose: a host
// call of the build (the kind from the last byte, the call from the one before) failing
// with EIO, or the Nth allocation of the memory manager. That run is held to the same
// rules, so the output step's reports of a failed call are reached too.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "../tests/common/rsrcfixture.h"
#include "codepack.h"
#include "filemgr/filemgr.h"
#include "memory/memtest.h"
#include "platform/hostio.h"
#include "resource/resource_internal.h"
#include "scratch.h"

namespace {

using rsrcfixture::Rsrc;

// One folder for the whole run, removed when the program ends: "run" holds the files of
// a build, "out.txt" beside it what the build printed.
const std::string& ScratchDir() { return fuzzscratch::ScratchDir("cpfuzz"); }

void Check(bool ok, const char* what, const std::string& out = "") {
  if (!ok) {
    std::fprintf(stderr, "codepack_fuzz: %s\n%s", what, out.c_str());
    std::abort();
  }
}

void Put(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f && std::fwrite(p, 1, n, f) == n && std::fclose(f) == 0, "cannot write an input");
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Rsrc R(const char* type, int32_t id, const std::string& data, const char* name) {
  Rsrc r;
  r.type = type;
  r.id = id;
  r.data = data;
  r.named = name != nullptr;
  r.name = name ? name : "";
  return r;
}

// The vi every vi run starts from: old code resources of both names and others.
const std::vector<Rsrc>& ViRsrcs() {
  static const std::vector<Rsrc> rs = {
      R("KRSB", 128, "old code", "demo"),
      R("PLAT", 129, "i386", "demo"),
      R("KIsb", 130, std::string("\0\1KRSB\4demo\0\0\0\0\0\0\0\0\3", 19), "demo"),
      R("KRSB", 7, "other code", nullptr),
      R("STR#", 1, "strings", "demo"),
      R("KRSB", 5, "abc code", "abc")};
  return rs;
}

// Runs codepack with args, its standard output going to outFile. Answers the status.
// The -r file: a few small resources of types codepack does not make, and twelve of 9 KB,
// more than the default zone holds at once, so that the copy goes through memory bailouts.
const std::vector<Rsrc>& ExtraRsrcs() {
  static const std::vector<Rsrc> rs = [] {
    std::vector<Rsrc> v = {R("DATA", 1, "", nullptr), R("DATA", 2, "two", "two"),
                           R("ICON", 300, std::string(700, 'i'), "icon"),
                           R("STR ", 5, "\x02hi", nullptr)};
    for (int i = 0; i < 12; ++i)
      v.push_back(R("BLOB", 200 + i, std::string(9000, 'a' + i), nullptr));
    return v;
  }();
  return rs;
}

int RunCodepack(std::vector<std::string> args, const std::string& outFile) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  int saved = dup(1);
  int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(saved >= 0 && fd >= 0 && dup2(fd, 1) == 1, "cannot redirect the output");
  close(fd);
  int status = CPMain(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return status;
}

bool IsAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t BE32At(const std::string& s, size_t at) { return rsrcfixture::GetBE32(s, at); }

// Checks the subroutine list against the markers of the map: header, one record per
// "gKRSB" with the name that follows it, the fixed words, and the end tag. Addresses
// come from the map's line layout and are left to the unit tests.
void CheckSubrList(const std::string& list, const std::string& map, const std::string& resName) {
  size_t s = (resName.size() + 2) & ~size_t{1};
  Check(list.size() >= 14 + s && list.compare(0, 6, std::string("\0\1KRSB", 6)) == 0 &&
            static_cast<uint8_t>(list[6]) == resName.size() &&
            list.compare(7, resName.size(), resName) == 0,
        "subroutine list header");
  size_t at = 12 + s;
  uint32_t count = 0;
  for (size_t m = map.find("gKRSB"); m != std::string::npos; m = map.find("gKRSB", m + 5)) {
    size_t n = 0;
    while (m + 5 + n < map.size() && n < 255 && IsAlnum(static_cast<uint8_t>(map[m + 5 + n]))) ++n;
    size_t t = (n + 2) & ~size_t{1};
    Check(at + 24 + t <= list.size(), "subroutine list too short");
    Check(list.compare(at, 6, std::string("\0\2KRSB", 6)) == 0 &&
              static_cast<uint8_t>(list[at + 6]) == n &&
              list.compare(at + 7, n, map, m + 5, n) == 0,
          "subroutine record name");
    Check(
        BE32At(list, at + 6 + t) == 1 && list.compare(at + 14 + t, 10, std::string(10, '\0')) == 0,
        "subroutine record words");
    at += 24 + t;
    ++count;
  }
  Check(count > 0 && BE32At(list, 8 + s) == count, "subroutine count");
  Check(at + 2 == list.size() && list.compare(at, 2, std::string("\0\3", 2)) == 0, "end tag");
}

// The image as the build stamps it: type, version (big-endian), size (little-endian), 0.
std::string Stamped(std::string img, const std::string& type, int version) {
  size_t b = 16 * static_cast<size_t>(static_cast<int16_t>(static_cast<uint8_t>(img[8]) |
                                                           static_cast<uint8_t>(img[9]) << 8));
  uint32_t size = static_cast<uint32_t>(img.size());
  img.replace(b + 8, 4, type);
  std::string v;
  rsrcfixture::PutBE32(v, static_cast<uint32_t>(version));
  img.replace(b + 12, 4, v);
  for (int i = 0; i < 4; ++i)
    img[b + 24 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  img.replace(b + 28, 4, std::string(4, '\0'));
  return img;
}

// Whether the image can take its header fields: codepack refuses it otherwise.
bool HeaderFits(const std::string& img) {
  if (img.size() < 10) return false;
  int n = static_cast<int16_t>(static_cast<uint8_t>(img[8]) | static_cast<uint8_t>(img[9]) << 8);
  return n >= 0 && 16 * static_cast<size_t>(n) + 32 <= img.size();
}

const Rsrc* Find(const std::vector<Rsrc>& rs, const std::string& type, const std::string& name) {
  for (const Rsrc& r : rs) {
    if (r.type == type && r.named && r.name == name) return &r;
  }
  return nullptr;
}

// One build of the input, with the fault armed by arm (none when it is empty), and the
// rules checked.
void BuildAndCheck(const uint8_t* data, size_t size, const std::function<void()>& arm) {
  const uint8_t opts = data[0];
  size_t mapLen = std::min<size_t>(static_cast<size_t>(data[1] << 8 | data[2]), size - 3);
  const std::string map(reinterpret_cast<const char*>(data + 3), mapLen);
  const std::string image(reinterpret_cast<const char*>(data + 3 + mapLen), size - 3 - mapLen);
  const bool intoVi = opts & 1;
  static const char* const kTypes[] = {"KRSB", "CIN", "DRVR", "'DRVR"};
  static const char* const kStamps[] = {"KRSB", "CIN ", "DRVR", "DRVR"};
  const int typeIndex = (opts >> 1) & 3;
  const std::string name = opts & 8 ? "abc" : "demo";
  const int version = (opts >> 4) % 10;
  // The upper values of the version's bits also copy the -r file.
  const bool withRsrc = (opts >> 4) >= 10;

  const std::string run = ScratchDir() + "/run";
  std::filesystem::remove_all(run);
  std::filesystem::create_directory(run);
  Put(run + "/" + name + ".map", data + 3, mapLen);
  Put(run + "/" + name + ".tmp", data + 3 + mapLen, image.size());
  const std::string vi = rsrcfixture::Write(ViRsrcs(), "LVIN", "LBVW");
  if (intoVi) Put(run + "/app.vi", reinterpret_cast<const uint8_t*>(vi.data()), vi.size());
  const std::string extra = rsrcfixture::Write(ExtraRsrcs());
  if (withRsrc)
    Put(run + "/extra.rsrc", reinterpret_cast<const uint8_t*>(extra.data()), extra.size());

  std::vector<std::string> args = {
      "codepack", "-c", name, "-t", kTypes[typeIndex], "-v", std::to_string(version), "-d", run};
  if (intoVi) args.insert(args.end(), {"-vi", run + "/app.vi"});
  if (withRsrc) args.insert(args.end(), {"-r", run + "/extra.rsrc"});
  const std::string outFile = ScratchDir() + "/out.txt";
  HIOReset();
  if (arm) arm();
  int status = RunCodepack(args, outFile);
  HIOClearFaults();
  MTestFailNthAlloc(0);
  const std::string out = Get(outFile);
  const std::string target = intoVi ? "app.vi" : name + ".ksb";

  Check(status == 0 || status == 2, "status neither 0 nor 2", out);
  // A failed run may keep a file open (a write-back that failed keeps its file open with
  // its map, as the resource manager promises): the program ends at once with status 2,
  // and the host closes it. Closed here for the next input.
  Check(FMOpenFileCount() == 0 || (arm && status == 2), "files left open", out);
  for (FileRef r = 1; r <= 256 && FMOpenFileCount() > 0; ++r) FMClose(r);
  for (const auto& e : std::filesystem::directory_iterator(run)) {
    std::string n = e.path().filename().string();
    Check(
        n == name + ".map" || n == name + ".tmp" || n == target || (withRsrc && n == "extra.rsrc"),
        "file left beside", out);
  }
  Check(!withRsrc || Get(run + "/extra.rsrc") == extra, "the -r file changed", out);
  const std::string written = Get(run + "/" + target);
  if (status == 2) {
    Check(!out.empty(), "status 2 without a message");
    Check(!intoVi || written == vi, "vi changed by a failed run", out);
    Check(intoVi || !std::filesystem::exists(run + "/" + target), "a failed run left an output",
          out);
  } else {
    Check(HeaderFits(image), "an image too short for its header was taken", out);
    Check(out.find("created properly.") != std::string::npos, "no success line", out);
    std::vector<Rsrc> got = rsrcfixture::Read(written);
    const Rsrc* plat = Find(got, "PLAT", name);
    const Rsrc* krsb = Find(got, "KRSB", name);
    const Rsrc* kisb = Find(got, "KIsb", name);
    Check(plat && plat->data == "i386", "platform resource", out);
    Check(krsb && krsb->data == Stamped(image, kStamps[typeIndex], version), "code resource", out);
    Check((kisb != nullptr) == (map.find("gKRSB") != std::string::npos), "subroutine list", out);
    if (kisb) CheckSubrList(kisb->data, map, name);
    // In a vi every other resource stays as it was; a new file holds the three alone; the
    // -r file's resources come in beside them.
    std::vector<Rsrc> others;
    for (const Rsrc& r : got) {
      if (&r != plat && &r != krsb && &r != kisb) others.push_back(r);
    }
    std::vector<Rsrc> expected;
    if (withRsrc) expected = ExtraRsrcs();
    if (intoVi) {
      for (const Rsrc& r : ViRsrcs()) {
        bool replaced =
            r.named && r.name == name && (r.type == "PLAT" || r.type == "KRSB" || r.type == "KIsb");
        if (!replaced) expected.push_back(r);
      }
    }
    auto order = [](const Rsrc& a, const Rsrc& b) {
      return std::tie(a.type, a.id, a.name) < std::tie(b.type, b.id, b.name);
    };
    std::sort(others.begin(), others.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    Check(others == expected, "other resources", out);
  }
  RTestReset();
  MTestTeardown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  BuildAndCheck(data, size, {});
  if (size < 5) return 0;
  // The calls a build makes whose failure it must report and survive; a failed removal or
  // a failed close of a bare descriptor may leave a file, which the sweeps allow for.
  static const HIOKind kKinds[] = {kHIOOpen,  kHIOFdopen, kHIOFclose, kHIOFread, kHIOFwrite,
                                   kHIOFseek, kHIOFtell,  kHIOFflush, kHIOStat,  kHIORename,
                                   kHIOFstat, kHIOFsync,  kHIOFlock,  kHIOChmod, kHIOReadlink};
  const size_t pick = data[size - 1] % (std::size(kKinds) + 1);
  const int32_t nth = data[size - 2] % 48 + 1;
  BuildAndCheck(data, size, [pick, nth] {
    if (pick < std::size(kKinds)) {
      HIOFailCall(kKinds[pick], nth, EIO);
    } else {
      MTestFailNthAlloc(nth);
    }
  });
  return 0;
}
