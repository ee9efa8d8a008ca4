// ksbdump: shows what is inside a resource file (a .ksb that codepack wrote, a vi, any
// file of the resource format): its header, its resources with their known contents
// decoded, the layout of its bytes, and a check of everything a loader relies on.
//
// A file is looked at twice. The raw reader (KdParseRaw) walks the bytes of the file
// itself, trusting nothing: it gives the offsets, the attributes as stored and the
// layout, and explains what is wrong with a damaged file. The listing itself comes from
// the resource manager, which opens the file read-only and refuses a damaged map; the
// two walk the map in the same order, so that the n-th reference of one is the n-th of
// the other.
//
// Every text names bytes from the file through KdQuote: printable ASCII as it is, every
// other byte as the escape encoder writes it (\n, \t, \1F, ...), and the quote and the
// backslash with a backslash before them; DecodeEscapedChar reads such a text back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mgtypes.h"
#include "resource/codelayout.h"
#include "resource/rsrclayout.h"
#include "support/fmtargs.h"
#include "support/textfmt.h"

// ---- Exit statuses ---------------------------------------------------------------------

inline constexpr int kKdExitDone = 0;
inline constexpr int kKdExitFatal = 1;   // the fatal reports of the manager library
inline constexpr int kKdExitFailed = 2;  // a file cannot be read or fails --check; a
                                         // refused command line

// ---- Text helpers ------------------------------------------------------------------------

// Appends fmt formatted by the formatted text engine (no length limit) to out.
void KdAppendArgs(std::string& out, const char* fmt, FmtArgCursor& args);
template <typename... A>
void KdAppend(std::string& out, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  KdAppendArgs(out, fmt, cur);
}
template <typename... A>
std::string KdFormat(const char* fmt, A... a) {
  std::string s;
  KdAppend(s, fmt, a...);
  return s;
}

// bytes between two quote characters, escaped as said above (quote is ' or ").
std::string KdQuote(const std::string& bytes, char quote = '"');
// bytes as a JSON string: each byte b is the character U+00bb, written as ASCII (", \ and
// the control characters escaped, bytes from 127 up as \u00XX).
std::string KdJsonString(const std::string& bytes);
// A short text for a result code of the library ("not found", "not a resource file").
std::string KdErrText(int32_t code);
// A number as decimal text.
std::string KdNum(int64_t v);
// The four characters of a code in reading order, and back.
std::string KdTypeText(OSType type);
OSType KdTypeCode(const std::string& four);

// ---- The raw reader ------------------------------------------------------------------------
//
// It takes the layout of a resource file (resource/rsrclayout.h) and of the code
// resource (resource/codelayout.h) from the library's headers, and nothing else: the
// parsing is its own.

// One 32-byte header: the file's own at offset 0, or the map's copy of it.
struct KdHeader {
  bool present = false;  // all 32 bytes lie in the file
  std::string magic, lineEnd;
  int32_t version = 0;
  std::string fileType, creator;
  int32_t mapOffset = 0, mapSize = 0, dataAreaOffset = 0, dataAreaSize = 0;
};

struct KdRawRef {
  int64_t pos = 0;  // file offset of the reference
  int32_t id = 0, nameOffset = -1, attrs = 0, dataOffset = 0;
  bool named = false;     // nameOffset is not -1
  bool nameRead = false;  // and the name lies inside the file and the name list
  std::string name;
  int64_t nameEnd = 0;      // name list offset behind the name, when read
  int64_t entryPos = -1;    // file offset of the data entry
  bool lengthRead = false;  // its length word lies inside the file
  int64_t length = -1;      // the length word (-1 when not read)
  bool entryBad = false;    // a fetch refuses the entry (entryProblems says why)
};

struct KdRawType {
  int64_t pos = 0;  // file offset of the type entry
  std::string type;
  int32_t countMinusOne = 0, refListOffset = 0;
  int64_t refsPos = 0;         // file offset of its first reference
  int64_t declared = 0;        // references it declares (countMinusOne + 1, 0 when negative)
  std::vector<KdRawRef> refs;  // the ones that lie inside the map and the file
};

