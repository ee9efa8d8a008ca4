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
  FFreePath(p);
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
