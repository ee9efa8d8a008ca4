// DOS names: the name check, wildcard patterns, and the table of file types by extension.
#include <vector>

#include "filemgr/filemgr_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// The characters a DOS name may hold besides ASCII letters and digits.
constexpr char kLegalExtraChars[] = "_^$~!#%&-{}()@'`.";

// The DOS device names; within each length in ascending order.
constexpr const char* kReservedNames[12] = {"AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                            "CON", "LPT1",   "LPT2", "LPT3", "NUL",  "PRN"};

bool IsLegalChar(uint8_t c) {
  if (IsLetterChar(c) || IsDigitChar(c)) return true;
  for (const char* p = kLegalExtraChars; *p; ++p) {
    if (static_cast<uint8_t>(*p) == c) return true;
  }
  return false;
}

// Compares n characters with ASCII case ignored: a negative, zero or positive difference.
int32_t CaseCompareN(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t ca = ToUpperChar(static_cast<uint8_t>(a[i]));
    int32_t cb = ToUpperChar(static_cast<uint8_t>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return 0;
}

// The search of the reserved names: only entries of the base name's length, in table
// order, stopping at the first that is not smaller; that entry decides.
bool IsReserved(const char* base, int32_t len) {
  for (const char* r : kReservedNames) {
    if (AscStrLen(r) != len) continue;
    int32_t d = CaseCompareN(r, base, len);
    if (d >= 0) return d == 0;
  }
  return false;
}

// The table's entry count and entries, or 0 entries without a (well-formed) table. Entries
// that the handle does not hold are not read.
int32_t TableEntries(const uint8_t** entries) {
  Handle t = FState().typeTable;
  if (!t || AZCheckHandle(t) != kNoErr) return 0;
  int32_t size = AZGetHandleSize(t);
  if (size < 4) return 0;
  const uint8_t* d = AZDeref(t);
  int32_t n = LoadHost<int32_t>(d);
  if (n < 0) n = 0;
  if (n > (size - 4) / kTypeExtEntrySize) n = (size - 4) / kTypeExtEntrySize;
  *entries = d + 4;
  return n;
}

OSType EntryType(const uint8_t* e) { return LoadHost<OSType>(e); }

// Length of an entry's extension: up to its zero byte, at most 3 (4 bytes hold it).
int32_t EntryExtLen(const uint8_t* e) {
  int32_t n = 0;
  while (n < 4 && e[4 + n] != 0) ++n;
  return n > 3 ? 3 : n;
}

// Position from the end (1 to 4) of the first '.' among the name's last four characters,
// or 0.
int32_t DotFromEnd(const uint8_t* name) {
  int32_t len = name[0];
  for (int32_t i = 1; i <= 4 && i <= len; ++i) {
    if (name[1 + len - i] == '.') return i;
  }
  return 0;
}

}  // namespace

int32_t FCheckDOSName(const uint8_t* name, int32_t isVolume, char* badChars, char* extOut) {
  int32_t len = name[0];
  const char* s = reinterpret_cast<const char*>(name + 1);
  if (isVolume) {
    if (len >= 32) return kNameTooLong;
    return len == 0 ? kNameEmpty : 0;
  }
  int32_t result = 0, nBad = 0;
  for (int32_t i = len - 1; i >= 0; --i) {
    if (!IsLegalChar(static_cast<uint8_t>(s[i]))) {
      result |= kNameBadChar;
      badChars[nBad++] = s[i];
    }
  }
  if (len > 12) return result + kNameTooLong;
  if (len == 0 || s[0] == '.') return result + kNameEmpty;
  int32_t q = 0;
  for (int32_t i = 0; i < len; ++i) {
    if (s[i] == '.') q = i + 1;
  }
  int32_t baseLen = q ? q - 1 : len;
  if (IsReserved(s, baseLen)) result += kNameReserved;
  if (q == 0) return len > 8 ? result + kNameTooLong : result;
  int32_t extLen = len - q;
  if (extLen > 3) {
    result += kNameExtTooLong;
    std::memcpy(extOut, s + q, static_cast<size_t>(extLen));
  } else if (baseLen > 8) {
    result += kNameTooLong;
  }
  for (int32_t i = 0; i < q - 1; ++i) {
    if (s[i] == '.') {
      result |= kNameBadChar;
      badChars[nBad++] = '.';
      break;
    }
  }
  return result;
}

int32_t FNameMatches(const char* pattern, const char* name, int32_t patternLength,
                     int32_t nameLength) {
  if (patternLength < 0) patternLength = 0;
  if (nameLength < 0) nameLength = 0;
  std::string pat(pattern, static_cast<size_t>(patternLength));
  std::string nam(name, static_cast<size_t>(nameLength));
  if (pat.find('.') == std::string::npos) pat += ".*";
  if (nam.find('.') == std::string::npos) nam += ".";
  return FMatchPattern(pat.data(), nam.data(), static_cast<int32_t>(pat.size()),
                       static_cast<int32_t>(nam.size()));
}

// The matcher is a function of the pattern's and the name's remaining suffixes. It is
// answered for every name position at once, one pattern piece after the other from the
// last: each piece is a run of ordinary characters and the special character after it.
// So a pattern of many stars costs at most its length times the name's, never the
// tries of every way to split the name.
int32_t FMatchPattern(const char* pattern, const char* name, int32_t pl, int32_t nl) {
  if (pl < 0) pl = 0;
  if (nl < 0) nl = 0;
  // The pieces' starts: a piece ends at its special character, which a '\' extends by the
  // character it quotes.
  std::vector<int32_t> starts;
  for (int32_t p = 0;;) {
    starts.push_back(p);
    while (p < pl && pattern[p] != '*' && pattern[p] != '?' && pattern[p] != '\\') ++p;
    if (p == pl) break;
    bool isStar = pattern[p] == '*';
    p += (pattern[p] == '\\' && p + 1 < pl) ? 2 : 1;
    if (p == pl && isStar) break;  // a last '*' ends the last piece
  }
  // after[n]: the answer for the pattern behind the current piece and the name from n.
  std::vector<uint8_t> after(static_cast<size_t>(nl) + 1, 0), here(after.size(), 0);
  std::vector<uint8_t> tried(after.size(), 0);
  for (size_t s = starts.size(); s-- > 0;) {
    int32_t p = starts[s];
    int32_t k = 0;
    while (p + k < pl && pattern[p + k] != '*' && pattern[p + k] != '?' && pattern[p + k] != '\\') {
      ++k;
    }
    const char* run = pattern + p;
    int32_t q = p + k;  // the special character, or pl
    bool star = q + 1 < pl && pattern[q] == '*';
    if (star) {
      // tried[j]: the rest of the pattern matches from some name position j..nl - 1 (the
      // empty rest of the name is not tried).
      tried[static_cast<size_t>(nl)] = 0;
      for (int32_t j = nl - 1; j >= 0; --j) {
        tried[static_cast<size_t>(j)] =
            after[static_cast<size_t>(j)] | tried[static_cast<size_t>(j) + 1];
      }
    }
    for (int32_t n = nl; n >= 0; --n) {
      int32_t left = nl - n;
      const char* at = name + n;
      bool ok;
      if (q == pl) {
        ok = left == k && CaseCompareN(run, at, k) == 0;
      } else if (left < k || CaseCompareN(run, at, k) != 0) {
        ok = false;
      } else if (pattern[q] == '?') {
        ok = left > k && after[static_cast<size_t>(n + k + 1)];
      } else if (pattern[q] == '\\') {
        if (left <= k) {
          ok = false;
        } else if (q + 1 == pl) {
          ok = at[k] == '\\' && left == k + 1;
        } else {
          ok = pattern[q + 1] == at[k] && after[static_cast<size_t>(n + k + 1)];
        }
      } else if (star) {
        ok = tried[static_cast<size_t>(n + k)] != 0;
      } else {
        ok = true;  // a last '*' takes the rest of the name, even nothing
      }
      here[static_cast<size_t>(n)] = ok ? 1 : 0;
    }
    after.swap(here);
  }
  return after[0];
}

Handle FSetTypeTable(Handle table) {
  FState().typeTable = table;
  return table;
}

OSType FTypeOfExt(const char* ext, int32_t n) {
  if (n > 3 || n < 0) return 0;
  const uint8_t* e = nullptr;
  int32_t count = TableEntries(&e);
  for (int32_t i = 0; i < count; ++i, e += kTypeExtEntrySize) {
    int32_t elen = EntryExtLen(e);
    // The compared characters must agree, and the entry must not end first.
    if (elen < n) continue;
    if (CaseCompareN(reinterpret_cast<const char*>(e + 4), ext, n) == 0) return EntryType(e);
  }
  return 0;
}

OSType FTypeOfName(const uint8_t* name) {
  int32_t i = DotFromEnd(name);
  if (i <= 1) return 0;  // no '.', or one that ends the name
  int32_t len = name[0];
  return FTypeOfExt(reinterpret_cast<const char*>(name + 1 + len - i + 1), i - 1);
}

OSType FTypeOfPath(Path p) {
  if (!FIsPathOfKind(p, kPathAbsolute) || FCountOf(AZDeref(p)) < 1) {
    MG_ASSERT("path must be absolute");
  }
  if (!FState().typeTable) return 0;
  uint8_t name[256];
  FLastNameCopy(p, name);
  return FTypeOfName(name);
}

int32_t FAddTypeExt(uint8_t* name, OSType type) {
  const uint8_t* e = nullptr;
  int32_t count = TableEntries(&e);
  for (int32_t i = 0; i < count; ++i, e += kTypeExtEntrySize) {
    if (EntryType(e) != type) continue;
    int32_t elen = EntryExtLen(e);
    if (name[0] + elen + 1 > kSStrMaxLen) return 1;
    name[1 + name[0]] = '.';
    std::memcpy(name + 2 + name[0], e + 4, static_cast<size_t>(elen));
    name[0] = static_cast<uint8_t>(name[0] + elen + 1);
    return 0;
  }
  return 1;
}

// A name that ends in '.' has no extension (as FTypeOfName takes it), so nothing is cut.
int32_t FStripTypeExt(uint8_t* name, OSType type) {
  int32_t i = DotFromEnd(name);
  if (i <= 1) return 0;
  int32_t len = name[0];
  if (FTypeOfExt(reinterpret_cast<const char*>(name + 1 + len - i + 1), i - 1) != type) {
    return 0;
  }
  name[0] = static_cast<uint8_t>(len - i);
  return i;
}
