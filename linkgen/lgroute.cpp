// The toolchain routes: the `toolchain` directive, host path directories, and the link
// file and glue for the Watcom tools of this host and for the GNU tools.
#include "lgroute.h"

#include <cstring>

#include "platform/hostpath.h"

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }
bool IsEndChar(char c) { return c == '\r' || c == '\n'; }

bool AtEnd(const LinkgenState& st, int32_t q) {
  return q >= static_cast<int32_t>(st.text.size()) || IsEndChar(st.text[q]);
}

// The first entry of the value at pos, up to a blank, a line end or the end of the text.
std::string FirstEntry(const LinkgenState& st, int32_t pos) {
  int32_t q = pos;
  while (!AtEnd(st, q) && !IsBlankChar(st.text[q])) ++q;
  return st.text.substr(static_cast<size_t>(pos), static_cast<size_t>(q - pos));
}

// Under a route, a value holding '/' is a host path.
bool IsHostValue(const LinkgenState& st, int32_t pos) {
  return st.route != LgRoute::kDos && FirstEntry(st, pos).find('/') != std::string::npos;
}

// Letters, digits and the characters a host path may hold in a link file or script.
bool IsHostPathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'()-^_`{}~@./+", c));
}

int Refuse(LinkgenState& st, const char* fmt) {
  LgPrintf(st, fmt, st.curDirective.c_str());
  return 1;
}

// kLgPathChars under a route: the characters of host paths, and with dosToo those of DOS text.
int CheckHostChars(LinkgenState& st, int32_t pos, bool dosToo) {
  for (int32_t q = pos; !AtEnd(st, q); ++q) {
    char c = st.text[q];
    if (!IsHostPathChar(c) && !IsBlankChar(c) && !(dosToo && (c == ':' || c == '\\'))) {
      LgPrintf(st, "unexpected symbol '%.1s' for directive '%s'\n", st.text.data() + q,
               st.curDirective.c_str());
      return 1;
    }
  }
  return 0;
}

// kLgPathChars, kLgFullPath and kLgOneDirEntry for a host path: its characters, an absolute path,
// no trailing '/'.
int CheckHostDir(LinkgenState& st, int32_t pos, int kind) {
  if (kind == kLgPathChars) return CheckHostChars(st, pos, false);
  std::string entry = FirstEntry(st, pos);
  if (kind == kLgFullPath && (entry.empty() || entry[0] != '/')) {
    return Refuse(st, "not a full filename on directive '%s'\n");
  }
  if (kind == kLgOneDirEntry && entry.size() > 1 && entry.back() == '/') {
    return Refuse(st, "directive '%s' cannot end with a slash\n");
  }
  return kind == kLgOneDirEntry ? CheckOutDirective(st, pos, kLgOneEntry) : 0;
}

// A stored DOS directory (with its backslash) as the host path it names, ending in '/'.
int HostDir(LinkgenState& st, const std::string& dos, std::string* host) {
  std::string bare = dos;
  while (bare.size() > 1 && bare.back() == '\\') bare.pop_back();
  if (HPDosToHost(bare, host) != kNoErr) {
    LgPrintf(st, "directory %s has no host path\n", dos.c_str());
    return 1;
  }
  if (host->empty() || host->back() != '/') *host += '/';
  return 0;
}

// An objFiles entry as the host names it: DOS text through the DOS view, the rest as typed.
int HostEntry(LinkgenState& st, const std::string& entry, std::string* host) {
  if (entry.find('\\') == std::string::npos && !HPIsDosText(entry)) {
    *host = entry;
    return 0;
  }
  if (HPDosToHost(entry, host) != kNoErr) {
    LgPrintf(st, "file %s has no host path\n", entry.c_str());
    return 1;
  }
  return 0;
}

int WriteLine(LinkgenState& st, int file, const std::string& line) {
  std::string text = line + "\n";
  return WriteText(st, file, text.data(), static_cast<long>(text.size()));
}

int WriteLines(LinkgenState& st, int file, std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) {
    if (WriteLine(st, file, line)) return 1;
  }
  return 0;
}

