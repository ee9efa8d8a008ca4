#include "output.h"

#include <cstring>
#include <string>

#include "codepack.h"
#include "diagnostics.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "platform/hostpath.h"
#include "resource/resource.h"
#include "support/strutil.h"

namespace {

constexpr OSType kPLAT = MakeOSType("PLAT");
constexpr OSType kKRSB = MakeOSType("KRSB");
constexpr OSType kKIsb = MakeOSType("KIsb");

// The copy position in the -r file: both 1-based, kept across memory bailouts.
struct CopyPos {
  int32_t type = 1;
  int32_t rsrc = 1;
  bool operator==(const CopyPos&) const = default;
};

// Makes *path from user text (DOS text or a host path). 0 or the code of the failure.
int32_t UserTextToPath(const char* text, Path* path) {
  std::string dos;
  int32_t err = HPUserToDos(text, &dos);
  if (err == 0) err = FTextToPath(dos.data(), static_cast<int32_t>(dos.size()), path);
  if (err == 0 && !FIsPath(*path)) err = kBadArgErr;
  return err;
}

// Takes the vi's resource of the type named resName out of the file, keeping its id in
// *id (0 when there is none). Answers the fetch's code.
int32_t TakeOutNamed(FileRef out, OSType type, int32_t* id) {
  Handle h;
  *id = 0;
  int32_t err = RGetNamed(out, type, gBuilder.resName, &h);
  if (err == 0 && h) {
    OSType t;
    uint8_t name[256];
    RGetInfo(h, id, &t, name);
    RRemove(h, out);
  }
  return err;
}

// Copies the resources of one type from position pos->rsrc on. 0, or the code that ended
// the copy with pos on the resource that failed.
int32_t CopyType(FileRef src, FileRef out, OSType type, CopyPos* pos) {
  int32_t count = 0;
  int32_t err = RCount(src, type, &count);
  if (err != 0) {
    MsgPrintf("RCount error %ld", err);
    return err;
  }
  for (; pos->rsrc <= count; ++pos->rsrc) {
    Handle h;
    if ((err = RGetInd(src, type, pos->rsrc, &h)) != 0) {
      MsgPrintf("RGetInd error %ld", err);
      return err;
    }
    int32_t id = 0;
    OSType t = 0;
    uint8_t name[256];
    if ((err = RGetInfo(h, &id, &t, name)) != 0) {
      MsgPrintf("RGetInfo error %ld", err);
      return err;
    }
    RDetach(h);
    err = RAdd(h, out, type, id, name[0] ? name : nullptr);
    if (err == 0) continue;
    // The detached copy is ours when the output did not take it.
    AZFreeHandle(h);
    if (err != kRsrcNotAddedErr) return err;
    MsgPrintf("didn't add resource type %4c, id %ld, '%p'", type, id, name);
  }
  return 0;
}

}  // namespace

// Copies every resource of the -r file into out, from *pos on. 0, 2 when memory ran out
// (pos names the resource to try again), or another code after its message.
int32_t CopyExtraResources(FileRef out, int32_t* typeIndex, int32_t* rsrcIndex) {
  if (!gBuilder.rsrcFileText) return 0;
  int32_t err = UserTextToPath(gBuilder.rsrcFileText, &gBuilder.rsrcFilePath);
  if (err != 0) {
    MsgPrintf("FTextToPath error");
    return err;
  }
  FileRef src = 0;
  if ((err = ROpenFile(gBuilder.rsrcFilePath, kRsrcReadOnly, &src, nullptr, nullptr)) != 0) {
    MsgPrintf("error %ld opening new code resource's resource file", err);
    return err;
  }
  int32_t types = 0;
  if ((err = RCountTypes(src, &types)) != 0) MsgPrintf("RCountTypes error %ld", err);
  CopyPos pos{*typeIndex, *rsrcIndex};
  for (; err == 0 && pos.type <= types; ++pos.type, pos.rsrc = 1) {
    OSType type = 0;
    if ((err = RGetIndType(src, &type, pos.type)) != 0) {
      MsgPrintf("RGetIndType error %ld", err);
    } else {
      err = CopyType(src, out, type, &pos);
    }
    if (err != 0) break;
  }
  *typeIndex = pos.type;
  *rsrcIndex = pos.rsrc;
  RCloseFile(src);
  return err;
}

