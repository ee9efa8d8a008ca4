// linkgen: the command line, the directive file reader and its checks, and the writing of
// the link file and the glue source.
#include "linkgen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "lgroute.h"
#include "platform/hosterr.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"

namespace {

const char kUsage[] = "# Usage - linkgen -f <make file, full pathname>\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only the carriage return ended a value in DOS files; LF does too, for files made here.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The standard classification's white space: characters 9 to 13 and the blank.
bool IsWhite(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, the at sign and the 15 punctuation characters DOS allows in a name.
bool IsDosNameChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || (c != '\0' && std::strchr("!#$%&'()-^_`{}~@", c));
}

int32_t TextLen(const LinkgenState& st) { return static_cast<int32_t>(st.text.size()); }

// True at the end of the value's line: a line end or the end of the text.
bool AtLineEnd(const LinkgenState& st, int32_t q) {
  return q >= TextLen(st) || IsLineEnd(st.text[q]);
}

// The errno value that stands for a refusal of the path layer.
int PathErrno(int32_t err) { return err == kNotFoundErr ? ENOENT : EINVAL; }

// The line of meaning under a message that carries a bare host error number, the number
// in the base that message used: "  (d: permission denied: perm.kd)".
void PrintMeaning(LinkgenState& st, unsigned long err, bool hex, const std::string& file) {
  const char* words = HostErrorText(static_cast<int>(err));
  if (hex) {
    LgPrintf(st, "  (%lx: %s: %s)\n", err, words, file.c_str());
  } else {
    LgPrintf(st, "  (%lu: %s: %s)\n", err, words, file.c_str());
  }
}

// An output's name as the user wrote it: the codeDir value as typed, then the file name
// (the messages above it show the DOS name linkgen made of it).
std::string TypedOutputName(const LinkgenState& st, const std::string& dosName) {
  const std::string& dir = st.codeDirTyped;
  size_t slash = dosName.find_last_of('\\');
  if (dir.empty() || slash == std::string::npos) return dosName;
  const char sep = dir.find('/') != std::string::npos ? '/' : '\\';
  return dir + (dir.back() == sep ? "" : std::string(1, sep)) + dosName.substr(slash + 1);
}

// The typed name of the open output behind token file.
std::string TypedFileOf(const LinkgenState& st, int file) {
  if (file >= 0 && file == st.lnkFile) return TypedOutputName(st, st.lnkFileName);
  if (file >= 0 && file == st.gluFile) return TypedOutputName(st, st.gluFileName);
  return "";
}

// Closes the directive file and whichever outputs are open.
void CloseAll(LinkgenState& st) {
  if (st.dirFile >= 0) HIOClose(st.dirFile);
  st.dirFile = -1;
  if (st.lnkFile >= 0) st.files->Close(st.lnkFile);
  st.lnkFile = -1;
  if (st.gluFile >= 0) st.files->Close(st.gluFile);
  st.gluFile = -1;
}

// Creates the output dosName into *file; answers 0, or 1 after the creating message.
int CreateOutput(LinkgenState& st, const std::string& dosName, int* file) {
  int err = 0;
  int token = st.files->Create(dosName, &err);
  if (token < 0) {
    LgPrintf(st, "error %ld creating %s\n", static_cast<long>(err), dosName.c_str());
    PrintMeaning(st, static_cast<unsigned long>(err), false, TypedOutputName(st, dosName));
    return 1;
  }
  *file = token;
  return 0;
}

// Writes each piece in turn, stopping at the first failure; answers 0 or 1.
int WritePieces(LinkgenState& st, int file, std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces) {
    if (WriteText(st, file, piece, -1)) return 1;
  }
  return 0;
}

// Copies the first entry of a value into *dst; answers 0, or 1 after the too-long lines.
int SetValue(LinkgenState& st, int32_t pos, std::string* dst, int32_t limit, const char* tooLong) {
  int32_t len = 0;
  if (CopyEntry(st, pos, dst, limit, &len) == kLgTooLong) {
    LgPrintf(st, "%s", tooLong);
    return 1;
  }
  return 0;
}

