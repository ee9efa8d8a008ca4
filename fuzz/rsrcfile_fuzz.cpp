// Opens arbitrary bytes as a resource file in a scratch folder and works on it: lists and
// fetches every resource, asks its info and size, finds resources by name, removes some,
// changes the attributes of some and marks others changed, adds new ones and writes the
// file back. A file written back must open again, and nothing
// may be left open or beside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "platform/hostpath.h"
#include "resource/resource.h"
#include "resource/resource_internal.h"
#include "scratch.h"
#include "support/report.h"

namespace {

// One folder for the whole run, removed when the program ends.
const std::string& ScratchDir() { return fuzzscratch::ScratchDir("rsrcfuzz"); }

Path PathOf(const std::string& host) {
  std::string dos;
  if (HPHostToDos(host, "/", &dos) != kNoErr) std::abort();
  Path p;
  if (FTextToPath(dos, &p) != kNoErr) std::abort();
  return p;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rsrcfile_fuzz: %s\n", what);
    std::abort();
  }
}

// Lists every resource, fetching each; removes every third one that is neither protected
// nor the last of its type (so that the type list keeps its indexes during the walk).
// With change, every fourth resource also gets attribute 0x10 (which must be read back
// after the write-back) and every fifth is marked changed.
void Work(FileRef f, bool change, int32_t* marked) {
  int32_t types = 0;
  Check(RCountTypes(f, &types) == kNoErr, "RCountTypes");
  int32_t seen = 0;
  for (int32_t t = 1; t <= types; ++t) {
    OSType type = 0;
    Check(RGetIndType(f, &type, t) == kNoErr, "RGetIndType");
    int32_t n = 0;
    Check(RCount(f, type, &n) == kNoErr && n >= 1, "RCount");
    for (int32_t i = 1; i <= n; ++i) {
      Handle h;
      int32_t e = RGetInd(f, type, i, &h);
      Check(e == kNoErr || e == kEofErr, "RGetInd");
      if (e != kNoErr) continue;
      int32_t id = 0, size = 0, attrs = 0;
      OSType t2 = 0;
      uint8_t name[256];
      Check(RGetInfo(h, &id, &t2, name) == kNoErr && t2 == type, "RGetInfo");
      Check(RSize(h, &size) == kNoErr && size == AZGetHandleSize(h), "RSize");
      Check(RGetAttrs(h, &attrs) == kNoErr && !(attrs & kRsrcChanged), "RGetAttrs");
      if (name[0] > 0) {
        Handle g;
        e = RGetNamed(f, type, name, &g);
        Check(e == kNoErr || e == kEofErr, "RGetNamed");
      }
      uint8_t text[256];
      RGetIndString(f, text, id, 1);
      // (Not one that is about to be removed.)
      if (change && seen % 4 == 0 && (seen + 1) % 3 != 0) {
        Check(RSetAttrs(h, attrs | 0x10) == kNoErr, "RSetAttrs");
        ++*marked;
      } else if (change && seen % 5 == 1) {
        Check(RChanged(h) == kNoErr, "RChanged");
      } else if (!change && (attrs & 0x10)) {
        ++*marked;
      }
      if (++seen % 3 == 0 && n > 1 && !(attrs & kRsrcProtected)) {
        Check(RRemove(h, f) == kNoErr, "RRemove");
        AZFreeHandle(h);
        --n;
        --i;
      }
    }
  }
  RNumChanged(f);
  if (!change) return;
  const OSType known = types > 0 ? [&] {
    OSType t = 0;
    RGetIndType(f, &t, 1);
    return t;
  }()
                                 : MakeOSType("NEWT");
  Handle a = AZNewHandle(5);
  std::memcpy(AZDeref(a), "added", 5);
  uint8_t name[] = {3, 'n', 'e', 'w'};
  int32_t e = RAdd(a, f, known, RUniqueID(f, known), name);
  if (e != kNoErr) AZFreeHandle(a);
  Handle b = AZNewHandle(0);
  e = RAdd(b, f, MakeOSType("FZZZ"), -1, nullptr);
  if (e != kNoErr) AZFreeHandle(b);
}

// Removes every resource that is not protected, from the last type and index back, so
// that no removal moves one still to be visited. Answers how many stay.
int32_t RemoveAll(FileRef f) {
  int32_t types = 0, kept = 0;
  Check(RCountTypes(f, &types) == kNoErr, "RCountTypes before removing all");
  for (int32_t t = types; t >= 1; --t) {
    OSType type = 0;
    int32_t n = 0;
    Check(RGetIndType(f, &type, t) == kNoErr && RCount(f, type, &n) == kNoErr, "a type");
    for (int32_t i = n; i >= 1; --i) {
      Handle h;
      int32_t attrs = 0;
      if (RGetInd(f, type, i, &h) != kNoErr || RGetAttrs(h, &attrs) != kNoErr) {
        ++kept;
      } else if (attrs & kRsrcProtected) {
        ++kept;
      } else {
        Check(RRemove(h, f) == kNoErr, "RRemove of all");
        AZFreeHandle(h);
      }
    }
  }
  return kept;
}

