#include "build.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "codeline.h"
#include "codepack.h"
#include "memory/memory.h"
#include "output.h"
#include "support/report.h"
#include "support/strutil.h"
#include "utilmap.h"

namespace {

// Both name fields of the list are padded to an even length, count byte included.
int32_t EvenFieldSize(int32_t len) { return static_cast<int32_t>(SubrNameFieldSize(len)); }

int32_t SubrHeaderFieldSize() { return EvenFieldSize(gBuilder.resName[0]); }

// Writes tag, "KRSB" and the SStr name with its zero pad at p (2 + 4 + even size bytes).
void WriteTagAndName(uint8_t* p, uint16_t tag, const uint8_t* name, int32_t len) {
  WriteBE16(p + kSubrTag, tag);
  std::memcpy(p + kSubrMark, kCodeMark, kCodeMarkSize);
  p[kSubrName] = static_cast<uint8_t>(len);
  std::memcpy(p + kSubrName + 1, name, static_cast<size_t>(len));
  std::memset(p + kSubrName + 1 + len, 0, static_cast<size_t>(EvenFieldSize(len) - 1 - len));
}

// The ASCII letters and digits of IsLetterChar and IsDigitChar, tested in line for every
// character of a subroutine name.
inline bool IsAlnum(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The end of a subroutine name that starts at name: its run of letters and digits, cut
// at 255 because the length lives in one byte.
const char* SubrNameEnd(const char* name, const char* end) {
  const char* p = name;
  while (p < end && IsAlnum(*p) && p - name < 255) ++p;
  return p;
}

// Says so when the record just added repeats an earlier name (letters compared without
// case, as the resource manager compares names): a loader could reach only one of them.
void WarnRepeatedName(const char* name, const char* end, std::unordered_set<std::string>* seen) {
  std::string folded(name, SubrNameEnd(name, end));
  std::string shown = folded;
  for (char& c : folded) c = static_cast<char>(ToLowerChar(static_cast<uint8_t>(c)));
  if (!seen->insert(folded).second) {
    MsgPrintf("warning: subroutine name '%s' appears twice in map file", shown.c_str());
  }
}

// Closes the map file at the end of the build; the build's result, or the close error.
int32_t CloseMapFile(FileRef mapFile, int32_t result) {
  if (mapFile == 0) return result;
  int32_t err = FMClose(mapFile);
  if (err != 0) {
    MsgPrintf("FMClose error %ld on map file", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".map"));
  }
  return result != 0 ? result : err;
}

// The build once the map text is in memory: read and stamp the image, make the
// subroutine list from the map's markers and the PLAT block, close the map, write the
// output. 0, 1, or the code of a failed close of the map file. The map file is closed
// (and *mapFile set to 0) before the output is written: a close that fails after the
// output step would report a failed build for an output already written.
int32_t BuildFromMap(int32_t version, const char* map, int32_t mapLen, FileRef* mapFile) {
  Handle image = ReadCodeImage(mapLen);
  if (!image || PatchImageHeader(image, version) != 0) return 1;

  Handle list;
  const char* end = map + mapLen;
  const char* marker = FindNextMarker(map, end);
  if (marker) {
    if (!(list = NewSubrList())) return 1;
    std::unordered_set<std::string> seen;
    for (; marker; marker = FindNextMarker(marker, end)) {
      if (!AddSubrRecord(marker, end, map, list)) return 1;
      WarnRepeatedName(marker, end, &seen);
    }
    if (!TackOnKIsbEnd(list)) return 1;
  }

  Handle plat = AZNewHandle(kPlatformTextSize);
  if (!plat) {
    MsgPrintf("memory error");
    return 1;
  }
  std::memcpy(AZDeref(plat), kPlatformText, kPlatformTextSize);
  int32_t err = CloseMapFile(*mapFile, 0);
  *mapFile = 0;
  if (err != 0) return err;
  gBuilder.outputResult = WriteResourceFile(image, list, plat);
  return 0;
}

}  // namespace

int32_t BuildCodeResource(int32_t version) {
  if (CPUserTextToPath(gBuilder.codeDirText, &gBuilder.codeDirPath) != 0) return 1;
  char* map = nullptr;
  int32_t mapLen = 0;
  FileRef mapFile = 0;
  int32_t result =
      ReadMapFile(&map, &mapLen, &mapFile) != 0 ? 1 : BuildFromMap(version, map, mapLen, &mapFile);
  return CloseMapFile(mapFile, result);
}