struct KdRaw {
  int64_t fileSize = 0;
  KdHeader header;            // at file offset 0
  bool hasMap = false;        // the header gives a map (mapSize not 0)
  KdHeader copy;              // the map's copy of the header
  bool hasMapHeader = false;  // the map's 52-byte header lies in the file and the map
  int32_t mapAttr = 0, typeListOffset = 0, nameListOffset = 0, typeCountMinusOne = 0;
  bool hasTypeCount = false;
  int64_t declaredTypes = 0;                     // typeCountMinusOne + 1 (0 when negative)
  std::vector<KdRawType> types;                  // the entries that lie inside the map and the file
  int64_t dataAreaOffset = 0, dataAreaSize = 0;  // the data area the reader uses
  // What the resource manager's open checks in the header and the map, found wrong, in
  // file order: empty for a file it opens.
  std::vector<std::string> problems;
  // Data entries that a fetch would refuse: outside the data area or running past it.
  std::vector<std::string> entryProblems;
};

// Reads the size bytes at bytes as a resource file. Never reads outside them; the work
// is bounded by the file's size whatever the counts say.
void KdParseRaw(const uint8_t* bytes, int64_t size, KdRaw* raw);

// Total number of references read.
int64_t KdRawRefCount(const KdRaw& raw);

// ---- Decoding of known resource types ------------------------------------------------------

// KRSB, the code image, laid out as resource/codelayout.h says. With n = 0 the code type
// lies over n: such an image is recognised by its size field at 24, and nCovered is set.
struct KdImageInfo {
  bool decoded = false;  // the fields lie inside the image
  int32_t n = 0;
  bool nCovered = false;
  std::string codeType;
  uint32_t version = 0, sizeField = 0, zeroField = 0;
  uint32_t memEnd = 0;      // where the code resource's memory ends, zeroed data included
  uint64_t zeroedSize = 0;  // the zeroed bytes a loader gives behind the image
  bool sizeMatches = false;
};

// KIsb, the subroutine list, laid out as resource/codelayout.h says.
struct KdSubr {
  std::string name;
  uint32_t address = 0;
  // Filled by the examination from the KRSB of the same name: 1 inside, 0 outside,
  // -1 when there is no such image.
  int32_t inImage = -1;
  // The 4 bytes at the address, when the slot lies inside that image: the glue's initial
  // value ('BSRK' as a little-endian long, the bytes "KRSB") when the address is right.
  std::string slot;
};
struct KdSubrListInfo {
  bool hasName = false;
  std::string name;
  bool hasCount = false;
  uint32_t count = 0;
  std::vector<KdSubr> subrs;
  bool endTag = false;
};

// What a known type's data holds; kind is the type's four characters, or empty.
struct KdDecoded {
  std::string kind;
  std::string text;       // PLAT, STR
  KdImageInfo image;      // KRSB
  KdSubrListInfo list;    // KIsb
  bool hasImage = false;  // KIsb: a KRSB of the same name was found
  // KIsb: the loader's rules on its slots in that image that the checks below do not
  // word themselves (slots on the header or the entry point, slots sharing bytes).
  std::vector<std::string> slotProblems;
  std::string imageName;
  int32_t imageSize = 0;
  bool hasStrCount = false;  // STR#
  int32_t strCount = 0;
  std::vector<std::string> strings;  // STR#
  int32_t trailing = 0;              // STR , STR#: bytes behind the strings
  std::vector<std::string> problems;
};

// Decodes the data of a resource of the type (size bytes at data; data may be null when
// size is 0). Types other than PLAT, KRSB, KIsb, STR  and STR# leave kind empty.
// Nothing outside the data is read.
void KdDecode(const std::string& type, const uint8_t* data, int32_t size, KdDecoded* out);

// ---- Layout --------------------------------------------------------------------------------

enum class KdRegionKind {
  kHeader,
  kData,
  kMapHeader,
  kTypeList,
  kRefList,
  kNameList,
  kMap,
  kGap,
  kOverlap
};

struct KdRegion {
  KdRegionKind kind = KdRegionKind::kHeader;
  int64_t offset = 0, size = 0;
  std::string what;  // the region's description
  // A data entry that a fetch refuses, or an overlap with one: the entry's own problem
  // says more than the overlap.
  bool refused = false;
};

// The regions of the file in file order, with a gap row for bytes no region holds, an
// overlap row where two regions share bytes, and a gap row for the bytes behind the last
// region. Regions that run past the end of the file say so in their description.
std::vector<KdRegion> KdLayout(const KdRaw& raw);
// Whether KdLayout(raw) has an overlap row, found without describing the regions.
bool KdLayoutOverlaps(const KdRaw& raw);
const char* KdRegionKindName(KdRegionKind kind);

