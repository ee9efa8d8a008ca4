// The DOS view of the host's path text: DOS text <-> host paths, and the user text rule.
#include "platform/hostpath.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/hostio.h"

namespace {

// Adds one name to a lexically resolved list: "." adds nothing, ".." takes back the last
// ordinary name. Above an absolute root ".." is lost; a relative list keeps it.
void PushName(std::vector<std::string>* names, const std::string& name, bool absolute) {
  if (name.empty() || name == ".") return;
  if (name == "..") {
    if (!names->empty() && names->back() != "..") {
      names->pop_back();
      return;
    }
    if (absolute) return;
  }
  names->push_back(name);
}

// Splits text at every sep into the resolved list (empty names between seps are skipped).
void SplitInto(const std::string& text, size_t from, char sep, bool absolute,
               std::vector<std::string>* names) {
  size_t i = from;
  while (i <= text.size()) {
    size_t end = text.find(sep, i);
    if (end == std::string::npos) end = text.size();
    PushName(names, text.substr(i, end - i), absolute);
    i = end + 1;
  }
}

std::string Join(const std::vector<std::string>& names, char sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The host's current directory; kNotFoundErr when it was removed, kIoErr otherwise.
int32_t HostCwd(std::string* cwd) {
  std::vector<char> buf(4096);
  for (;;) {
    if (HIOGetcwd(buf.data(), buf.size())) {
      *cwd = buf.data();
      return kNoErr;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return errno == ENOENT ? kNotFoundErr : kIoErr;
    buf.resize(buf.size() * 2);
  }
}

// The directory the program was started in, once HPPinStartDir kept it; empty before.
std::string& StartDir() {
  static std::string dir;
  return dir;
}

}  // namespace

int32_t HPPinStartDir() {
  std::string cwd;
  int32_t err = HostCwd(&cwd);
  if (err == kNoErr) StartDir() = cwd;
  return err;
}

void HPUnpinStartDir() { StartDir().clear(); }

int32_t HPDosToHost(const std::string& dos, std::string* host) {
  if (dos.empty()) return kBadArgErr;
  if (dos.find('/') != std::string::npos || dos.find('\0') != std::string::npos) {
    return kBadArgErr;
  }
  // The first name runs to the first ':' or '\'; a ':' behind it makes it the volume.
  size_t firstEnd = dos.find_first_of(":\\");
  if (firstEnd == std::string::npos) firstEnd = dos.size();
  bool absolute = firstEnd == 0 || (firstEnd < dos.size() && dos[firstEnd] == ':');
  size_t rest = 0;
  if (absolute) {
    if (firstEnd > 0) {
      if (firstEnd != 1 || (dos[0] != kHPDriveLetter && dos[0] != kHPDriveLetter + 32)) {
        return kNotFoundErr;
      }
    }
    rest = dos.find_first_not_of(':', firstEnd);
    if (rest == std::string::npos) rest = dos.size();
  }
  std::vector<std::string> names;
  SplitInto(dos, rest, '\\', absolute, &names);
  if (absolute) {
    *host = "/" + Join(names, '/');
  } else {
    *host = names.empty() ? "." : Join(names, '/');
  }
  return kNoErr;
}

int32_t HPHostToDos(const std::string& host, const std::string& hostCwd, std::string* dos) {
  if (host.empty() || host.find('\0') != std::string::npos) return kBadArgErr;
  std::vector<std::string> names;
  if (host[0] != '/') {
    if (hostCwd.empty() || hostCwd[0] != '/' || hostCwd.find('\0') != std::string::npos) {
      return kBadArgErr;
    }
    SplitInto(hostCwd, 0, '/', true, &names);
  }
  SplitInto(host, 0, '/', true, &names);
  for (const std::string& n : names) {
    if (n.find('\\') != std::string::npos) return kBadArgErr;
  }
  *dos = std::string(1, kHPDriveLetter) + ":\\" + Join(names, '\\');
  return kNoErr;
}

int32_t HPHostToDos(const std::string& host, std::string* dos) {
  std::string cwd;
  if (!host.empty() && host[0] == '/') return HPHostToDos(host, "/", dos);
  int32_t err = HostCwd(&cwd);
  if (err != kNoErr) return err;
  return HPHostToDos(host, cwd, dos);
}

int32_t HPCurrentDirDos(std::string* dos) { return HPHostToDos(".", dos); }

bool HPIsDosText(const std::string& text) {
  if (text.empty()) return false;
  if (text[0] == '\\' || text[0] == ':') return true;
  return text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':';
}

int32_t HPUserToHost(const std::string& text, std::string* host) {
  if (HPIsDosText(text)) return HPDosToHost(text, host);
  if (text.find('\0') != std::string::npos) return kBadArgErr;
  const std::string& start = StartDir();
  bool asTyped = text.empty() || text[0] == '/' || start.empty();
  *host = asTyped ? text : (start == "/" ? "" : start) + "/" + text;
  return kNoErr;
}

int32_t HPUserToDos(const std::string& text, std::string* dos) {
  if (HPIsDosText(text)) {
    *dos = text;
    return kNoErr;
  }
  const std::string& start = StartDir();
  if (start.empty() || (!text.empty() && text[0] == '/')) return HPHostToDos(text, dos);
  return HPHostToDos(text, start, dos);
}
