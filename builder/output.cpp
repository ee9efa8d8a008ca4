#include "output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codeline.h"
#include "codepack.h"
#include "support/report.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "platform/hostio.h"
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
    MsgCodeMeaning(err, gBuilder.rsrcFileText);
    return err;
  }
  for (; pos->rsrc <= count; ++pos->rsrc) {
    Handle h;
    if ((err = RGetInd(src, type, pos->rsrc, &h)) != 0) {
      MsgPrintf("RGetInd error %ld", err);
      MsgCodeMeaning(err, gBuilder.rsrcFileText);
      return err;
    }
    int32_t id = 0;
    OSType t = 0;
    uint8_t name[256];
    if ((err = RGetInfo(h, &id, &t, name)) != 0) {
      MsgPrintf("RGetInfo error %ld", err);
      MsgCodeMeaning(err, gBuilder.rsrcFileText);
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
    MsgCodeMeaning(err, gBuilder.rsrcFileText);
    return err;
  }
  int32_t types = 0;
  if ((err = RCountTypes(src, &types)) != 0) {
    MsgPrintf("RCountTypes error %ld", err);
    MsgCodeMeaning(err, gBuilder.rsrcFileText);
  }
  CopyPos pos{*typeIndex, *rsrcIndex};
  for (; err == 0 && pos.type <= types; ++pos.type, pos.rsrc = 1) {
    OSType type = 0;
    if ((err = RGetIndType(src, &type, pos.type)) != 0) {
      MsgPrintf("RGetIndType error %ld", err);
      MsgCodeMeaning(err, gBuilder.rsrcFileText);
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

namespace {

// A copy of the vi beside it ("<vi>.~w<n>", a name no other run holds), with the vi's
// permission bits; Commit renames it over the vi, Discard removes it. The output step
// frees its Path, as it frees every output Path.
class ViWorkCopy {
 public:
  // Copies the vi. 0, or the failure's code with *openingVi set when the vi itself
  // could not be opened (nothing is made then).
  int32_t Make(Path vi, bool* openingVi);
  int32_t Commit();
  void Discard();
  Path path() const { return path_; }

 private:
  std::string viHost_, workHost_;
  Path path_;
};

int32_t ViWorkCopy::Make(Path vi, bool* openingVi) {
  *openingVi = true;
  FileRef in = 0;
  struct stat st;
  int32_t err = FPathToHostPath(vi, &viHost_);
  if (err == 0) err = FMOpen(&in, vi, 1, 2);
  if (err == 0 && HIOStat(viHost_.c_str(), &st) != 0 && (err = FMapSysError(0)) == 0) {
    err = kIoErr;
  }
  if (err != 0) {
    FMClose(in);
    return err;
  }
  *openingVi = false;
  FileRef out = 0;
  for (int32_t n = 1; n <= 1000 && out == 0 && err == 0; ++n) {
    workHost_ = viHost_ + ".~w" + std::to_string(n);
    std::string dos;
    if ((err = HPHostToDos(workHost_, "/", &dos)) == 0 &&
        (err = FTextToPath(dos.data(), static_cast<int32_t>(dos.size()), &path_)) == 0) {
      err = FMCreate(&out, path_, 0600, 2, 2, 0);
      if (err == kExistsErr) err = 0;
    }
  }
  if (err == 0 && out == 0) err = kExistsErr;
  if (err != 0) {
    workHost_.clear();
    FMClose(in);
    return err;
  }

  int32_t size = 0;
  if ((err = FGetEOF(in, &size)) == 0) {
    std::vector<uint8_t> buf(65536);
    for (int32_t done = 0; err == 0 && done < size;) {
      int32_t n = std::min<int32_t>(size - done, static_cast<int32_t>(buf.size()));
      int32_t actual = 0;
      if ((err = FMRead(in, n, &actual, buf.data())) == 0 &&
          (err = FMWrite(out, n, &actual, buf.data())) == 0 && actual != n) {
        err = kIoErr;
      }
      done += n;
    }
  }
  FMClose(in);
  int32_t closeErr = FMClose(out);
  if (err == 0) err = closeErr;
  if (err == 0 && HIOChmod(workHost_.c_str(), st.st_mode & 07777) != 0) err = FMapSysError(0);
  if (err != 0) Discard();
  return err;
}

int32_t ViWorkCopy::Commit() {
  return HIORename(workHost_.c_str(), viHost_.c_str()) == 0 ? 0 : FMapSysError(0);
}

void ViWorkCopy::Discard() {
  if (!workHost_.empty()) HIOUnlink(workHost_.c_str());
}

// The output file's resources: the vi's old ones out, the three new ones in, the -r copy
// with its memory bailouts, and the final close. 0, or the code after its messages; out
// is freed before the final close.
int32_t FillOutput(Path out, Handle image, Handle subrList, Handle platBlock) {
  int32_t err;
  FileRef file = 0;
  if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
    MsgPrintf("error %ld opening new code resource's resource file", err);
    MsgCodeMeaning(err, OutputFileText());
    return err;
  }
  int32_t platId = 0, krsbId = 0, kisbId = 0;
  if (gBuilder.viText) {
    if ((err = TakeOutNamed(file, kKRSB, &krsbId)) != 0) {
      MsgPrintf("couldn't get resource named %p in vi %s", gBuilder.resName, gBuilder.viText);
      return err;
    }
    // PLAT and KIsb may be missing; one that is there but cannot be fetched would stay
    // beside the new one, so any other failure stops the output step.
    if (((err = TakeOutNamed(file, kPLAT, &platId)) != 0 && err != kRsrcNotFoundErr) ||
        ((err = TakeOutNamed(file, kKIsb, &kisbId)) != 0 && err != kRsrcNotFoundErr)) {
      MsgPrintf("couldn't get resource named %p in vi %s", gBuilder.resName, gBuilder.viText);
      return err;
    }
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
      MsgCodeMeaning(err, OutputFileText());
      return err;
    }
    if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
      MsgPrintf("error %ld opening new code resource's resource file", err);
      MsgCodeMeaning(err, OutputFileText());
      return err;
    }
  }

  FFreePath(out);
  if ((err = RCloseFile(file)) != 0) {
    MsgPrintf("resource error %ld on RCloseFile", err);
    MsgCodeMeaning(err, OutputFileText());
    return err;
  }
  return 0;
}

}  // namespace

