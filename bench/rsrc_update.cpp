// The write-back of a large resource file on its own (scripts/bench compiles and runs it;
// it is not a benchmark program itself): opens the file read-write, marks its map
// changed, which makes RUpdateFile write the whole file again (beside it, then renamed
// over it, with every entry where it was), and closes it without a second write-back.
//
// Usage: rsrc_update <DOS path of the file> <zone size>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "resource/resource.h"
#include "support/support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rsrc_update <DOS path> <zone size>\n");
    return 2;
  }
  if (MInitMemory(std::atoi(argv[2])) != kNoErr) return 1;
  SupportInit();
  FInit();
  Path p;
  FileRef f = 0;
  int32_t attrs = 0;
  int32_t e = FTextToPath(argv[1], static_cast<int32_t>(std::strlen(argv[1])), &p);
  if (e == kNoErr) e = ROpenFile(p, kRsrcReadWrite, &f, nullptr, nullptr);
  if (e == kNoErr) e = RGetFileAttrs(f, &attrs);
  if (e == kNoErr) e = RSetFileAttrs(f, attrs | kMapChanged);
  if (e == kNoErr) e = RUpdateFile(f);
  // The file is written: closing it without the changed bit writes nothing more.
  if (e == kNoErr) e = RSetFileAttrs(f, attrs & ~kMapChanged);
  if (e == kNoErr) e = RCloseFile(f);
  if (e != kNoErr) {
    std::fprintf(stderr, "rsrc_update: error %d\n", static_cast<int>(e));
    return 1;
  }
  return 0;
}