// The header's codes of a file that is not open: read, written back unchanged, read
// again; the file's bytes must not change.
void FileInfoRoundTrip(Path p, const std::string& host) {
  OSType type = 1, creator = 1;
  const int32_t got = RGetFileInfo(p, &type, &creator);
  Check(got == kNoErr || (type == 0 && creator == 0), "RGetFileInfo's codes on failure");
  if (got != kNoErr) {
    Check(RSetFileInfo(p, type, creator) != kNoErr, "RSetFileInfo where RGetFileInfo fails");
    return;
  }
  const auto before = std::filesystem::file_size(host);
  Check(RSetFileInfo(p, type, creator) == kNoErr, "RSetFileInfo");
  OSType type2 = 0, creator2 = 0;
  Check(RGetFileInfo(p, &type2, &creator2) == kNoErr && type2 == type && creator2 == creator,
        "RGetFileInfo after RSetFileInfo");
  Check(std::filesystem::file_size(host) == before, "RSetFileInfo changed the size");
}

// An update in place while the file stays open, then every removable resource removed:
// a file left with none is written back as an empty resource file that opens again.
void UpdateAndEmpty(Path p) {
  FileRef f = 0;
  if (ROpenFile(p, kRsrcReadWrite, &f, nullptr, nullptr) != kNoErr) return;
  int32_t attrs = -1;
  Check(RGetFileAttrs(f, &attrs) == kNoErr && attrs >= 0, "RGetFileAttrs");
  int32_t e = RUpdateFile(f);
  Check(e == kNoErr || e == kEofErr || e == kMemFullErr, "RUpdateFile");
  const int32_t kept = RemoveAll(f);
  e = RCloseFile(f);
  if (e != kNoErr) {
    Check(RSetFileAttrs(f, 0) == kNoErr && RCloseFile(f) == kNoErr, "close after a failure");
    return;
  }
  FileRef g = 0;
  Check(ROpenFile(p, kRsrcReadOnly, &g, nullptr, nullptr) == kNoErr, "reopen emptied file");
  int32_t types = 0;
  Check(RCountTypes(g, &types) == kNoErr && (kept > 0 || types == 0), "an emptied file");
  Check(RCloseFile(g) == kNoErr, "close emptied file");
}

// A new empty file beside the input, created over an earlier one, opens with no types.
void CreateEmpty() {
  const std::string host = ScratchDir() + "/new.rsrc";
  Path p = PathOf(host);
  Check(RCreateCorrectFile(p, 1, MakeOSType("KRNX"), MakeOSType("rsrc"), 0644) == kNoErr,
        "RCreateCorrectFile");
  Check(RCreateCorrectFile(p, 0, MakeOSType("KRNX"), MakeOSType("rsrc"), 0644) != kNoErr,
        "RCreateCorrectFile over a file without overwrite");
  FileRef f = 0;
  int32_t types = -1;
  Check(ROpenFile(p, kRsrcReadOnly, &f, nullptr, nullptr) == kNoErr &&
            RCountTypes(f, &types) == kNoErr && types == 0 && RCloseFile(f) == kNoErr,
        "the new file");
  FFreePath(p);
  std::filesystem::remove(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MsgSetEnabled(false);
  RTestReset();
  if (MInitMemory(1 << 20) != kNoErr) std::abort();
  const std::string host = ScratchDir() + "/input.rsrc";
  FILE* out = std::fopen(host.c_str(), "wb");
  if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();

  Path p = PathOf(host);
  FileRef f = 0;
  int32_t e = ROpenFile(p, kRsrcReadWrite, &f, nullptr, nullptr);
  Check(e == kNoErr || e == kNotRsrcFileErr || e == kEofErr || e == kMemFullErr, "ROpenFile");
  if (e == kNoErr) {
    int32_t marked = 0, markedAfter = 0;
    Work(f, true, &marked);
    e = RCloseFile(f);
    if (e == kNoErr) {
      FileRef g = 0;
      Check(ROpenFile(p, kRsrcReadOnly, &g, nullptr, nullptr) == kNoErr, "reopen written file");
      Work(g, false, &markedAfter);
      Check(markedAfter >= marked, "an attribute set before the write-back is lost");
      Check(RSetFileAttrs(g, kMapReadOnly) == kNoErr && RCloseFile(g) == kNoErr, "close reopened");
    } else {
      Check(e == kEofErr || e == kMemFullErr, "RCloseFile");
      Check(RSetFileAttrs(f, 0) == kNoErr && RCloseFile(f) == kNoErr, "close unchanged");
    }
  }
  FileInfoRoundTrip(p, host);
  UpdateAndEmpty(p);
  FFreePath(p);
  CreateEmpty();
  Check(FMOpenFileCount() == 0, "files left open");
  int left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir())) {
    left += entry.path().filename() != "input.rsrc";
  }
  Check(left == 0, "files left beside the input");
  RTestReset();
  MTestTeardown();
  return 0;
}
