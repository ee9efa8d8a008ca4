#include "utilmap.h"

#include <cstring>

#include "build.h"
#include "codeline.h"
#include "codepack.h"
#include "memory/memory.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// The ASCII letters and digits of IsLetterChar and IsDigitChar, tested in line: the map
// scans ask it for every byte of every marker line.
inline bool IsAlnum(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Map files made on this host end their lines with LF alone, DOS ones with CR LF.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

int32_t ReadMapFile(char** text, int32_t* length, FileRef* file) {
  *text = nullptr;
  *length = 0;
  *file = 0;
  int32_t err = CPAppendResFileName(gBuilder.codeDirPath, ".map");
  if (err != 0) {
    MsgPrintf("FAppendName error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".map"));
    return err;
  }

  err = FMOpen(file, gBuilder.codeDirPath, kFMReadOnly, kFMShareAll);
  if (err != 0) {
    *file = 0;
    MsgPrintf("FMOpen error %ld on map file", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".map"));
    FDumpPath(gBuilder.codeDirPath);
    if (err == kBadArgErr || err == kNotFoundErr) {
      MsgPrintf("%p.map must be in proper directory", gBuilder.resName);
    }
  } else if ((err = FGetEOF(*file, length)) != 0) {
    MsgPrintf("FGetEOF error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".map"));
  } else if ((*text = reinterpret_cast<char*>(AZNewPtr(*length))) == nullptr) {
    MsgPrintf("AZNewPtr error");
    CPPrintZoneHint(".map", *length);
    err = kMemFullErr;
  } else if ((err = FMRead(*file, *length, nullptr, *text)) != 0) {
    MsgPrintf("FMRead error %ld", err);
    CPPrintCodeMeaning(err, CPCodeDirFileText(".map"));
  }

  if (FDirName(gBuilder.codeDirPath, gBuilder.codeDirPath) != 0) MsgPrintf("FDirName error ");
  return err;
}

const char* FindNextMarker(const char* from, const char* end) {
  static const char kMarker[] = "gKRSB";
  // memchr finds the next 'g' in one sweep; only there are the five characters compared.
  for (const char* p = from; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, 'g', static_cast<size_t>(end - p)));
    if (p == nullptr) return nullptr;
    if (end - p >= 5 && std::memcmp(p, kMarker, 5) == 0) return p + 5;
  }
  return nullptr;
}

uint32_t ReadMapAddress(const char* pos, const char* start, const char* end) {
  const char* p = pos;
  while (p > start && !IsLineEnd(p[-1])) --p;
  while (p < end && !IsAlnum(*p)) ++p;
  if (end - p <= 7 || !IsAlnum(p[7])) {
    MsgPrintf("Error reading globals in map file");
    return 0;
  }
  return AscStrToNum(p, end, 'h');
}

void CPMapUtilStubA() { MG_ASSERT("Called a stub"); }

void CPMapUtilStubB() { MG_ASSERT("Called a stub"); }
