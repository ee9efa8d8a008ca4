// codepack: the builder's state record, the command line and the build driver.
//
// codepack's own functions carry the prefix CP, as every manager's carry theirs; the
// steps of the build keep the names its documentation gives them (BuildCodeResource,
// ReadMapFile, AddSubrRecord, WriteResourceFile, ...).
#pragma once

#include <cstdint>

#include "mgtypes.h"

// The one state record of a codepack run, shared by the command line, the build and the
// output step. Texts point into the argument vector.
struct BuilderState {
  OSType codeType = 0;                 // -t: four characters in text order, blanks when unset
  int32_t subrCount = 0;               // number of subroutine records built from the map
  uint8_t resName[256] = {};           // -c: SStr, cut at 255 characters
  int32_t appZoneSize = 0;             // -m: bytes; 0 selects the memory manager's default
  const char* codeDirText = nullptr;   // -d
  const char* rsrcFileText = nullptr;  // -r
  const char* viText = nullptr;        // -vi
  Handle codeDirPath;                  // made from codeDirText by the build
  Handle rsrcFilePath;                 // made from rsrcFileText by the output step
  Handle viPath;                       // made from viText by the driver
  int32_t outputResult = -1;           // result of the output step; -1 while it has not run
};
extern BuilderState gBuilder;

// Exit statuses: 0 when the output was written, 2 for a refused command line or a
// failed build or output step; the fatal reports end with 1 on their own.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 2;

// The smallest -m with which the memory manager sets up its zones: it keeps a quarter of
// the size for DSMemZone and needs more than 40000 bytes besides.
inline constexpr int32_t kMinZoneSize = 53334;
static_assert(kMinZoneSize - (kMinZoneSize >> 2) > 40000 &&
              (kMinZoneSize - 1) - ((kMinZoneSize - 1) >> 2) <= 40000);

// After a "memory error" for <name> plus ext: the line that names the -m size with which
// the build holds bytes (everything it keeps in the application zone at that point).
void CPPrintZoneHint(const char* ext, int64_t bytes);

// Makes *p from a path text the user typed (FUserTextToPath). 0, or its code after the
// line "FTextToPath error".
int32_t CPUserTextToPath(const char* text, Handle* p);

// Appends the file name <-c name><ext> to p (FAppendName); the -c name itself is left as
// it was. 0 or FAppendName's code.
int32_t CPAppendResFileName(Handle p, const char* ext);

// Sets gBuilder to its start values.
void CPResetState();

// Prints the two-line usage text as one message.
void PrintUsage();

// Writes the --help text to standard output: the synopsis and every option with its
// meaning. The refusals of the command line keep printing the short usage text.
void CPPrintHelp();

// Reads and checks the command line into gBuilder and *version. Answers 0 when the
// build may run, else kExitFailed after printing why.
int CPParseCommandLine(int argc, char** argv, int32_t* version);

// The whole run; answers the exit status.
int CPMain(int argc, char** argv);