// The directives in order: toolchain, type, name, the directories, subrNames with the
// glue, the link file, objFiles. Answers 0 when every directive passed and the outputs are
// written, 1 at the first failure (its message printed).
int RunSteps(LinkgenState& st) {
  if (LgReadToolchain(st)) return 1;
  st.curDirective = "type";
  int32_t p = FindDirective(st, true);
  if (p < 0 || CheckOutDirective(st, p, kLgOneEntry) || CheckOutDirective(st, p, kLgCodeType) ||
      SetType(st, p)) {
    return 1;
  }
  st.curDirective = "name";
  p = FindDirective(st, true);
  if (p < 0 || CheckOutDirective(st, p, kLgOneEntry) || CheckOutDirective(st, p, kLgDosNames) ||
      SetName(st, p)) {
    return 1;
  }
  for (const char* dir : {"codeDir", "wcDir"}) {
    st.curDirective = dir;
    p = FindDirective(st, true);
    if (p < 0) return 1;
    for (int kind : {kLgOneEntry, kLgPathChars, kLgFullPath, kLgOneDirEntry}) {
      if (LgCheckDir(st, p, kind)) return 1;
    }
    const bool isCodeDir = st.curDirective == "codeDir";
    if (isCodeDir ? SetCodeDir(st, p) : SetWcDir(st, p)) return 1;
    if (LgStoreDir(st, isCodeDir ? &st.codeDir : &st.wcDir, isCodeDir)) return 1;
  }
  st.curDirective = "cinToolsDir";
  p = FindDirective(st, true);
  if (p < 0 || CheckOutDirective(st, p, kLgOneEntry) || LgCheckDir(st, p, kLgPathChars) ||
      LgCheckDir(st, p, kLgOneDirEntry) || SetKrsbDir(st, p) ||
      LgStoreDir(st, &st.krsbDir, false)) {
    return 1;
  }
  st.curDirective = "subrNames";
  p = FindDirective(st, false);
  if (p == kLgNone) return 1;
  if (p != kLgAbsent && (CreateGlueFile(st) || CheckOutDirective(st, p, kLgDosNames) ||
                         CheckSubrNames(st, p) || WriteGlueFile(st, p))) {
    return 1;
  }
  if (WriteLinkFile(st)) return 1;
  st.curDirective = "objFiles";
  p = FindDirective(st, false);
  if (p == kLgNone) return 1;
  if (p != kLgAbsent && (LgCheckObjFiles(st, p) || WriteObjFiles(st, p))) return 1;
  return LgFinishLinkFile(st);
}

}  // namespace

// ---- Output files ----------------------------------------------------------------------

namespace {

class HostFiles : public LgFileOps {
 public:
  int Create(const std::string& dosName, int* err) override {
    std::string named;
    int32_t perr = HPDosToHost(dosName, &named);
    if (perr != kNoErr) {
      *err = PathErrno(perr);
      return -1;
    }
    // A symbolic link is followed: the file it names is replaced and the link stays.
    std::string host;
    if (int e = HIOFollowLinks(named, &host)) {
      *err = e;
      return -1;
    }
    std::string folder = host.substr(0, host.rfind('/') + 1);
    struct stat old;
    bool exists = HIOStat(host.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
      *err = EISDIR;
      return -1;
    }
    static uint32_t sequence = 0;
    for (int tries = 0; tries < 100; ++tries) {
      uint32_t v = static_cast<uint32_t>(getpid()) * 2654435761u ^ (++sequence * 40503u);
      char name[16];
      std::snprintf(name, sizeof name, ".~kt%08x", v ^ (v >> 15));
      std::string beside = folder + name;
      // Known before the file exists, so that a run ended at any later allocation still
      // removes it (Remove). The name is this process's own.
      pending_.push_back(beside);
      errno = 0;
      int fd = HIOOpen(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) pending_.pop_back();
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        *err = errno;
        return -1;
      }
      // An existing output keeps its permission bits, as when it was written in place.
      if (exists && HIOChmod(beside.c_str(), old.st_mode & 07777) != 0) {
        *err = errno;
        HIOClose(fd);
        HIOUnlink(beside.c_str());
        Forget(beside);
        return -1;
      }
      open_[fd] = {beside, host};
      return fd;
    }
    *err = EEXIST;
    return -1;
  }