bool IsCin(const LinkgenState& st) { return st.typeText.compare(0, 3, "CIN") == 0; }

int WatcomLinkLines(LinkgenState& st) {
  std::string krsb, wc;
  if (HostDir(st, st.krsbDir, &krsb) || HostDir(st, st.wcDir, &wc)) return 1;
  const int f = st.lnkFile;
  // The C library is searched, so that the linker takes only the members the code needs
  // (64-bit division, memset and the like); the members named below are taken always.
  const std::string clib = wc + "lib386/win/clib3r";
  if (WriteLines(st, f,
                 {"library " + krsb + "krlib", "library " + clib, "f " + krsb + "krsbstrt.obj"})) {
    return 1;
  }
  if (IsCin(st) && WriteLine(st, f, "f " + krsb + "cinmain.obj")) return 1;
  if (WriteLine(st, f, "f " + st.nameText + ".obj")) return 1;
  if (st.gluFile >= 0 && WriteLine(st, f, "f " + st.nameText + ".kob")) return 1;
  return WriteLines(
      st, f, {"f " + clib + "(hugeval)", "f " + clib + "(seterrno)", "f " + clib + "(errno)"});
}

// The script places the image at 0 so that every address in the map is an offset in the
// image; the start-up object's header section comes first.
int GnuLinkLines(LinkgenState& st) {
  std::string krsb;
  if (HostDir(st, st.krsbDir, &krsb)) return 1;
  const int f = st.lnkFile;
  if (WriteLines(
          st, f,
          {"/* GNU linker script of the code resource " + st.nameText + ", written by linkgen. */",
           "OUTPUT_FORMAT(\"elf32-i386\")", "OUTPUT_ARCH(i386)", "ENTRY(KrsbHeader)",
           "INPUT(" + krsb + "krsbstrt.o)"})) {
    return 1;
  }
  if (IsCin(st) && WriteLine(st, f, "INPUT(" + krsb + "cinmain.o)")) return 1;
  if (WriteLine(st, f, "INPUT(" + st.nameText + ".o)")) return 1;
  if (st.gluFile >= 0 && WriteLine(st, f, "INPUT(" + st.nameText + ".kob)")) return 1;
  return 0;
}

}  // namespace

int LgReadToolchain(LinkgenState& st) {
  const std::string& t = st.text;
  const std::string d = "toolchain";
  const int32_t n = static_cast<int32_t>(t.size());
  const int32_t m = static_cast<int32_t>(d.size());
  int32_t found = -1;
  for (int32_t i = 0; n - i > m; ++i) {
    const char after = t[i + m];
    if (t.compare(i, m, d) != 0 || !(after == ' ' || (after >= 9 && after <= 13) || after == '=')) {
      continue;
    }
    int32_t j = i - 1;
    while (j >= 0 && IsBlankChar(t[j])) --j;
    if (j < 0 || t[j] == '\n') {
      found = i;
      break;
    }
    if (t[j] == '#') return 0;
  }
  if (found < 0) return 0;
  st.curDirective = d;
  int32_t q = found + m;
  while (!AtEnd(st, q) && t[q] != '=') ++q;
  if (AtEnd(st, q)) return Refuse(st, "no '=' found after directive '%s'\n");
  ++q;
  while (q < n && IsBlankChar(t[q])) ++q;
  if (AtEnd(st, q)) return Refuse(st, "no info after directive %s\n");
  if (CheckOutDirective(st, q, kLgOneEntry)) return 1;
  std::string value = FirstEntry(st, q);
  if (value == "watcom") {
    st.route = LgRoute::kWatcom;
  } else if (value == "gnu") {
    st.route = LgRoute::kGnu;
  } else {
    return Refuse(st, "directive '%s' must be 'watcom' or 'gnu'\n");
  }
  return 0;
}

int LgCheckDir(LinkgenState& st, int32_t pos, int kind) {
  if ((kind == kLgPathChars || kind == kLgFullPath || kind == kLgOneDirEntry) && pos >= 0 &&
      pos < static_cast<int32_t>(st.text.size()) && IsHostValue(st, pos)) {
    return CheckHostDir(st, pos, kind);
  }
  return CheckOutDirective(st, pos, kind);
}

