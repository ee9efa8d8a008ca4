// The DOS view of the host's path text. The system names files in DOS syntax (drive
// letter, colon, backslashes); the host is POSIX. There is one drive, C, the current
// drive, and its root C:\ is the host's root /. Every text crossing between the two
// goes through the functions here, so that the file manager and linkgen agree on it.
//
//   DOS text                 host path
//   C:\home\me\x  c:\...     /home/me/x
//   C:\  C:  \  :            /
//   \a\b  :a\b               /a/b           (the root of the current drive)
//   src\demo.map             src/demo.map   (relative to the host's current directory)
//   D:\x                     refused: the drive is not present (kNotFoundErr)
//   a component holding '/' or a NUL byte: refused (kBadArgErr), never split or cut
//
// The functions deal in text only: nothing here touches a file, apart from reading the
// host's current directory in the two forms that need it.
#pragma once

#include <string>

#include "../mgtypes.h"

// The one drive of the DOS view, and its number as the DOS drive calls count (1 is A).
constexpr char kHPDriveLetter = 'C';
constexpr int kHPDriveNumber = 3;

// Turns DOS text into the host path that names the same file. After a drive (or a leading
// ':' or '\', both meaning the current drive) the path is absolute from the host's root;
// without one it stays relative, for the host to take against its current directory.
// Backslashes separate names (runs of them count as one, trailing ones are ignored), ':'
// after the drive is skipped, "." is dropped and ".." takes back the name before it (at
// the root it stays at the root; a relative text keeps the ".." it cannot take back).
// Answers kNoErr and sets *host; kNotFoundErr for a drive other than C (either case);
// kBadArgErr for an empty text or a text holding '/' or a NUL byte. *host is left
// unchanged on failure.
int32_t HPDosToHost(const std::string& dos, std::string* host);

// Turns a host path into absolute DOS text (C:\...). A relative host path is taken
// against hostCwd, which must be absolute. "." and ".." are resolved lexically, as a user
// reads them (".." at the root stays at the root); repeated '/' count as one.
// Answers kNoErr and sets *dos; kBadArgErr for an empty path, a relative hostCwd, a NUL
// byte, or a host name holding '\' (DOS text could only split it into two names).
int32_t HPHostToDos(const std::string& host, const std::string& hostCwd, std::string* dos);

// The same against the host's current directory. Also answers kNotFoundErr when the
// current directory no longer exists and kIoErr when the host cannot tell it.
int32_t HPHostToDos(const std::string& host, std::string* dos);

// The host's current directory as DOS text (C:\...); the result codes of HPHostToDos.
int32_t HPCurrentDirDos(std::string* dos);

// The user text rule: path text from a command line or an environment variable is DOS
// text when it begins with a drive letter and a colon, a backslash, or a colon; anything
// else is a host path ('/' between its names).
bool HPIsDosText(const std::string& text);

// Keeps the host's current directory as the directory the program was started in: from
// now on a relative host path that the user gave (HPUserToHost, HPUserToDos) means that
// directory, wherever the process is later. A program calls it first thing. kNoErr, or
// the codes of HPCurrentDirDos (nothing is kept then).
int32_t HPPinStartDir();
// Forgets the kept directory: user text is taken against the current one again (tests).
void HPUnpinStartDir();

// User text to the host path to open: DOS text through HPDosToHost, a host path as typed
// (a relative one below the kept start directory, when there is one).
// Answers kNoErr, or HPDosToHost's refusal, or kBadArgErr for a host path holding a NUL.
int32_t HPUserToHost(const std::string& text, std::string* host);

// User text to DOS text, the form a Path is made from: DOS text as typed, a host path
// through HPHostToDos against the kept start directory, or the current directory when
// none is kept.
int32_t HPUserToDos(const std::string& text, std::string* dos);
