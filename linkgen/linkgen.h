// linkgen: reads a directive file and writes the Watcom linker directive file <name>.lnk
// and, when subroutines are named, the glue source <name>.glu into the code directory.
//
// One run (LinkgenMain): the command line, ReadDirectiveFile, then LgRunDirectives, which
// looks up and checks type, name, codeDir, wcDir, cinToolsDir, subrNames and objFiles in
// that order and writes the outputs. Any failure after the read prints "an error
// occurred", deletes both outputs and ends with status 1.
//
// The directive text is held as bytes with a count, never terminated; every scan stops at
// its end. A value ends at a carriage return or a line feed (files made on this host end
// their lines with LF alone), or at the end of the text.
//
// Messages go to standard output unless LinkgenState::messages is set, and the outputs go
// through LinkgenState::files, so that tests and the fuzz target can run the whole reader
// on bytes in memory and never touch a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Where the outputs are written. Names are the DOS texts of lnkFileName and gluFileName;
// a token is a number of 0 or more naming an open output. Failures set *err to an errno value.
class LgFileOps {
 public:
  virtual ~LgFileOps() = default;
  // Creates or empties the file for writing (mode 0600); answers a token, or -1.
  virtual int Create(const std::string& dosName, int* err) = 0;
  // Writes all n bytes; answers false after a short or failed write.
  virtual bool Write(int token, const char* bytes, size_t n, int* err) = 0;
  // Ends the output as a whole: after this the file holds everything written to it, and
  // nothing before. False with *err when it could not be put in place.
  virtual bool Commit(int token, int* err) = 0;
  // Gives the output up unfinished: whatever Create was to replace stays as it was.
  virtual void Close(int token) = 0;
  // Deletes the file if it exists; a missing file is no error.
  virtual void Remove(const std::string& dosName) = 0;
};

// The outputs as host files: each DOS name is mapped with HPDosToHost (a drive other
// than C gives ENOENT, an unnameable name EINVAL). An output is written to a new file
// beside it (".~kt" and eight hexadecimal digits, made exclusively, mode 0600 or the
// existing output's bits) and renamed over it by Commit, so that a run ended half-way
// never leaves a partial output.
LgFileOps& LgHostFiles();

// The outputs as byte strings in memory, for tests and the fuzz target. The DOS name is
// still mapped, so the same names are refused as on the host.
class LgMemFiles : public LgFileOps {
 public:
  int Create(const std::string& dosName, int* err) override;
  bool Write(int token, const char* bytes, size_t n, int* err) override;
  bool Commit(int token, int* err) override;
  void Close(int token) override;
  void Remove(const std::string& dosName) override;

  std::map<std::string, std::string> files;  // DOS name -> content
  int failCreate = 0;                        // errno for every Create, 0 to let them succeed
  long writeBudget = -1;                     // bytes that may still be written, -1 for no limit
  int openCount = 0;                         // outputs created and not yet closed

 private:
  std::map<int, std::string> open_;  // token -> DOS name
  int nextToken_ = 1;
};

// Special answers of FindDirective and CopyEntry; every other answer is a text position.
constexpr int32_t kLgNone = -1;     // failure, or no further entry on the line
constexpr int32_t kLgAbsent = -2;   // an optional directive that is absent
constexpr int32_t kLgTooLong = -3;  // CopyEntry: the entry is longer than the limit

// Value limits of the directives.
constexpr int32_t kLgTypeMax = 4;
constexpr int32_t kLgNameMax = 8;
constexpr int32_t kLgDirMax = 243;    // directories, before the backslash is appended
constexpr int32_t kLgEntryMax = 243;  // each entry of subrNames and objFiles

// Which tools the outputs are for (the optional directive `toolchain`). kDos, when it is
// absent: the DOS text of the tools run under DOS. kWatcom: the Watcom tools of this host,
// with host paths and LF line ends. kGnu: a GNU linker script and glue in GNU C.
enum class LgRoute { kDos, kWatcom, kGnu };

