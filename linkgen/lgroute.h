// The toolchain routes of linkgen: the optional directive `toolchain` and the outputs it
// selects. Without the directive (LgRoute::kDos) none of these change a byte of what
// linkgen writes; the functions below answer at once or hand over to the DOS checks.
//
// toolchain = watcom: the link file for the Watcom tools of this host. Every directory is
//   the host path it names in the DOS view (C:\home\me\proj is /home/me/proj), the object
//   names are those the host compiler writes when told with -fo= (demo.obj, demo.kob),
//   and every line ends with LF. The glue is the DOS glue with LF line ends.
// toolchain = gnu: <name>.ld, a GNU linker script (start-up object first, the program's
//   object, the glue, the objFiles, then the library) that places the image at 0, and
//   <name>.glu in GNU C with the same marker variables and forwarding functions.
//
// With either route a directory may be given as a host path (/home/me/proj, or tools/x
// relative to the folder linkgen runs in); it is stored as the DOS text it names, so
// the output names are formed as for DOS text.
#pragma once

#include <cstdint>
#include <string>

#include "linkgen.h"

// Looks up `toolchain` and sets st.route. Only a line that begins with the directive's
// name counts (a name inside another value is passed over); a line commented out where
// the directive first stands counts as absent. Answers 0, or 1 after printing why.
int LgReadToolchain(LinkgenState& st);

// The directory checks (kLgPathChars, kLgFullPath, kLgOneDirEntry) as the route reads them:
// a host path value under a route is checked as one, anything else by CheckOutDirective.
int LgCheckDir(LinkgenState& st, int32_t pos, int kind);

// kLgPathChars for objFiles: a route also accepts '/' in the entries.
int LgCheckObjFiles(LinkgenState& st, int32_t pos);

// After a Set... of a directory: a host path value becomes the DOS text it names (with
// its backslash); for codeDir the output names are made again, <name>.ld for gnu.
// Answers 0, or 1 after printing why.
int LgStoreDir(LinkgenState& st, std::string* dir, bool isCodeDir);

// The route's outputs; each answers 0 or 1 like the DOS writers it stands in for.
int LgCreateGlue(LinkgenState& st);
int LgGlueLines(LinkgenState& st, const std::string& name);
int LgWriteLinkFile(LinkgenState& st);
int LgObjFileLine(LinkgenState& st, const std::string& entry);
// Writes what follows the objFiles lines: for gnu the library and the sections.
int LgFinishLinkFile(LinkgenState& st);
