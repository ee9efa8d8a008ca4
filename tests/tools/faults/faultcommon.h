// What every fault build shares, whether or not it has the library: the parsing of the
// switches' numbers and the C++ heap with its count and its fault (KT_FAIL_NEW). Included
// by exactly one file of each fault program (it replaces the C++ heap's operator new).
#pragma once

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr int kBadSetting = 3;

// A positive decimal count, or -1.
long ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v > 0 ? v : -1;
}

int ParseErrno(const std::string& text) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EFBIG", EFBIG}};
  for (const auto& n : kNames) {
    if (text == n.name) return n.value;
  }
  return static_cast<int>(ParseCount(text));
}

// One "kind:N:errno[:s]" of KT_FAIL_IO, or one "kind:N" of KT_KILL_AT (no errno).
struct FaultSetting {
  std::string kind;
  long nth = -1;
  int err = 0;
  bool sticky = false;
};

// Parses a setting with an errno (withErrno) or without; false when it is malformed. The
// kind's name is the program's to check.
bool ParseFaultSetting(const std::string& setting, bool withErrno, FaultSetting* out) {
  const size_t a = setting.find(':');
  if (a == std::string::npos) return false;
  out->kind = setting.substr(0, a);
  if (!withErrno) {
    out->nth = ParseCount(setting.substr(a + 1));
    return out->nth > 0;
  }
  const size_t b = setting.find(':', a + 1);
  if (b == std::string::npos) return false;
  const size_t c = setting.find(':', b + 1);
  out->nth = ParseCount(setting.substr(a + 1, b - a - 1));
  out->err = ParseErrno(setting.substr(b + 1, c == std::string::npos ? c : c - b - 1));
  out->sticky = c != std::string::npos && setting.substr(c + 1) == "s";
  if (c != std::string::npos && !out->sticky) return false;
  return out->nth > 0 && out->err > 0;
}

// Arms every setting of a list split by commas; false at the first one arm refuses.
template <class Arm>
bool ArmEach(const std::string& list, Arm arm) {
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (!arm(list.substr(at, comma - at))) return false;
    at = comma + 1;
  }
  return true;
}

// KT_FAIL_NEW: the C++ heap's allocation that fails, counted from the start of the run.
long gFailNew = 0;
long gNewCount = 0;
bool gCountNew = false;  // from the start of the run: the start-up's own are not swept
// Called just before a KT_FAIL_NEW fault goes to the new handler, when set.
void (*gOnNewFault)() = nullptr;

}  // namespace

// The C++ heap as the standard library's own operator new, with the count and the fault:
// a failed allocation goes to the installed new handler, as on real exhaustion.
void* operator new(std::size_t size) {
  if (gCountNew) ++gNewCount;
  bool fail = gCountNew && gFailNew > 0 && gNewCount == gFailNew;
  for (;;) {
    void* p = fail ? nullptr : std::malloc(size ? size : 1);
    if (p) return p;
    if (fail && gOnNewFault) gOnNewFault();
    fail = false;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}
void* operator new[](std::size_t size) { return operator new(size); }
// The forms that answer nullptr instead of throwing go through the same count, so that
// every form's memory is freed by the delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