int LgCheckObjFiles(LinkgenState& st, int32_t pos) {
  if (st.route == LgRoute::kDos || pos < 0 || pos >= static_cast<int32_t>(st.text.size()) ||
      IsBlankChar(st.text[pos])) {
    return CheckOutDirective(st, pos, kLgPathChars);
  }
  return CheckHostChars(st, pos, true);
}

int LgStoreDir(LinkgenState& st, std::string* dir, bool isCodeDir) {
  if (st.route == LgRoute::kDos) return 0;
  if (dir->find('/') != std::string::npos) {
    std::string host = dir->substr(0, dir->size() - 1);  // without the backslash appended
    std::string dos;
    if (HPHostToDos(host, &dos) != kNoErr) {
      LgPrintf(st, "directory %s has no DOS name\n", host.c_str());
      return 1;
    }
    if (dos.back() != '\\') dos += '\\';
    *dir = dos;
  }
  if (isCodeDir) {
    st.lnkFileName = st.codeDir + st.nameText + (st.route == LgRoute::kGnu ? ".ld" : ".lnk");
    st.gluFileName = st.codeDir + st.nameText + ".glu";
  }
  return 0;
}

int LgCreateGlue(LinkgenState& st) {
  if (st.route == LgRoute::kWatcom) {
    return WriteLines(st, st.gluFile,
                      {"#pragma aux retPrag = 0xc3 parm []", "void retPrag(long);", ""});
  }
  // The markers' initial value is a multi-character constant, by design.
  return WriteLines(st, st.gluFile,
                    {"/* Glue of the code resource " + st.nameText + ", written by linkgen. */",
                     "#pragma GCC diagnostic ignored \"-Wmultichar\"", ""});
}

int LgGlueLines(LinkgenState& st, const std::string& name) {
  const int f = st.gluFile;
  if (st.route == LgRoute::kWatcom) {
    return WriteLines(st, f,
                      {"long gKRSB" + name + " = 'BSRK';", "void " + name + "(void);",
                       "void " + name + "() {", "\tretPrag(gKRSB" + name + ");", "\t}", ""});
  }
  // The function has no frame of its own: it jumps on with the caller's stack untouched,
  // as the Watcom glue's push and return do.
  return WriteLines(st, f,
                    {"long gKRSB" + name + " = 'BSRK';", "void " + name + "(void);",
                     "__attribute__((naked)) void " + name + "(void) {",
                     "\t__asm__(\"jmp *gKRSB" + name + "\");", "\t}", ""});
}

int LgWriteLinkFile(LinkgenState& st) {
  return st.route == LgRoute::kGnu ? GnuLinkLines(st) : WatcomLinkLines(st);
}

int LgObjFileLine(LinkgenState& st, const std::string& entry) {
  std::string host;
  if (HostEntry(st, entry, &host)) return 1;
  return WriteLine(st, st.lnkFile, st.route == LgRoute::kGnu ? "INPUT(" + host + ")" : "f " + host);
}

int LgFinishLinkFile(LinkgenState& st) {
  if (st.route != LgRoute::kGnu) return 0;
  std::string krsb;
  if (HostDir(st, st.krsbDir, &krsb)) return 1;
  return WriteLines(
      st, st.lnkFile,
      {"GROUP(" + krsb + "krlib.a)", "", "PHDRS", "{", "  code PT_LOAD FLAGS(5);",
       "  data PT_LOAD FLAGS(6);", "}", "", "SECTIONS", "{", "  . = 0;",
       "  .text : { KEEP(*(.krsbhdr)) *(.text .text.*) } :code",
       "  .rodata : { *(.rodata .rodata.*) } :code", "  .data : { *(.data .data.*) } :data",
       "  .bss : { *(.bss .bss.* COMMON) } :data", "  KrsbMemEnd = .;",
       "  /DISCARD/ : { *(.note .note.* .comment .eh_frame .eh_frame_hdr) }", "}"});
}
