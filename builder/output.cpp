#include "output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codeline.h"
#include "codepack.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "resource/codelayout.h"
#include "resource/resource.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// The copy position in the -r file: both 1-based, kept across memory bailouts.
struct CopyPos {
  int32_t type = 1;
  int32_t rsrc = 1;
  bool operator==(const CopyPos&) const = default;
};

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
    CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
    return err;
  }
  for (; pos->rsrc <= count; ++pos->rsrc) {
    Handle h;
    if ((err = RGetInd(src, type, pos->rsrc, &h)) != 0) {
      MsgPrintf("RGetInd error %ld", err);
      CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
      return err;
    }
    int32_t id = 0;
    OSType t = 0;
    uint8_t name[256];
    if ((err = RGetInfo(h, &id, &t, name)) != 0) {
      MsgPrintf("RGetInfo error %ld", err);
      CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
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
  int32_t err = CPUserTextToPath(gBuilder.rsrcFileText, &gBuilder.rsrcFilePath);
  if (err != 0) return err;
  FileRef src = 0;
  if ((err = ROpenFile(gBuilder.rsrcFilePath, kRsrcReadOnly, &src, nullptr, nullptr)) != 0) {
    MsgPrintf("error %ld opening new code resource's resource file", err);
    CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
    return err;
  }
  int32_t types = 0;
  if ((err = RCountTypes(src, &types)) != 0) {
    MsgPrintf("RCountTypes error %ld", err);
    CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
  }
  CopyPos pos{*typeIndex, *rsrcIndex};
  for (; err == 0 && pos.type <= types; ++pos.type, pos.rsrc = 1) {
    OSType type = 0;
    if ((err = RGetIndType(src, &type, pos.type)) != 0) {
      MsgPrintf("RGetIndType error %ld", err);
      CPPrintCodeMeaning(err, gBuilder.rsrcFileText);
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

// The file the run works on, beside its target: a copy of the vi, or a new empty resource
// file for <name>.ksb. Commit renames it over the target as the run's very last step, so
// that a run that fails leaves the target byte for byte as it was; Discard removes it.
class WorkFile {
 public:
  // Copies the vi. 0, or the failure's code with *openingVi set when the vi itself
  // could not be opened (nothing is made then).
  int32_t CopyVi(Path vi, bool* openingVi);
  // Creates the empty resource file that becomes target. 0 or RCreateCorrectFile's code.
  int32_t CreateNew(Path target);
  int32_t Commit() { return FCommitBeside(&beside_); }
  void Discard() { FDiscardBeside(&beside_); }
  // A new Path naming the working file, for the output step (which frees it).
  Path path() const {
    Path p;
    return FBesidePath(beside_, &p) == 0 ? p : Path();
  }

 private:
  FBeside beside_;
};

int32_t WorkFile::CopyVi(Path vi, bool* openingVi) {
  *openingVi = true;
  FileRef in = 0;
  int32_t err = FMOpen(&in, vi, kFMReadOnly, kFMShareAll);
  if (err != 0) return err;
  *openingVi = false;
  int32_t size = 0;
  if ((err = FCreateBeside(vi, FDefaultPerm(0666), &beside_)) == 0 &&
      (err = FGetEOF(in, &size)) == 0) {
    std::vector<uint8_t> buf(65536);
    for (int32_t done = 0; err == 0 && done < size;) {
      int32_t n = std::min<int32_t>(size - done, static_cast<int32_t>(buf.size()));
      int32_t actual = 0;
      if ((err = FMRead(in, n, &actual, buf.data())) == 0 &&
          (err = FMWrite(beside_.file, n, &actual, buf.data())) == 0 && actual != n) {
        err = kIoErr;
      }
      done += n;
    }
  }
  FMClose(in);
  if (err == 0) {
    err = FMClose(beside_.file);
    beside_.file = 0;
  }
  if (err != 0) Discard();
  return err;
}

int32_t WorkFile::CreateNew(Path target) {
  int32_t err = FCreateBeside(target, FDefaultPerm(0666), &beside_);
  Path p;
  if (err == 0) {
    // The resource manager writes the header through a file of its own.
    err = FMClose(beside_.file);
    beside_.file = 0;
  }
  if (err == 0 && (err = FBesidePath(beside_, &p)) == 0) {
    err = RCreateCorrectFile(p, 1, kCodeFileCreator, kCodeFileType, FDefaultPerm(0666));
    FFreePath(p);
  }
  if (err != 0) Discard();
  return err;
}

// The output file's resources: the vi's old ones out, the three new ones in, the -r copy
// with its memory bailouts, and the final close. 0, or the code after its messages; out
// is freed before the final close.
int32_t FillOutput(Path out, Handle image, Handle subrList, Handle platBlock) {
  int32_t err;
  FileRef file = 0;
  if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
    MsgPrintf("error %ld opening new code resource's resource file", err);
    CPPrintCodeMeaning(err, CPOutputFileText());
    return err;
  }
  int32_t platId = 0, krsbId = 0, kisbId = 0;
  if (gBuilder.viText) {
    if ((err = TakeOutNamed(file, kCodeImageType, &krsbId)) != 0) {
      MsgPrintf("couldn't get resource named %p in vi %s", gBuilder.resName, gBuilder.viText);
      return err;
    }
    // PLAT and KIsb may be missing; one that is there but cannot be fetched would stay
    // beside the new one, so any other failure stops the output step.
    if (((err = TakeOutNamed(file, kPlatformType, &platId)) != 0 && err != kRsrcNotFoundErr) ||
        ((err = TakeOutNamed(file, kSubrListType, &kisbId)) != 0 && err != kRsrcNotFoundErr)) {
      MsgPrintf("couldn't get resource named %p in vi %s", gBuilder.resName, gBuilder.viText);
      return err;
    }
  }
  if ((err = RAdd(platBlock, file, kPlatformType, platId, gBuilder.resName)) != 0) {
    MsgPrintf("resource (PLAT) error on RAdd");
    return err;
  }
  if ((err = RAdd(image, file, kCodeImageType, krsbId, gBuilder.resName)) != 0) {
    MsgPrintf("resource (KRSB) error on RAdd");
    return err;
  }
  if (subrList && (err = RAdd(subrList, file, kSubrListType, kisbId, gBuilder.resName)) != 0) {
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
      CPPrintCodeMeaning(err, CPOutputFileText());
      return err;
    }
    if ((err = ROpenFile(out, kRsrcReadWrite, &file, nullptr, nullptr)) != 0) {
      MsgPrintf("error %ld opening new code resource's resource file", err);
      CPPrintCodeMeaning(err, CPOutputFileText());
      return err;
    }
  }

  FFreePath(out);
  if ((err = RCloseFile(file)) != 0) {
    MsgPrintf("resource error %ld on RCloseFile", err);
    CPPrintCodeMeaning(err, CPOutputFileText());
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
  // A memory bailout during the -r copy writes the output before the run is over, and a
  // close can fail after the write-back has replaced the file; the target must not
  // change unless the whole run succeeds, so the run works on a file beside it.
  WorkFile work;
  int32_t err;
  // Another run updating the same vi (make -j) waits until this one has put its result in
  // place, and then works on that result: neither update is lost.
  FUpdateLock lock;
  if (gBuilder.viText) {
    bool openingVi = false;
    if ((err = FLockForUpdate(gBuilder.viPath, &lock)) != 0) {
      MsgPrintf("error %ld locking vi %s", err, gBuilder.viText);
      CPPrintCodeMeaning(err, gBuilder.viText);
      return err;
    }
    if ((err = work.CopyVi(gBuilder.viPath, &openingVi)) != 0) {
      FUnlock(&lock);
      if (openingVi) {
        MsgPrintf("error %ld opening new code resource's resource file", err);
      } else {
        MsgPrintf("error %ld making a working copy of vi %s", err, gBuilder.viText);
      }
      CPPrintCodeMeaning(err, gBuilder.viText);
      return err;
    }
  } else {
    err = CPAppendResFileName(gBuilder.codeDirPath, ".ksb");
    if (err != 0) {
      MsgPrintf("FAppendName error %ld", err);
      CPPrintCodeMeaning(err, CPOutputFileText());
      return err;
    }
    if ((err = work.CreateNew(gBuilder.codeDirPath)) != 0) {
      MsgPrintf("RCreateCorrectFile error %ld", err);
      CPPrintCodeMeaning(err, CPOutputFileText());
      return err;
    }
  }
  Path out = work.path();
  err = out ? FillOutput(out, image, subrList, platBlock) : kMemFullErr;
  if (!out) MsgPrintf("error %ld opening new code resource's resource file", err);
  if (err == 0 && (err = work.Commit()) != 0) {
    if (gBuilder.viText) {
      MsgPrintf("error %ld replacing vi %s with its working copy", err, gBuilder.viText);
      CPPrintCodeMeaning(err, gBuilder.viText);
    } else {
      MsgPrintf("error %ld putting the new %p.ksb in place", err, gBuilder.resName);
      CPPrintCodeMeaning(err, CPOutputFileText());
    }
  }
  FUnlock(&lock);
  if (err != 0) {
    work.Discard();
    return err;
  }
  char typeText[5] = {};
  std::memcpy(typeText, &gBuilder.codeType, 4);
  MsgPrintf("Korvane resource file, type '%.4s', name '%p.ksb', created properly.", typeText,
            gBuilder.resName);
  return 0;
}