// ---- Examination of one file -----------------------------------------------------------------

struct KdResource {
  std::string type;
  int32_t id = 0;
  bool named = false;
  std::string name;
  int32_t attrs = 0;       // as stored in the file
  int32_t dataOffset = 0;  // from the data area
  int64_t fileOffset = 0;  // of the data entry
  int32_t size = 0;
  int32_t loadErr = 0;    // the resource manager could not load the data
  bool entryBad = false;  // and the raw reader says why
  std::string data;       // kept only when asked for (tests)
  KdDecoded decoded;
};

struct KdTypeListing {
  std::string type;
  std::vector<KdResource> resources;
};

struct KdFileArg {
  std::string display;  // as the user typed it
  std::string host;     // absolute host path
  std::string dos;      // absolute DOS text
  int32_t nameErr = 0;  // the text names no file of the DOS view
};

struct KdReport {
  std::string display;
  int32_t readErr = 0;  // the file's bytes could not be read at all
  std::string readErrText;
  KdRaw raw;
  int32_t openErr = 0;  // ROpenFile's answer
  std::vector<KdTypeListing> types;
  std::vector<KdRegion> layout;
  std::vector<std::string> problems;  // --check
  bool failed = false;                // this file makes the run end with status 2
};

struct KdOptions {
  bool json = false, layout = false, check = false;
  bool keepData = false;  // keep each resource's bytes in the report (tests); an entry that
                          // several references share is kept with the first alone
  // Read only what the raw reader looks at (the header, the map, the entries' length
  // words), not the whole file: for --source, which reads each resource's data itself.
  bool sparse = false;
};

// Makes the absolute host path and DOS text of a name typed on the command line (DOS
// text or a host path); a relative name means the directory the program was started in
// (HPPinStartDir).
KdFileArg KdMakeFileArg(const std::string& text);

// Reads the whole host file (absolute path) into bytes. 0, or a library code (7 not found,
// 8 access denied, 6 any other failure, 13 a file too large for the format) with a short
// text in *why.
int32_t KdReadFile(const std::string& host, std::vector<uint8_t>* bytes, std::string* why);
// Reads the n bytes at file offset at of the open file fd into *to: 0, 6 when a read
// fails, or 4 when the file ends before them.
int32_t KdReadData(int fd, int64_t at, int32_t n, std::string* to);

// Whether the host paths a and b name one existing file (links followed, hard links
// seen as one): a tool's output may never be one of its inputs.
bool KdSameFile(const std::string& a, const std::string& b);

// Reads, lists, lays out and checks one file as the options ask. The memory manager
// must be set up (KdInitManagers). Never fails: what went wrong is in the report.
KdReport KdExamine(const KdFileArg& arg, const KdOptions& opt);

// Asks the host to back the 2 MiB pages inside [p, p + n), not yet touched, with large
// pages: the records and texts of a big file then fault a few times instead of once per
// 4 KiB. Only advice; a refusal changes nothing.
void KdAdviseLargePages(const void* p, size_t n);

// Sets up the memory manager with room for files of up to largest bytes, the support
// library and the file manager. 0, or the memory manager's code.
int32_t KdInitManagers(int64_t largest);

// ---- Output ------------------------------------------------------------------------------------

// The text listing, layout and check lines of one file (as the options ask).
std::string KdTextReport(const KdReport& r, const KdOptions& opt);
// The one JSON document of a run.
std::string KdJsonReport(const std::vector<KdReport>& reports, const KdOptions& opt);

// ---- The program
// ---------------------------------------------------------------------------------

// Writes the data of the resource type:id of the file to out (a host path made by
// KdMakeFileArg, or "-" for standard output). A file that exists is replaced only once
// the new one is complete. Answers the exit status; on failure *err says why.
int KdExtract(const KdFileArg& file, OSType type, int32_t id, const KdFileArg& out,
              std::string* err);

// Parses "TYPE:ID": TYPE one to four characters (escapes allowed, blanks added up to
// four), ID a signed decimal number. false for anything else.
bool KdParseTypeId(const std::string& text, OSType* type, int32_t* id);

// The whole program; answers the exit status.
int KdMain(int argc, char** argv);