  bool Write(int token, const char* bytes, size_t n, int* err) override {
    while (n > 0) {
      errno = 0;
      ssize_t done = HIOWrite(token, bytes, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        *err = done < 0 ? errno : ENOSPC;
        return false;
      }
      bytes += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  bool Commit(int token, int* err) override {
    auto it = open_.find(token);
    if (it == open_.end()) {
      *err = EBADF;
      return false;
    }
    auto [beside, host] = it->second;
    open_.erase(it);
    errno = 0;
    bool ok = HIOFsync(token) == 0;
    ok = HIOClose(token) == 0 && ok;
    ok = ok && HIORename(beside.c_str(), host.c_str()) == 0;
    if (!ok) {
      *err = errno ? errno : EIO;
      HIOUnlink(beside.c_str());
    } else {
      HIOSyncFolderOf(host);
    }
    Forget(beside);
    return ok;
  }

  void Close(int token) override {
    auto it = open_.find(token);
    HIOClose(token);
    if (it == open_.end()) return;
    HIOUnlink(it->second.first.c_str());
    Forget(it->second.first);
    open_.erase(it);
  }

  // The output, and every new file begun beside an output and not yet put in place.
  void Remove(const std::string& dosName) override {
    for (const std::string& beside : pending_) HIOUnlink(beside.c_str());
    pending_.clear();
    std::string host;
    if (HPDosToHost(dosName, &host) == kNoErr) HIOUnlink(host.c_str());
  }

 private:
  void Forget(const std::string& beside) {
    auto it = std::find(pending_.begin(), pending_.end(), beside);
    if (it != pending_.end()) pending_.erase(it);
  }

  std::map<int, std::pair<std::string, std::string>> open_;  // token -> beside, output
  std::vector<std::string> pending_;  // new files made (or being made) and not yet renamed
};

}  // namespace

LgFileOps& LgHostFiles() {
  static HostFiles files;
  return files;
}

int LgMemFiles::Create(const std::string& dosName, int* err) {
  std::string host;
  int32_t perr = HPDosToHost(dosName, &host);
  if (perr != kNoErr || failCreate != 0) {
    *err = perr != kNoErr ? PathErrno(perr) : failCreate;
    return -1;
  }
  files[dosName].clear();
  open_[nextToken_] = dosName;
  ++openCount;
  return nextToken_++;
}

bool LgMemFiles::Write(int token, const char* bytes, size_t n, int* err) {
  auto it = open_.find(token);
  if (it == open_.end()) {
    *err = EBADF;
    return false;
  }
  size_t take = n;
  if (writeBudget >= 0 && take > static_cast<size_t>(writeBudget)) {
    take = static_cast<size_t>(writeBudget);
  }
  files[it->second].append(bytes, take);
  if (writeBudget >= 0) writeBudget -= static_cast<long>(take);
  if (take < n) {
    *err = ENOSPC;
    return false;
  }
  return true;
}

bool LgMemFiles::Commit(int token, int* err) {
  if (open_.count(token) == 0) {
    *err = EBADF;
    return false;
  }
  Close(token);
  return true;
}

void LgMemFiles::Close(int token) {
  if (open_.erase(token) > 0) --openCount;
}

void LgMemFiles::Remove(const std::string& dosName) { files.erase(dosName); }

// ---- Messages and the run --------------------------------------------------------------

void LgPrintf(LinkgenState& st, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::string line;
  if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    // A long name in the message: format again into a buffer that fits it.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    line.assign(big.data(), static_cast<size_t>(n));
  }
  if (st.messages) {
    *st.messages += line;
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

const char* LgUsageText() { return kUsage; }

int LinkgenMain(int argc, char** argv, LinkgenState& st) {
  const char* prog = argc > 0 && argv[0] ? argv[0] : "linkgen";
  int nArgs = argc > 0 ? argc - 1 : 0;
  if (nArgs != 2) {
    LgPrintf(st, "wrong number of arguments to linkgen (%d)\n", nArgs);
    LgPrintf(st, "%s", kUsage);
    return 1;
  }
  const char* opt = argv[1];
  if (opt[0] != '-') {
    LgPrintf(st, "### %s - need a option (dash-character) for arg %ld\n", prog, 1L);
    LgPrintf(st, "%s", kUsage);
    return 1;
  }
  if (std::strlen(opt) != 2 || (opt[1] != 'f' && opt[1] != 'F')) {
    LgPrintf(st, "### %s - \"%s\" is not an option.\n", prog, opt);
    LgPrintf(st, "%s", kUsage);
    return 1;
  }
  st.dirFileName = argv[2];
  // Files are opened raw on this host already: line ends are read and written as they are.
  if (ReadDirectiveFile(st)) {
    CloseAll(st);
    return 1;
  }
  return LgRunDirectives(st);
}

int ReadDirectiveFile(LinkgenState& st) {
  const char* name = st.dirFileName.c_str();
  std::string host;
  int32_t perr = HPUserToHost(st.dirFileName, &host);
  int fd = -1;
  if (perr != kNoErr) {
    errno = PathErrno(perr);
  } else {
    fd = HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    const unsigned long err = static_cast<unsigned long>(errno);
    LgPrintf(st, "DOS error %lx opening %s\n", err, name);
    PrintMeaning(st, err, true, st.dirFileName);
    return 1;
  }
  st.dirFile = fd;
  struct stat sb;
  if (HIOFstat(fd, &sb) != 0) {
    const unsigned long err = static_cast<unsigned long>(errno);
    LgPrintf(st, "DOS error %lx getting eof on %s\n", err, name);
    PrintMeaning(st, err, true, st.dirFileName);
    return 1;
  }
  // A folder opens but has no text; say so as its read would.
  if (S_ISDIR(sb.st_mode)) {
    LgPrintf(st, "DOS error %lx reading %s\n", static_cast<unsigned long>(EISDIR), name);
    PrintMeaning(st, EISDIR, true, st.dirFileName);
    return 1;
  }
  // Read to the end rather than by the length: a pipe or a process substitution
  // (linkgen -f <(generate)) has no length. The text's count is 32-bit, which bounds it.
  if (sb.st_size > INT32_MAX) {
    LgPrintf(st, "out of memory 1\n");
    return 1;
  }
  st.text.clear();
  char chunk[65536];
  for (;;) {
    errno = 0;
    ssize_t n = HIORead(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const unsigned long err = static_cast<unsigned long>(errno);
      LgPrintf(st, "DOS error %lx reading %s\n", err, name);
      PrintMeaning(st, err, true, st.dirFileName);
      return 1;
    }
    if (n == 0) return 0;
    if (static_cast<size_t>(n) > static_cast<size_t>(INT32_MAX) - st.text.size()) {
      LgPrintf(st, "out of memory 1\n");
      return 1;
    }
    try {
      st.text.append(chunk, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      LgPrintf(st, "out of memory 1\n");
      return 1;
    }
  }
}

// Puts the outputs in place, the link file first. 0, or 1 after the message.
int CommitOutputs(LinkgenState& st) {
  for (auto [file, name] :
       {std::pair{&st.lnkFile, &st.lnkFileName}, std::pair{&st.gluFile, &st.gluFileName}}) {
    if (*file < 0) continue;
    int err = 0;
    int token = *file;
    *file = -1;
    if (!st.files->Commit(token, &err)) {
      LgPrintf(st, "error %ld writing %s\n", static_cast<long>(err), name->c_str());
      PrintMeaning(st, static_cast<unsigned long>(err), false, TypedOutputName(st, *name));
      return 1;
    }
  }
  return 0;
}

int LgRunDirectives(LinkgenState& st) {
  LgWarnDirectives(st);
  if (RunSteps(st) == 0 && CommitOutputs(st) == 0) {
    LgPrintf(st, "linkgen completed successfully\n");
    CloseAll(st);
    return 0;
  }
  LgPrintf(st, "an error occurred\n");
  LgRemoveOutputs(st);
  return 1;
}

void LgRemoveOutputs(LinkgenState& st) {
  CloseAll(st);
  // Both names go, whether or not this run made them: a failed run leaves no output.
  if (!st.lnkFileName.empty()) st.files->Remove(st.lnkFileName);
  if (!st.gluFileName.empty()) st.files->Remove(st.gluFileName);
}

// ---- Warnings --------------------------------------------------------------------------

namespace {

// Every directive the reader looks up.
const char* const kDirectiveNames[] = {"toolchain", "type",        "name",      "codeDir",
                                       "wcDir",     "cinToolsDir", "subrNames", "objFiles"};

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edit distance of a and b (insertions, deletions, changes), letters compared without
// case, so that "subrnames" is nearest to "subrNames".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t change = diag + (FoldCase(a[i - 1]) == FoldCase(b[j - 1]) ? 0 : 1);
      row[j] = std::min({change, up + 1, row[j - 1] + 1});
      diag = up;
    }
  }
  return row[b.size()];
}

const char* NearestDirective(const std::string& word) {
  const char* best = kDirectiveNames[0];
  size_t bestDistance = EditDistance(word, best);
  for (const char* name : kDirectiveNames) {
    size_t d = EditDistance(word, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

bool IsDirectiveName(const std::string& word) {
  for (const char* name : kDirectiveNames) {
    if (word == name) return true;
  }
  return false;
}

void Warn(LinkgenState& st, int line, const std::string& text) {
  std::string msg = st.dirFileName + ":" + std::to_string(line) + ": warning: " + text + "\n";
  if (st.warnings) {
    *st.warnings += msg;
  } else {
    std::fwrite(msg.data(), 1, msg.size(), stderr);
  }
}

}  // namespace

// A line holds a directive as the lookup finds one: blanks, the name, then white space or
// '='. A line whose name is commented out counts where it stands, since the lookup stops
// at the first line of a name, commented or not.
void LgWarnDirectives(LinkgenState& st) {
  struct First {
    std::string name;
    int line;
    bool commented;
  };
  std::vector<First> firsts;
  const std::string& t = st.text;
  int line = 1;
  for (size_t pos = 0; pos <= t.size(); ++line) {
    size_t end = std::min(t.find('\n', pos), t.size());
    size_t q = pos;
    while (q < end && IsBlank(t[q])) ++q;
    const bool commented = q < end && t[q] == '#';
    if (commented) {
      ++q;
      while (q < end && IsBlank(t[q])) ++q;
    }
    size_t w = q;
    while (q < end && !IsWhite(t[q]) && t[q] != '=') ++q;
    const std::string word = t.substr(w, q - w);
    while (q < end && IsBlank(t[q])) ++q;
    if (IsDirectiveName(word)) {
      auto first = std::find_if(firsts.begin(), firsts.end(),
                                [&](const First& f) { return f.name == word; });
      if (first == firsts.end()) {
        firsts.push_back({word, line, commented});
      } else if (!commented && first->commented) {
        Warn(st, line,
             "directive '" + word + "' is ignored: line " + std::to_string(first->line) +
                 " comments it out, so it counts as absent");
      } else if (!commented) {
        Warn(st, line,
             "directive '" + word + "' given again is ignored; line " +
                 std::to_string(first->line) + " is the one used");
      }
    } else if (!word.empty() && !commented && q < end && t[q] == '=') {
      Warn(st, line,
           "unknown directive '" + word + "' is ignored; the nearest known one is '" +
               NearestDirective(word) + "'");
    }
    if (end == t.size()) break;
    pos = end + 1;
  }
}

// ---- Directive lookup and checks -------------------------------------------------------

int32_t FindDirective(LinkgenState& st, bool required) {
  const std::string& t = st.text;
  const std::string& d = st.curDirective;
  const int32_t n = TextLen(st);
  const int32_t m = static_cast<int32_t>(d.size());
  int32_t found = kLgNone;
  for (int32_t i = 0; m > 0 && n - i > m; ++i) {
    if (t.compare(i, m, d) != 0 || !(IsWhite(t[i + m]) || t[i + m] == '=')) continue;
    int32_t j = i - 1;
    while (j >= 0 && IsBlank(t[j])) --j;
    if (j < 0 || t[j] == '\n') {
      found = i;
      break;
    }
    if (t[j] == '#') break;  // commented out where it first stands: absent
    LgPrintf(st, "reverse scan found a %.1s\n", t.data() + j);
    return kLgNone;
  }
  if (found == kLgNone) {
    if (!required) return kLgAbsent;
    LgPrintf(st, "'%s' directive not found in %s\n", d.c_str(), st.dirFileName.c_str());
    return kLgNone;
  }
  int32_t q = found + m;
  while (!AtLineEnd(st, q) && t[q] != '=') ++q;
  if (AtLineEnd(st, q)) {
    LgPrintf(st, "no '=' found after directive '%s'\n", d.c_str());
    return kLgNone;
  }
  ++q;
  while (q < n && IsBlank(t[q])) ++q;
  if (AtLineEnd(st, q)) {
    LgPrintf(st, "no info after directive %s\n", d.c_str());
    return kLgNone;
  }
  return q;
}

namespace {

// kLgOneEntry and kLgOneDirEntry: one entry only, and for the latter no backslash at its
// end.
int CheckOneEntry(LinkgenState& st, int32_t pos, bool noBackslash) {
  int32_t q = pos;
  while (!AtLineEnd(st, q) && !IsBlank(st.text[q])) ++q;
  if (noBackslash && q > pos && st.text[q - 1] == '\\') {
    LgPrintf(st, "directive '%s' cannot end with a backslash\n", st.curDirective.c_str());
    return 1;
  }
  while (!AtLineEnd(st, q) && IsBlank(st.text[q])) ++q;
  if (!AtLineEnd(st, q)) {
    LgPrintf(st, "only one entry allowed on directive '%s'\n", st.curDirective.c_str());
    return 1;
  }
  return 0;
}

int UnexpectedSymbol(LinkgenState& st, int32_t q) {
  LgPrintf(st, "unexpected symbol '%.1s' for directive '%s'\n", st.text.data() + q,
           st.curDirective.c_str());
  return 1;
}

// kLgDosNames: every entry a DOS file name of at most 8 characters. An entry ends only where
// CopyEntry ends it (blank, tab, line end, end of text), so what passes is what is stored.
int CheckDosNames(LinkgenState& st, int32_t pos) {
  const int32_t n = TextLen(st);
  int32_t q = pos;
  for (;;) {
    int32_t start = q;
    while (q < n && IsDosNameChar(st.text[q])) ++q;
    if (q < n && !IsBlank(st.text[q]) && !IsLineEnd(st.text[q])) return UnexpectedSymbol(st, q);
    if (q - start > kLgNameMax) {
      LgPrintf(st, "improper DOS filename on directive '%s'\n", st.curDirective.c_str());
      return 1;
    }
    while (q < n && IsBlank(st.text[q])) ++q;
    if (AtLineEnd(st, q)) return 0;
  }
}

// kLgCodeType: CIN, KRSB or DRVR, ended by white space or the end of the text.
int CheckType(LinkgenState& st, int32_t pos) {
  const int32_t n = TextLen(st);
  for (const char* word : {"CIN", "KRSB", "DRVR"}) {
    int32_t len = static_cast<int32_t>(std::strlen(word));
    if (n - pos >= len && st.text.compare(pos, len, word) == 0 &&
        (pos + len == n || IsWhite(st.text[pos + len]))) {
      return 0;
    }
  }
  LgPrintf(st, "directive '%s' must be 'CIN', 'KRSB', or 'DRVR'\n", st.curDirective.c_str());
  return 1;
}

// kLgPathChars: only name characters, '.', ':', '\', blanks and tabs up to the line end.
int CheckPathChars(LinkgenState& st, int32_t pos) {
  for (int32_t q = pos; !AtLineEnd(st, q); ++q) {
    char c = st.text[q];
    if (!(IsDosNameChar(c) || c == '.' || c == ':' || c == '\\' || IsBlank(c))) {
      return UnexpectedSymbol(st, q);
    }
  }
  return 0;
}

// kLgFullPath: a drive (letter or digit), a colon and a backslash.
int CheckFullPath(LinkgenState& st, int32_t pos) {
  const std::string& t = st.text;
  if (TextLen(st) - pos < 3 || !(IsAsciiLetter(t[pos]) || IsAsciiDigit(t[pos])) ||
      t[pos + 1] != ':' || t[pos + 2] != '\\') {
    LgPrintf(st, "not a full filename on directive '%s'\n", st.curDirective.c_str());
    return 1;
  }
  return 0;
}

// The words a glue source cannot declare as functions: the keywords of C (which the
// compilers of both routes know) and the return helper that every glue but the GNU
// route's declares. C tells case apart.
bool IsGlueReservedWord(const LinkgenState& st, const std::string& name) {
  if (name == "retPrag") return st.route != LgRoute::kGnu;
  static const char* const kWords[] = {
      "auto",    "break",  "case",     "char",   "const",    "continue", "default",
      "do",      "double", "else",     "enum",   "extern",   "float",    "for",
      "goto",    "if",     "inline",   "int",    "long",     "register", "restrict",
      "return",  "short",  "signed",   "sizeof", "static",   "struct",   "switch",
      "typedef", "union",  "unsigned", "void",   "volatile", "while"};
  for (const char* w : kWords) {
    if (name == w) return true;
  }
  return false;
}

}  // namespace

int CheckOutDirective(LinkgenState& st, int32_t pos, int kind) {
  if (pos < 0 || pos >= TextLen(st)) {
    LgPrintf(st, "no info after directive %s\n", st.curDirective.c_str());
    return 1;
  }
  if (IsBlank(st.text[pos])) {
    LgPrintf(st, "CheckOutDirective function received a space.\n");
    return 1;
  }
  switch (kind) {
    case kLgOneEntry:
      return CheckOneEntry(st, pos, false);
    case kLgDosNames:
      return CheckDosNames(st, pos);
    case kLgCodeType:
      return CheckType(st, pos);
    case kLgPathChars:
      return CheckPathChars(st, pos);
    case kLgFullPath:
      return CheckFullPath(st, pos);
    case kLgOneDirEntry:
      return CheckOneEntry(st, pos, true);
    default:
      LgPrintf(st, "unknown switch (internal error)\n");
      return 1;
  }
}

int CheckSubrNames(LinkgenState& st, int32_t pos) {
  std::vector<std::string> seen;  // folded to small letters: names match without case
  for (int32_t q = pos; q != kLgNone;) {
    std::string name;
    int32_t len = 0;
    int32_t next = CopyEntry(st, q, &name, kLgEntryMax, &len);
    if (next == kLgTooLong) return 1;
    std::string folded = name;
    for (char& c : folded) {
      if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) {
        LgPrintf(st, "subroutine name '%s' on directive '%s' must be letters and digits only\n",
                 name.c_str(), st.curDirective.c_str());
        return 1;
      }
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The glue source declares a function of each name: it must be a C name of its own.
    if (!name.empty() && IsAsciiDigit(name[0])) {
      LgPrintf(st, "subroutine name '%s' on directive '%s' must start with a letter\n",
               name.c_str(), st.curDirective.c_str());
      return 1;
    }
    if (IsGlueReservedWord(st, name)) {
      LgPrintf(st,
               "subroutine name '%s' on directive '%s' is reserved in the glue source (a C "
               "keyword or retPrag)\n",
               name.c_str(), st.curDirective.c_str());
      return 1;
    }
    for (const std::string& earlier : seen) {
      if (earlier == folded) {
        LgPrintf(st, "subroutine name '%s' given twice on directive '%s'\n", name.c_str(),
                 st.curDirective.c_str());
        return 1;
      }
    }
    seen.push_back(folded);
    q = next;
  }
  return 0;
}

int32_t CopyEntry(LinkgenState& st, int32_t pos, std::string* dst, int32_t limit, int32_t* len) {
  const int32_t n = TextLen(st);
  int32_t q = pos < 0 ? n : pos;
  while (q < n && !IsBlank(st.text[q]) && !IsLineEnd(st.text[q])) ++q;
  int32_t count = q > pos ? q - pos : 0;
  if (count > limit) {
    LgPrintf(st, "string exceeded maximum length\n");
    return kLgTooLong;
  }
  dst->assign(st.text, count > 0 ? pos : 0, count);
  *len = count;
  while (q < n && IsBlank(st.text[q])) ++q;
  return AtLineEnd(st, q) ? kLgNone : q;
}

int SetType(LinkgenState& st, int32_t pos) {
  return SetValue(st, pos, &st.typeText, kLgTypeMax, "type directive too long\n");
}

int SetName(LinkgenState& st, int32_t pos) {
  return SetValue(st, pos, &st.nameText, kLgNameMax, "name directive too long\n");
}

int SetCodeDir(LinkgenState& st, int32_t pos) {
  if (SetValue(st, pos, &st.codeDir, kLgDirMax, "codeDir directive too long\n")) return 1;
  st.codeDirTyped = st.codeDir;
  st.codeDir += '\\';
  st.lnkFileName = st.codeDir + st.nameText + ".lnk";
  st.gluFileName = st.codeDir + st.nameText + ".glu";
  return 0;
}

int SetWcDir(LinkgenState& st, int32_t pos) {
  if (SetValue(st, pos, &st.wcDir, kLgDirMax, "wcDir directive too long\n")) return 1;
  st.wcDir += '\\';
  return 0;
}

int SetKrsbDir(LinkgenState& st, int32_t pos) {
  if (SetValue(st, pos, &st.krsbDir, kLgDirMax, "krsbDir directive too long\n")) return 1;
  st.krsbDir += '\\';
  return 0;
}

// ---- Link file and glue source ---------------------------------------------------------

int CreateGlueFile(LinkgenState& st) {
  if (CreateOutput(st, st.gluFileName, &st.gluFile)) return 1;
  if (st.route != LgRoute::kDos) return LgCreateGlue(st);
  return WritePieces(st, st.gluFile,
                     {"#pragma aux retPrag = 0xc3 parm []\r\n", "void retPrag(long);\r\n", "\r\n"});
}

int WriteGlueFile(LinkgenState& st, int32_t pos) {
  int32_t q = pos;
  while (q != kLgNone) {
    std::string name;
    int32_t len = 0;
    int32_t next = CopyEntry(st, q, &name, kLgEntryMax, &len);
    if (next == kLgTooLong) {
      LgPrintf(st, "subrNames directive too long\n");
      return 1;
    }
    if (st.route != LgRoute::kDos) {
      if (LgGlueLines(st, name)) return 1;
      q = next;
      continue;
    }
    // The lines are built whole, so no name can be cut short in them.
    const std::string lines[] = {"long gKRSB" + name + " = 'BSRK';",
                                 "void " + name + "(void);",
                                 "void " + name + "() {",
                                 "\tretPrag(gKRSB" + name + ");",
                                 "\t}",
                                 ""};
    for (const std::string& line : lines) {
      if (WriteText(st, st.gluFile, line.data(), static_cast<long>(line.size())) ||
          WriteLineEnd(st, st.gluFile)) {
        return 1;
      }
    }
    q = next;
  }
  return 0;
}

int WriteLinkFile(LinkgenState& st) {
  if (CreateOutput(st, st.lnkFileName, &st.lnkFile)) return 1;
  if (st.route != LgRoute::kDos) return LgWriteLinkFile(st);
  const int f = st.lnkFile;
  const char* krsb = st.krsbDir.c_str();
  const char* name = st.nameText.c_str();
  const char* wc = st.wcDir.c_str();
  if (WritePieces(st, f, {"library ", krsb, "krlib\r\n"}) ||
      WritePieces(st, f, {"f ", krsb, "krsbstrt.obj\r\n"})) {
    return 1;
  }
  if (st.typeText.compare(0, 3, "CIN") == 0 &&
      WritePieces(st, f, {"f ", krsb, "cinmain.obj\r\n"})) {
    return 1;
  }
  if (WritePieces(st, f, {"f ", name, ".obj\r\n"})) return 1;
  if (st.gluFile >= 0 && WritePieces(st, f, {"f ", name, ".kob\r\n"})) return 1;
  return WritePieces(st, f, {"f ", wc, "lib386\\win\\clib3r(hugeval)\r\n"}) ||
                 WritePieces(st, f, {"f ", wc, "lib386\\win\\clib3r(seterrno)\r\n"}) ||
                 WritePieces(st, f, {"f ", wc, "lib386\\win\\clib3r(errno)\r\n"})
             ? 1
             : 0;
}

int WriteObjFiles(LinkgenState& st, int32_t pos) {
  int32_t q = pos;
  while (q != kLgNone) {
    std::string entry;
    int32_t len = 0;
    int32_t next = CopyEntry(st, q, &entry, kLgEntryMax, &len);
    if (next == kLgTooLong) {
      LgPrintf(st, "objFiles directive too long\n");
      return 1;
    }
    if (st.route != LgRoute::kDos) {
      if (LgObjFileLine(st, entry)) return 1;
      q = next;
      continue;
    }
    if (WriteText(st, st.lnkFile, "f ", -1) ||
        WriteText(st, st.lnkFile, entry.data(), static_cast<long>(entry.size())) ||
        WriteLineEnd(st, st.lnkFile)) {
      return 1;
    }
    q = next;
  }
  return 0;
}

int WriteText(LinkgenState& st, int file, const char* text, long len) {
  size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  int err = 0;
  if (!st.files->Write(file, text, n, &err)) {
    LgPrintf(st, "error %ld writing string %.*s\n", static_cast<long>(err), static_cast<int>(n),
             text);
    PrintMeaning(st, static_cast<unsigned long>(err), false, TypedFileOf(st, file));
    return 1;
  }
  return 0;
}

int WriteLineEnd(LinkgenState& st, int file) {
  int err = 0;
  if (!st.files->Write(file, "\r\n", 2, &err)) {
    LgPrintf(st, "error %ld writing return\n", static_cast<long>(err));
    PrintMeaning(st, static_cast<unsigned long>(err), false, TypedFileOf(st, file));
    return 1;
  }
  return 0;
}
