// The directive reader on any bytes: the whole run after the read (lookup, checks, stored
// values, both outputs) with the outputs held in memory, so nothing is written to disk.
// Beyond not crashing, a run must keep its promises: status 0 or 1, every message a
// whole line, no output left open, none left after a failure, CR LF lines in what stays
// (LF alone on a toolchain route). The same bytes are also read from a file through the
// host seam (linkgen -f), which must make exactly the same run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linkgen.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LgMemFiles mem;
  std::string msgs, warns;
  static const std::string file = fuzzscratch::ScratchDir("directivefuzz") + "/fuzz.kd";
  LinkgenState st;
  st.dirFileName = file;
  st.text.assign(reinterpret_cast<const char*>(data), size);
  st.files = &mem;
  st.messages = &msgs;
  st.warnings = &warns;

  int status = LgRunDirectives(st);
  Require(warns.empty() || warns.back() == '\n');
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
  LgMemFiles fromFile;
  std::string fileMsgs;
  LinkgenState read;
  read.files = &fromFile;
  read.messages = &fileMsgs;
  std::string prog = "linkgen", opt = "-f", name = file;
  char* argv[] = {prog.data(), opt.data(), name.data(), nullptr};
  Require(LinkgenMain(3, argv, read) == status);
  Require(fileMsgs == msgs && fromFile.files == mem.files);
  return 0;
}
