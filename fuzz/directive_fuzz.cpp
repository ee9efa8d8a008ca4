// The directive reader on any bytes: first the whole run after the read (lookup, checks,
// stored values, both outputs) with the outputs held in memory. Beyond not crashing, a run
// must keep its promises: status 0 or 1, every message a whole line, no output left open,
// none left after a failure, CR LF lines in what stays (LF alone on a toolchain route).
// The same bytes are then read from a file through the host seam (linkgen -f), with the
// outputs written as host files into a folder of the target's own, which must make
// exactly the same run: the same status, messages and warnings, and exactly the same
// files in the folder, nothing beside them.
//
// A third run goes where the text alone cannot: the last byte of the input chooses one
// thing that goes wrong outside the text, the byte before it a number.
//   last byte % 16 = 0 to 9: one call of one kind of host call the run makes (open,
//     close, read, fstat, write, fsync, rename, chmod, stat, readlink) fails: call
//     number % 128 + 1, with EINTR when the number is 128 or more, else with EIO. The
//     outputs of the memory run, when it made any, stand in the folder beforehand with
//     other bytes, so that the run replaces existing files. A run that ends 0 must be the
//     memory run exactly; one that ends 1 must leave no output at all, or, when the
//     directive file itself could not be read, everything as it was.
//   10: the option given as -F, which must make the same run as -f.
//   11 to 15: a command line that is refused (the option alone, no dash, an unknown
//     option, a folder or a name on another drive as the directive file): exactly its
//     message and the usage line, status 1, and the folder untouched.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "linkgen.h"
#include "platform/hosterr.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"
#include "scratch.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// Every line of an output ends with CR LF.
bool CrLfLines(const std::string& bytes) {
  size_t lineStart = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == lineStart || bytes[i - 1] != '\r')) return false;
    if (bytes[i] == '\n') lineStart = i + 1;
  }
  return lineStart == bytes.size();
}

// The scratch folder holds the input as the file fuzz.kd and the folder out, where the
// file runs write their outputs.
const std::string& Dir() { return fuzzscratch::ScratchDir("directivefuzz"); }
const std::string& InputFile() {
  static const std::string file = Dir() + "/fuzz.kd";
  return file;
}
const std::string& OutDir() {
  static const std::string dir = [] {
    std::string d = Dir() + "/out";
    std::filesystem::create_directory(d);
    return d;
  }();
  return dir;
}

// File name -> bytes.
using Files = std::map<std::string, std::string>;

std::string BaseName(const std::string& dosName) {
  const size_t slash = dosName.find_last_of('\\');
  return slash == std::string::npos ? dosName : dosName.substr(slash + 1);
}

// What the memory run wrote, by file name.
Files ByBaseName(const Files& mem) {
  Files out;
  for (const auto& [name, bytes] : mem) out[BaseName(name)] = bytes;
  return out;
}

// Everything in the out folder, the new files begun beside an output included.
Files InOutDir() {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(OutDir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

void SetOutDir(const Files& files) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(OutDir())) {
    std::filesystem::remove_all(entry.path(), ec);
  }
  for (const auto& [name, bytes] : files) {
    std::ofstream out(OutDir() + "/" + name, std::ios::binary);
    out << bytes;
    Require(out.good());
  }
}

// The host's outputs, each put into the out folder under its own file name (C:\src\demo.lnk
// is out/demo.lnk), so that any codeDir value is written where the target looks. A name
// the DOS view refuses is handed on as it is, for the host files to refuse it themselves.
class OutDirFiles : public LgFileOps {
 public:
  int Create(const std::string& dosName, int* err) override {
    return host_.Create(Map(dosName), err);
  }
  bool Write(int token, const char* bytes, size_t n, int* err) override {
    return host_.Write(token, bytes, n, err);
  }
  bool Commit(int token, int* err) override { return host_.Commit(token, err); }
  void Close(int token) override { host_.Close(token); }
  void Remove(const std::string& dosName) override { host_.Remove(Map(dosName)); }

 private:
  std::string Map(const std::string& dosName) {
    std::string host;
    if (HPDosToHost(dosName, &host) != kNoErr) return dosName;
    static const std::string outDos = [] {
      std::string dos;
      Require(HPHostToDos(OutDir(), &dos) == kNoErr);
      return dos;
    }();
    return outDos + "\\" + BaseName(dosName);
  }

  LgFileOps& host_ = LgHostFiles();
};

struct Run {
  int status = -1;
  std::string messages, warnings;
};

Run RunLinkgen(std::vector<std::string> args) {
  OutDirFiles files;
  Run run;
  LinkgenState st;
  st.files = &files;
  st.messages = &run.messages;
  st.warnings = &run.warnings;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  run.status = LinkgenMain(static_cast<int>(args.size()), argv.data(), st);
  Require(st.dirFile < 0 && st.lnkFile < 0 && st.gluFile < 0);
  return run;
}

// Every message a whole line.
bool WholeLines(const std::string& text) { return text.empty() || text.back() == '\n'; }

// The outputs go to disk and back in the fuzz run only: waiting for the disk gains nothing.
int NoSync(int) { return 0; }

// A close that fails after giving the descriptor up, as the host's close does, so that
// a failed close leaks nothing into the later runs.
int32_t gCloseFailAt = 0;
int gCloseErr = 0;
int CloseFailing(int fd) {
  const int rc = ::close(fd);
  if (gCloseFailAt > 0 && --gCloseFailAt == 0) {
    errno = gCloseErr;
    return -1;
  }
  return rc;
}

const HIOKind kFaultKinds[] = {kHIOOpen,  kHIOClose,  kHIORead,  kHIOFstat, kHIOWrite,
                               kHIOFsync, kHIORename, kHIOChmod, kHIOStat,  kHIOReadlink};