int32_t WriteResourceFile(Handle image, Handle subrList, Handle platBlock) {
  if (!FEmptyPath(Path())) {
    MsgPrintf("FEmptyPath error");
    return kMemFullErr;
  }
  int32_t err;
  if (gBuilder.viText) {
    // A memory bailout during the -r copy writes the output before the run is over, and
    // a close can fail after the write-back has replaced the file; the vi must not
    // change unless the whole run succeeds, so the run works on a copy.
    ViWorkCopy work;
    bool openingVi = false;
    if ((err = work.Make(gBuilder.viPath, &openingVi)) != 0) {
      if (openingVi) {
        MsgPrintf("error %ld opening new code resource's resource file", err);
      } else {
        MsgPrintf("error %ld making a working copy of vi %s", err, gBuilder.viText);
      }
      MsgCodeMeaning(err, gBuilder.viText);
      return err;
    }
    err = FillOutput(work.path(), image, subrList, platBlock);
    if (err == 0 && (err = work.Commit()) != 0) {
      MsgPrintf("error %ld replacing vi %s with its working copy", err, gBuilder.viText);
      MsgCodeMeaning(err, gBuilder.viText);
    }
    if (err != 0) {
      work.Discard();
      return err;
    }
  } else {
    uint8_t* name = gBuilder.resName;
    uint8_t savedLen = name[0];
    static const uint8_t kExt[] = {4, '.', 'k', 's', 'b'};
    SStrAppend(name, kExt);
    err = FAppendName(gBuilder.codeDirPath, name);
    name[0] = savedLen;
    if (err != 0) {
      MsgPrintf("FAppendName error %ld", err);
      MsgCodeMeaning(err, OutputFileText());
      return err;
    }
    err = RCreateCorrectFile(gBuilder.codeDirPath, 1, MakeOSType("KRNX"), kKRSB,
                             FDefaultPerm(0666));
    if (err != 0) {
      MsgPrintf("RCreateCorrectFile error %ld", err);
      MsgCodeMeaning(err, OutputFileText());
      return err;
    }
    if ((err = FillOutput(gBuilder.codeDirPath, image, subrList, platBlock)) != 0) return err;
  }
  char typeText[5] = {};
  std::memcpy(typeText, &gBuilder.codeType, 4);
  MsgPrintf("Korvane resource file, type '%.4s', name '%p.ksb', created properly.", typeText,
            gBuilder.resName);
  return 0;
}
