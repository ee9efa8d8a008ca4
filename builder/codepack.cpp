#include "codepack.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build.h"
#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "platform/hostpath.h"
#include "support/decrec.h"
#include "support/report.h"
#include "support/strutil.h"
#include "support/textnum.h"

BuilderState gBuilder;

namespace {

constexpr OSType kBlankType = MakeOSType("    ");

enum class Option { kNone, kType, kVersion, kVi, kZone, kName, kCodeDir, kRsrcFile };

// Option letters are matched without regard to case; the argument must be exactly the
// dash and its letters, so "-tt" or "-vix" are not options.
Option MatchOption(const char* arg) {
  size_t len = std::strlen(arg);
  char c1 = len >= 2 ? static_cast<char>(ToLowerChar(static_cast<uint8_t>(arg[1]))) : 0;
  if (len == 2) {
    switch (c1) {
      case 't':
        return Option::kType;
      case 'v':
        return Option::kVersion;
      case 'm':
        return Option::kZone;
      case 'c':
        return Option::kName;
      case 'd':
        return Option::kCodeDir;
      case 'r':
        return Option::kRsrcFile;
      default:
        return Option::kNone;
    }
  }
  if (len == 3 && c1 == 'v' && ToLowerChar(static_cast<uint8_t>(arg[2])) == 'i') {
    return Option::kVi;
  }
  return Option::kNone;
}

// -t: a leading apostrophe is skipped and at most four characters go over the blanks.
void SetCodeType(const char* value) {
  if (*value == '\'') ++value;
  char text[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && value[i]; ++i) text[i] = value[i];
  std::memcpy(&gBuilder.codeType, text, 4);
}

// -m: read like the "%ld" scan (leading white space, a sign, digits); without a number
// the size keeps its previous value. Values beyond 32 bits are held at the nearest end.
void SetZoneSize(const char* value) {
  const char* p = value;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = p + (*p == '+' || *p == '-');
  if (std::isdigit(static_cast<unsigned char>(*digits))) {
    long v = std::strtol(p, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    gBuilder.appZoneSize = static_cast<int32_t>(v);
  }
  MsgPrintf("application zone set to %ld bytes", gBuilder.appZoneSize);
}

// The smallest zone size, a multiple of 4 KB, whose application zone keeps room for bytes
// besides what the set-up takes (DSMemZone's quarter, 30 master blocks, headers) and the
// smaller blocks of the rest of the build and the output step.
int64_t ZoneSizeFor(int64_t bytes) {
  constexpr int64_t kSetUp = 30 * 272 + 44 + 64;
  constexpr int64_t kRest = 16384;
  int64_t room = bytes + kSetUp + kRest;
  int64_t size = (room * 4 + 2) / 3;  // three quarters of the size stay in the zone
  size = (size + 4095) / 4096 * 4096;
  return std::max<int64_t>(size, kMinZoneSize);
}

// Applies one option and its value. Answers false when the run must end.
bool ApplyOption(Option opt, const char* value, int32_t* version) {
  switch (opt) {
    case Option::kType:
      SetCodeType(value);
      break;
    case Option::kVersion: {
      if (std::strlen(value) != 1) {
        MsgPrintf("version must be one digit");
        return false;
      }
      const char* cursor = value;
      *version = ScanInt(&cursor, 1);
      break;
    }
    case Option::kVi:
      gBuilder.viText = value;
      break;
    case Option::kZone:
      SetZoneSize(value);
      break;
    case Option::kName:
      AscStrToSStr(value, gBuilder.resName);
      break;
    case Option::kCodeDir:
      gBuilder.codeDirText = value;
      break;
    case Option::kRsrcFile:
      gBuilder.rsrcFileText = value;
      break;
    case Option::kNone:
      break;
  }
  return true;
}

bool IsKnownType(OSType t) {
  return t == MakeOSType("KRSB") || t == MakeOSType("CIN ") || t == MakeOSType("DRVR");
}

}  // namespace

int32_t CPUserTextToPath(const char* text, Path* p) {
  int32_t err = FUserTextToPath(text, p);
  if (err != 0) MsgPrintf("FTextToPath error");
  return err;
}

int32_t CPAppendResFileName(Path p, const char* ext) {
  uint8_t name[256];
  SStrCopy(name, gBuilder.resName);
  uint8_t e[256];
  AscStrToSStr(ext, e);
  SStrAppend(name, e);
  return FAppendName(p, name);
}

void CPPrintZoneHint(const char* ext, int64_t bytes) {
  int64_t size = ZoneSizeFor(bytes);
  if (size > INT32_MAX) {
    MsgPrintf("%p%s needs more than the largest application zone (-m %ld)", gBuilder.resName, ext,
              static_cast<int32_t>(INT32_MAX));
    return;
  }
  MsgPrintf("%p%s needs an application zone of at least %ld bytes: use -m %ld", gBuilder.resName,
            ext, static_cast<int32_t>(size), static_cast<int32_t>(size));
}

void CPResetState() {
  gBuilder = BuilderState{};
  gBuilder.codeType = kBlankType;
}

void PrintUsage() {
  MsgPrintf(
      "# Usage - codepack -c <name> -t <type> -d <code's directory> \n"
      " -r <resource file> -v <version> -vi <vi for KRSB replacement>");
}

void CPPrintHelp() {
  std::fputs(
      "usage: codepack -c <name> -t <type> -v <version> -d <code's directory>\n"
      "                [-r <resource file>] [-vi <vi file>] [-m <zone size>]\n"
      "       codepack --help | -h | --version\n"
      "\n"
      "Writes <name>.ksb, holding the resources PLAT, KRSB and KIsb, from the linked\n"
      "code image <name>.tmp and the linker map <name>.map of the code directory.\n"
      "Each option is followed by its value as the next argument, in any order.\n"
      "\n"
      "  -c <name>       name of the code resource, at most 251 characters (required)\n"
      "  -t <type>       code type: KRSB, CIN or DRVR (required)\n"
      "  -v <version>    one character: a digit gives 0 to 9, any other 0 (required)\n"
      "  -d <directory>  code directory: holds <name>.tmp and <name>.map and receives\n"
      "                  <name>.ksb; DOS text (C:\\src\\demo) or a host path (required)\n"
      "  -r <file>       copy every resource of this resource file into the output\n"
      "  -vi <vi file>   put the three resources into this existing vi file instead\n"
      "                  of writing <name>.ksb\n"
      "  -m <bytes>      size of the application memory zone (0: 131072 bytes)\n"
      "  -h, --help      print this text and end\n"
      "  --version       print the version and end\n",
      stdout);
}

int CPParseCommandLine(int argc, char** argv, int32_t* version) {
  const char* prog = argv[0] ? argv[0] : "codepack";
  CPResetState();
  *version = -1;
  for (int i = 1; i < argc; i += 2) {
    if (argv[i][0] != '-') {
      MsgPrintf("%s - need an option (dash-character) for arg %ld", prog, i);
      PrintUsage();
      return kExitFailed;
    }
    Option opt = MatchOption(argv[i]);
    if (opt == Option::kNone) {
      MsgPrintf("%s - \"%s\" is not an option.", prog, argv[i]);
      PrintUsage();
      return kExitFailed;
    }
    // An option standing last has no value: refuse it rather than read past argv.
    if (i + 1 >= argc) {
      MsgPrintf("%s - \"%s\" needs a value", prog, argv[i]);
      PrintUsage();
      return kExitFailed;
    }
    if (!ApplyOption(opt, argv[i + 1], version)) return kExitFailed;
  }

  char typeText[5] = {};
  std::memcpy(typeText, &gBuilder.codeType, 4);
  const char* refusal = nullptr;
  if (argc - 1 < 2) {
    refusal = "%s - not enough arguments";
  } else if (!IsKnownType(gBuilder.codeType)) {
    MsgPrintf("%s - has an unrecognized type '%.4s'", prog, typeText);
    PrintUsage();
    return kExitFailed;
  } else if (gBuilder.resName[0] == 0) {
    refusal = "%s - needs a -c [control name] option";
  } else if (*version == -1) {
    refusal = "%s - needs a -v [version number] option (1 or 2)";
  } else if (!gBuilder.codeDirText) {
    // The message names -l although the directory comes with -d; scripts match it.
    refusal = "%s - needs an -l [korvane directory] option";
  }
  if (refusal) {
    MsgPrintf(refusal, prog);
    PrintUsage();
    return kExitFailed;
  }
  return 0;
}

namespace {

// The longest -c name whose <name>.tmp, <name>.map and <name>.ksb are whole file names:
// a longer one would be cut to the same 255 characters for all three.
constexpr int32_t kMaxResNameLength = 255 - 4;

// The Path of <resName><ext> in dir, as a new handle in *out. 0 or the failure's code.
int32_t NamedFilePath(Path dir, const char* ext, Path* out) {
  *out = FAssignPath(Path(), dir);
  if (!*out) return kMemFullErr;
  return CPAppendResFileName(*out, ext);
}

// The -c name with ext, as text for a message.
std::string NamedFileText(const char* ext) {
  return std::string(reinterpret_cast<const char*>(gBuilder.resName + 1), gBuilder.resName[0]) +
         ext;
}

// Refuses a run whose output is one of its inputs: the code image, the map or the -r
// file (through a link or another name of the same file too). 0, or kExitFailed after
// the line saying which.
int CheckOutputIsNoInput(const char* prog) {
  Path out = gBuilder.viPath, image, map;
  int32_t err = NamedFilePath(gBuilder.codeDirPath, ".tmp", &image);
  if (err == 0) err = NamedFilePath(gBuilder.codeDirPath, ".map", &map);
  if (err == 0 && !gBuilder.viText) err = NamedFilePath(gBuilder.codeDirPath, ".ksb", &out);
  if (err != 0) {
    MsgPrintf("memory error");
    return kExitFailed;
  }
  std::string outName = gBuilder.viText ? gBuilder.viText : NamedFileText(".ksb");
  std::string input;
  if (FSameFile(out, image)) {
    input = "the code image " + NamedFileText(".tmp");
  } else if (FSameFile(out, map)) {
    input = "the map " + NamedFileText(".map");
  } else if (gBuilder.rsrcFilePath && FSameFile(out, gBuilder.rsrcFilePath)) {
    input = std::string("the -r file ") + gBuilder.rsrcFileText;
  }
  if (!gBuilder.viText) FFreePath(out);
  FFreePath(image);
  FFreePath(map);
  if (input.empty()) return 0;
  MsgPrintf("%s - the output %s is the same file as %s; nothing was written", prog, outName.c_str(),
            input.c_str());
  return kExitFailed;
}

}  // namespace

int CPMain(int argc, char** argv) {
  // Relative names mean the directory the run was started in, whatever happens later.
  HPPinStartDir();
  int32_t version = -1;
  if (CPParseCommandLine(argc, argv, &version) != 0) return kExitFailed;
  const char* prog = argv[0] ? argv[0] : "codepack";
  if (gBuilder.resName[0] > kMaxResNameLength) {
    MsgPrintf(
        "%s - the -c name is longer than %ld characters: <name>.tmp, <name>.map and "
        "<name>.ksb would not be whole, distinct file names",
        prog, kMaxResNameLength);
    return kExitFailed;
  }

  if (gBuilder.appZoneSize > 0 && gBuilder.appZoneSize < kMinZoneSize) {
    // The memory manager would end the run with its fatal report: refuse the size here.
    MsgPrintf("%s - -m %ld is too small: the application zone needs at least %ld bytes", argv[0],
              gBuilder.appZoneSize, kMinZoneSize);
    return kExitFailed;
  }
  if (MInitMemory(gBuilder.appZoneSize) != 0) {
    MsgPrintf("%s - cannot set up an application zone of %ld bytes", argv[0], gBuilder.appZoneSize);
    return kExitFailed;
  }
  SupportInit();
  FInit();

  if (gBuilder.viText) {
    if (CPUserTextToPath(gBuilder.viText, &gBuilder.viPath) != 0) return kExitFailed;
    MsgPrintf("into vi %s", gBuilder.viText);
  }
  // Every name is resolved before the first file is opened. A -r text that names no
  // path is reported by the copy, where it always was.
  if (CPUserTextToPath(gBuilder.codeDirText, &gBuilder.codeDirPath) != 0) {
    return kExitFailed;
  }
  if (gBuilder.rsrcFileText &&
      FUserTextToPath(gBuilder.rsrcFileText, &gBuilder.rsrcFilePath) != 0) {
    if (gBuilder.rsrcFilePath) FFreePath(gBuilder.rsrcFilePath);
    gBuilder.rsrcFilePath = Path();
  }
  if (CheckOutputIsNoInput(prog) != 0) return kExitFailed;
  if (BuildCodeResource(version) != 0) {
    MsgPrintf("error building resource file");
    return kExitFailed;
  }
  return gBuilder.outputResult == 0 ? kExitOk : kExitFailed;
}