void FaultRun(uint8_t choice, uint8_t number, const Run& mem, const Files& memFiles) {
  const std::string& file = InputFile();
  const std::string usage = LgUsageText();
  const unsigned pick = choice % 16u;
  if (pick >= 11) {
    const std::string dosFile = "D:\\fuzz.kd";
    char hexDir[16], hexNoEnt[16];
    std::snprintf(hexDir, sizeof hexDir, "%x", EISDIR);
    std::snprintf(hexNoEnt, sizeof hexNoEnt, "%x", ENOENT);
    const std::pair<std::vector<std::string>, std::string> kRefused[] = {
        {{"linkgen", "-f"}, "wrong number of arguments to linkgen (1)\n" + usage},
        {{"linkgen", "f", file},
         "### linkgen - need a option (dash-character) for arg 1\n" + usage},
        {{"linkgen", "-fx", file}, "### linkgen - \"-fx\" is not an option.\n" + usage},
        {{"linkgen", "-f", Dir()},
         "DOS error " + std::string(hexDir) + " reading " + Dir() + "\n  (" + hexDir + ": " +
             HostErrorText(EISDIR) + ": " + Dir() + ")\n"},
        {{"linkgen", "-f", dosFile},
         "DOS error " + std::string(hexNoEnt) + " opening " + dosFile + "\n  (" + hexNoEnt + ": " +
             HostErrorText(ENOENT) + ": " + dosFile + ")\n"},
    };
    const auto& [args, expected] = kRefused[pick - 11];
    const Files before = ByBaseName(memFiles);
    SetOutDir(before);
    Run run = RunLinkgen(args);
    Require(run.status == 1 && run.messages == expected && run.warnings.empty());
    Require(InOutDir() == before);
    return;
  }
  if (pick == 10) {
    SetOutDir({});
    Run run = RunLinkgen({"linkgen", "-F", file});
    Require(run.status == mem.status && run.messages == mem.messages &&
            run.warnings == mem.warnings);
    Require(InOutDir() == ByBaseName(memFiles));
    return;
  }
  // The outputs a successful run replaces.
  Files old;
  for (const auto& [name, bytes] : ByBaseName(memFiles)) old[name] = "old " + name + "\n";
  SetOutDir(old);
  const HIOKind kind = kFaultKinds[pick];
  const int err = number >= 128 ? EINTR : EIO;
  const int32_t nth = number % 128 + 1;
  if (kind == kHIOClose) {
    gCloseFailAt = nth;
    gCloseErr = err;
  } else {
    HIOFailCall(kind, nth, err);
  }
  Run run = RunLinkgen({"linkgen", "-f", file});
  HIOClearFaults();
  gCloseFailAt = 0;
  Require(run.status == 0 || run.status == 1);
  Require(WholeLines(run.messages) && WholeLines(run.warnings));
  if (run.status == 0) {
    Require(mem.status == 0 && run.messages == mem.messages && run.warnings == mem.warnings);
    Require(InOutDir() == ByBaseName(memFiles));
  } else if (run.messages.size() >= 18 &&
             run.messages.compare(run.messages.size() - 18, 18, "an error occurred\n") == 0) {
    Require(InOutDir().empty());
  } else {
    // The directive file could not be read: nothing else is done.
    Require(run.messages.compare(0, 10, "DOS error ") == 0 && run.warnings.empty());
    Require(InOutDir() == old);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool hostSet = [] {
    HIOCurrentCalls().fsync = NoSync;
    HIOCurrentCalls().close = CloseFailing;
    return true;
  }();
  (void)hostSet;
  LgMemFiles mem;
  Run memRun;
  const std::string& file = InputFile();
  LinkgenState st;
  st.dirFileName = file;
  st.text.assign(reinterpret_cast<const char*>(data), size);
  st.files = &mem;
  st.messages = &memRun.messages;
  st.warnings = &memRun.warnings;

  int status = LgRunDirectives(st);
  memRun.status = status;
  const std::string& msgs = memRun.messages;
  Require(WholeLines(memRun.warnings));
  Require(status == 0 || status == 1);
  Require(!msgs.empty() && msgs.back() == '\n');
  Require(mem.openCount == 0);
  if (status == 1) {
    Require(msgs.size() >= 18 && msgs.compare(msgs.size() - 18, 18, "an error occurred\n") == 0);
    Require(mem.files.empty());
  } else {
    Require(msgs == "linkgen completed successfully\n");
    Require(mem.files.count(st.lnkFileName) == 1);
    Require(st.typeText.size() <= 4 && st.nameText.size() <= 8);
    // A toolchain route writes host text files: LF line ends alone.
    const bool dos = st.route == LgRoute::kDos;
    for (const auto& [name, bytes] : mem.files) {
      Require(dos ? CrLfLines(bytes) : bytes.find('\r') == std::string::npos);
      Require(bytes.find('\0') == std::string::npos);
    }
    const std::string& lnk = mem.files[st.lnkFileName];
    Require(st.route == LgRoute::kGnu ? lnk.compare(0, 2, "/*") == 0
                                      : lnk.compare(0, 8, "library ") == 0);
  }

  FILE* f = std::fopen(file.c_str(), "wb");
  Require(f && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0);
  SetOutDir({});
  Run fromFile = RunLinkgen({"linkgen", "-f", file});
  Require(fromFile.status == status && fromFile.messages == msgs &&
          fromFile.warnings == memRun.warnings);
  Require(InOutDir() == ByBaseName(mem.files));

  if (size >= 2) FaultRun(data[size - 1], data[size - 2], memRun, mem.files);
  SetOutDir({});
  return 0;
}