Handle ReadCodeImage(int32_t heldBytes) {
  int32_t err = CPAppendResFileName(gBuilder.codeDirPath, ".tmp");
  if (err != 0) {
    MsgPrintf("FAppendName error 1");
    CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
    return Handle();
  }

  Handle image;
  FileRef f = 0;
  int32_t size = 0;
  if ((err = FMOpen(&f, gBuilder.codeDirPath, kFMReadOnly, kFMShareAll)) != 0) {
    MsgPrintf("FMOpen error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
    FDumpPath(gBuilder.codeDirPath);
    f = 0;
  } else if ((err = FGetEOF(f, &size)) != 0) {
    MsgPrintf("FGetEOF error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
  } else if (!(image = AZNewHandle(size))) {
    MsgPrintf("memory error");
    CPPrintZoneHint(".tmp", int64_t{heldBytes} + size);
  } else if ((err = FMSeek(f, 0, kFMFromStart)) != 0) {
    MsgPrintf("FMSeek error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
    image = Handle();
  } else {
    AZLockHandle(image);
    err = FMRead(f, size, nullptr, AZDeref(image));
    AZUnlockHandle(image);
    if (err != 0) {
      MsgPrintf("FMRead error %ld", err);
      CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
      image = Handle();
    }
  }
  if (f != 0 && (err = FMClose(f)) != 0) {
    MsgPrintf("FMClose error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".tmp"));
  }

  if ((err = FDirName(gBuilder.codeDirPath, gBuilder.codeDirPath)) != 0) {
    MsgPrintf("FDirName error %ld", err);
    CPPrintCodeMeaning(err, gBuilder.codeDirText);
  }
  return image;
}

int32_t PatchImageHeader(Handle image, int32_t version) {
  int32_t size = AZGetHandleSize(image);
  uint8_t* p = AZDeref(image);
  if (size < kImageSelectorOffset + kImageSelectorSize) {
    MsgPrintf("code image %p.tmp is too short for its header: %ld bytes", gBuilder.resName, size);
    return 1;
  }
  int32_t n = static_cast<int16_t>(ReadLE16(p + kImageSelectorOffset));
  int32_t base = static_cast<int32_t>(ImageGroupBase(n));
  if (n < 0 || size - kImageGroupEnd < base) {
    MsgPrintf("code image %p.tmp cannot hold its header fields: n = %ld, %ld bytes",
              gBuilder.resName, n, size);
    return 1;
  }
  std::memcpy(p + base + kImageTypeOffset, &gBuilder.codeType, 4);
  WriteBE32(p + base + kImageVersionOffset, static_cast<uint32_t>(version));
  WriteLE32(p + base + kImageSizeOffset, static_cast<uint32_t>(size));
  std::memset(p + base + kImageZeroOffset, 0, 4);
  return 0;
}

Handle NewSubrList() {
  gBuilder.subrCount = 0;
  int32_t s = SubrHeaderFieldSize();
  Handle list = AZNewHandle(s + kSubrListRecords);
  if (!list) return list;
  uint8_t* p = AZDeref(list);
  WriteTagAndName(p, kSubrTagHeader, gBuilder.resName + 1, gBuilder.resName[0]);
  // the zero word and the count, written at the end
  std::memset(p + s + kSubrListZero, 0, kSubrListRecords - kSubrListZero);
  return list;
}

Handle AddSubrRecord(const char* name, const char* end, const char* mapStart, Handle list) {
  ++gBuilder.subrCount;
  const char* nameEnd = SubrNameEnd(name, end);
  int32_t n = static_cast<int32_t>(nameEnd - name);
  int32_t t = EvenFieldSize(n);
  int32_t old = AZGetHandleSize(list);
  if (AZSetHandleSize(list, old + kSubrRecSize + t) != 0) return Handle();

  AZLockHandle(list);
  uint8_t* rec = AZDeref(list) + old;
  WriteTagAndName(rec, kSubrTagRecord, reinterpret_cast<const uint8_t*>(name), n);
  WriteBE32(rec + t + kSubrRecOne, 1);
  WriteBE32(rec + t + kSubrRecAddress, ReadMapAddress(nameEnd, mapStart, end));
  std::memset(rec + t + kSubrRecZero16, 0, kSubrRecSize - kSubrRecZero16);
  AZUnlockHandle(list);
  return list;
}

Handle TackOnKIsbEnd(Handle list) {
  int32_t old = AZGetHandleSize(list);
  if (AZSetHandleSize(list, old + kSubrTagSize) != 0) {
    MsgPrintf("memory error in TackOnKIsbEnd");
    return Handle();
  }
  uint8_t* p = AZDeref(list);
  WriteBE16(p + old, kSubrTagEnd);
  WriteBE32(p + SubrHeaderFieldSize() + kSubrListCount, static_cast<uint32_t>(gBuilder.subrCount));
  return list;
}