// The one record of a run.
struct LinkgenState {
  std::string dirFileName;              // the value of -f, exactly as typed
  int dirFile = -1;                     // the directive file, open read-only until the end
  std::string text;                     // the whole directive file (its size is the count)
  std::string curDirective;             // the directive being worked on; the messages name it
  std::string typeText;                 // at most 4 characters
  std::string nameText;                 // at most 8 characters
  std::string codeDir, wcDir, krsbDir;  // each with its backslash appended
  std::string codeDirTyped;             // the codeDir value as typed, for the messages
  std::string lnkFileName, gluFileName;
  int lnkFile = -1, gluFile = -1;  // tokens of the open outputs, -1 for none
  LgRoute route = LgRoute::kDos;

  LgFileOps* files = &LgHostFiles();
  std::string* messages = nullptr;  // collects the messages instead of standard output
  std::string* warnings = nullptr;  // collects the warnings instead of standard error
};

// Prints one message (printf-style; the format carries its own line end).
void LgPrintf(LinkgenState& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The usage line that the refusals of the command line print.
const char* LgUsageText();

// The whole program: answers the exit status, 0 or 1.
int LinkgenMain(int argc, char** argv, LinkgenState& st);

// Reads the file st.dirFileName whole into st.text (a DOS form name is mapped to its
// host path first). Answers 0, or 1 after printing the DOS error or "out of memory 1".
// The file stays open in st.dirFile.
int ReadDirectiveFile(LinkgenState& st);

// Warns on standard error, one line each and without changing the run, of a line that
// gives a directive linkgen does not know ("subrName = ..."), naming the nearest known
// one, and of a directive given on a second line, which the lookup passes over:
// "<file>:<line>: warning: ...".
void LgWarnDirectives(LinkgenState& st);

// Steps after the read: the warnings, the directives in order, the outputs, the success line or the
// clean-up. Uses st.text as it stands; answers the exit status. Closes everything open.
int LgRunDirectives(LinkgenState& st);
// Closes every open file of the run and removes both outputs (when named), as a failed
// run does.
void LgRemoveOutputs(LinkgenState& st);

// Finds st.curDirective in the text; answers the position of its value's first
// character, kLgAbsent for an optional directive that is absent or commented out, or
// kLgNone after printing why (a required one absent, a reverse-scan stop, no '=', no
// value).
int32_t FindDirective(LinkgenState& st, bool required);

// The kinds of check CheckOutDirective makes of a directive's value.
enum : int {
  kLgOneEntry = 0,     // one entry only
  kLgDosNames = 1,     // every entry a DOS file name of at most 8 characters
  kLgCodeType = 2,     // CIN, KRSB or DRVR
  kLgPathChars = 3,    // only name characters, '.', ':', '\', blanks and tabs
  kLgFullPath = 4,     // a drive, a colon and a backslash
  kLgOneDirEntry = 5,  // one entry only, with no backslash at its end
};

// Checks the value at pos by kind; answers 0 when it passes, 1 after printing why.
int CheckOutDirective(LinkgenState& st, int32_t pos, int kind);

// Checks every entry of the subrNames value at pos, which passed kind 1: each must be
// made of ASCII letters and digits only and stand once (names compared without case), so
// that codepack reads each name back whole from the map. Answers 0, or 1 after a line
// naming the entry.
int CheckSubrNames(LinkgenState& st, int32_t pos);

// Copies the entry at pos (up to a blank, tab, line end or the end of the text) into
// *dst when it has at most limit characters, and sets *len. Answers the position of the
// next entry on the same line, kLgNone when the line has no more, or kLgTooLong (after
// printing "string exceeded maximum length"; *dst is then unchanged).
int32_t CopyEntry(LinkgenState& st, int32_t pos, std::string* dst, int32_t limit, int32_t* len);

// Store the first entry of a value; each answers 0, or 1 after printing why.
int SetType(LinkgenState& st, int32_t pos);
int SetName(LinkgenState& st, int32_t pos);
int SetCodeDir(LinkgenState& st, int32_t pos);  // also builds lnkFileName, gluFileName
int SetWcDir(LinkgenState& st, int32_t pos);
int SetKrsbDir(LinkgenState& st, int32_t pos);

// The outputs; each answers 0, or 1 after printing why.
int CreateGlueFile(LinkgenState& st);
int WriteGlueFile(LinkgenState& st, int32_t pos);
int WriteLinkFile(LinkgenState& st);
int WriteObjFiles(LinkgenState& st, int32_t pos);
// Writes len bytes of text (len -1: up to its terminating zero).
int WriteText(LinkgenState& st, int file, const char* text, long len);
int WriteLineEnd(LinkgenState& st, int file);