int32_t WriteResourceFile(Handle image, Handle subrList, Handle platBlock) {
  if (!FEmptyPath(Path())) {
    MsgPrintf("FEmptyPath error");
    return kMemFullErr;
  }
  Path out = gBuilder.viPath;
  int32_t err;
  if (!gBuilder.viText) {
    uint8_t* name = gBuilder.resName;
    uint8_t savedLen = name[0];
    static const uint8_t kExt[] = {4, '.', 'k', 's', 'b'};
    SStrAppend(name, kExt);
    err = FAppendName(gBuilder.codeDirPath, name);
    name[0] = savedLen;
    if (err != 0) {
      MsgPrintf("FAppendName error %ld", err);
      return err;
    }
    out = gBuilder.codeDirPath;
    err = RCreateCorrectFile(out, 1, MakeOSType("KRNX"), kKRSB, FDefaultPerm(0666));
    if (err != 0) {
      MsgPrintf("RCreateCorrectFile error %ld", err);
      return err;
    }
  }

  FileRef file = 0;
  if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
    MsgPrintf("error %ld opening new code resource's resource file", err);
    return err;
  }
  int32_t platId = 0, krsbId = 0, kisbId = 0;
  if (gBuilder.viText) {
    if ((err = TakeOutNamed(file, kKRSB, &krsbId)) != 0) {
      MsgPrintf("couldn't get resource named %p in vi %s", gBuilder.resName, gBuilder.viText);
      return err;
    }
    TakeOutNamed(file, kPLAT, &platId);
    TakeOutNamed(file, kKIsb, &kisbId);
  }
  if ((err = RAdd(platBlock, file, kPLAT, platId, gBuilder.resName)) != 0) {
    MsgPrintf("resource (PLAT) error on RAdd");
    return err;
  }
  if ((err = RAdd(image, file, kKRSB, krsbId, gBuilder.resName)) != 0) {
    MsgPrintf("resource (KRSB) error on RAdd");
    return err;
  }
  if (subrList && (err = RAdd(subrList, file, kKIsb, kisbId, gBuilder.resName)) != 0) {
    MsgPrintf("resource (KIsb) error on RAdd");
    return err;
  }

  CopyPos pos;
  CopyPos bailedAt{0, 0};
  for (;;) {
    err = CopyExtraResources(file, &pos.type, &pos.rsrc);
    if (err == 0) break;
    if (err != kMemFullErr) {
      MsgPrintf("error adding additional resources");
      return err;
    }
    // Writing the output frees its memory; when that did not help the resource that
    // failed, another round would fail the same way.
    if (pos == bailedAt) {
      MsgPrintf("not enough memory for resource %ld of type %ld of %s, even after a bailout",
                pos.rsrc, pos.type, gBuilder.rsrcFileText);
      return err;
    }
    bailedAt = pos;
    if ((err = RCloseFile(file)) != 0) {
      MsgPrintf("error %ld closing file in memory bailout", err);
      return err;
    }
    if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
      MsgPrintf("error %ld opening new code resource's resource file", err);
      return err;
    }
  }

  FFreePath(out);
  if ((err = RCloseFile(file)) != 0) {
    MsgPrintf("resource error %ld on RCloseFile", err);
    return err;
  }
  char typeText[5] = {};
  std::memcpy(typeText, &gBuilder.codeType, 4);
  MsgPrintf("Korvane resource file, type '%.4s', name '%p.ksb', created properly.", typeText,
            gBuilder.resName);
  return 0;
}
