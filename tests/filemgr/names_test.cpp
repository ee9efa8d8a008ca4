// DOS name checks, wildcard patterns and the file type table.
#include <cctype>
#include <random>

#include "fm_fixture.h"

namespace fmtest {
namespace {

using NamesTest = FileMgrTest;

// The result is a set of bits: 1 for a name part over 8 characters, 2 for an empty one, 4 for an
// extension over 3, 8 for offending characters and 16 for a reserved device name. Volume names may
// have 31 characters.
TEST_F(NamesTest, CheckDOSName) {
  struct Case {
    std::string name;
    int32_t isVolume, result;
    std::string bad, ext;
  };
  const Case cases[] = {
      {"README.TXT", 0, 0, "", ""},
      {"A_B-C~1.$$$", 0, 0, "", ""},
      {"X", 0, 0, "", ""},
      {"MY FILE.TXT", 0, 8, " ", ""},
      {"A+B.C", 0, 8, "+", ""},
      {"a+b=c", 0, 8, "=+", ""},  // offending characters from the end to the start
      {"VERYLONGNAME.C", 0, 1, "", ""},
      {"NINECHARS.C", 0, 1, "", ""},
      {"NINECHARS", 0, 1, "", ""},
      {"FILE.TEXT", 0, 4, "", "TEXT"},
      {".PROFILE", 0, 2, "", ""},
      {"", 0, 2, "", ""},
      {"A.B.C", 0, 8, ".", ""},
      // A bad character and a second '.' set the one bit; they never add up to 16.
      {"A+.B.C", 0, 8, "+.", ""},
      {"CON", 0, 16, "", ""},
      {"con.txt", 0, 16, "", ""},
      {"COM3.X", 0, 16, "", ""},
      {"CLOCK$", 0, 16, "", ""},
      {"nul", 0, 16, "", ""},
      {"CONX.TXT", 0, 0, "", ""},
      {"COM5", 0, 0, "", ""},
      {"LPT4", 0, 0, "", ""},
      {std::string(31, 'v'), 1, 0, "", ""},
      {std::string(32, 'v'), 1, 1, "", ""},
      {"", 1, 2, "", ""},
      {"any thing+", 1, 0, "", ""},  // a volume name is checked for its length only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.name + "'");
    SStr name(c.name);
    // Both buffers start as zeros, so an output that the call leaves untouched reads as empty
    // text.
    char bad[300] = {}, ext[12] = {};
    EXPECT_EQ(FCheckDOSName(name.p(), c.isVolume, bad, ext), c.result);
    EXPECT_EQ(std::string(bad), c.bad);
    // The extension is measured with a bound, so the check does not rely on a closing zero.
    EXPECT_EQ(std::string(ext, strnlen(ext, sizeof ext)), c.ext);
  }
}

// FNameMatches adds DOS habits to the plain matcher: "*.*" also takes a name without a dot, and
// "AB" also takes "AB.EXE". Letters match in either case unless a backslash quotes them.
TEST_F(NamesTest, NameMatches) {
  struct Case {
    std::string pattern, name;
    int32_t result;
  };
  const Case cases[] = {
      {"*.*", "README", 1},  {"*.*", "A.B", 1},      {"A?C", "ABC", 1},
      {"A?C", "abc", 1},     {"A?C", "AC", 0},       {"*.TXT", "x.txt", 1},
      {"*.TXT", "x.tx", 0},  {"A\\*", "A*", 1},      {"A\\*", "AB", 0},
      {"AB", "AB.EXE", 1},   {"AB", "ABC", 0},       {"*", "anything.at.all", 1},
      {"A\\a", "AA", 0},  // a quoted character keeps its case
      {"*.*", ".hidden", 1}, {"?", "", 0},           {"a*b", "ab", 1},
      {"a*b", "axb", 1},     {"a*b.c", "axxb.c", 1}, {"*x", "x", 1},
      {"*x.c", "x", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FNameMatches(c.pattern.data(), c.name.data(), static_cast<int32_t>(c.pattern.size()),
                           static_cast<int32_t>(c.name.size())),
              c.result)
        << "'" << c.pattern << "' on '" << c.name << "'";
  }
}

// The same "AB" fails on "AB.EXE" here. A star at the end accepts an empty rest, but one with more
// pattern behind it needs at least one character left, which is why "A**" refuses "A" and takes
// "AB".
TEST_F(NamesTest, MatchPatternWithoutTheDOSAdjustments) {
  struct Case {
    std::string pattern, name;
    int32_t result;
  };
  const Case cases[] = {
      {"AB", "AB.EXE", 0}, {"AB", "ab", 1}, {"a\\", "a\\", 1}, {"a\\", "a", 0},  {"a\\", "a\\x", 0},
      {"*", "", 1},        {"a*", "a", 1},  {"*a", "a", 1},    {"*a", "", 0},    {"", "", 1},
      {"", "x", 0},        {"?*", "x", 1},  {"A**", "A", 0},   {"A**", "AB", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FMatchPattern(c.pattern.data(), c.name.data(), static_cast<int32_t>(c.pattern.size()),
                            static_cast<int32_t>(c.name.size())),
              c.result)
        << "'" << c.pattern << "' on '" << c.name << "'";
  }
}

// The matcher as its rules read, one try after the other: the answers the remembering
// matcher must give. Exponential in the stars, so only for short texts.
int32_t TriedMatch(const char* pattern, const char* name, int32_t pl, int32_t nl) {
  // Compares without regard to case. The casts matter because tolower is undefined for negative
  // char values other than EOF.
  auto same = [](const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  // k is the length of the plain text before the first special character; that part must match
  // before the special one is looked at.
  int32_t k = 0;
  while (k < pl && pattern[k] != '*' && pattern[k] != '?' && pattern[k] != '\\') ++k;
  // The lengths are compared first, which keeps same from reading past the end of the name.
  if (k == pl) return nl == pl && same(pattern, name, k);
  if (nl < k || !same(pattern, name, k)) return 0;
  if (pattern[k] == '?') {
    return nl > k && TriedMatch(pattern + k + 1, name + k + 1, pl - k - 1, nl - k - 1);
  }
  // A backslash makes the next pattern character literal and compares it exactly, case included.
  // As the last character of the pattern it stands for itself, so the name must end right there
  // with one backslash.
  if (pattern[k] == '\\') {
    if (nl <= k) return 0;
    if (k + 1 == pl) return name[k] == '\\' && nl == k + 1;
    return pattern[k + 1] == name[k] &&
           TriedMatch(pattern + k + 2, name + k + 1, pl - k - 2, nl - k - 1);
  }
  if (k + 1 == pl) return 1;
  // The star tries each rest of the name that still has a character; j stops short of nl. For
  // "A**" on "A", k and nl are both 1, so nothing is tried and the answer is 0.
  for (int32_t j = k; j < nl; ++j) {
    if (TriedMatch(pattern + k + 1, name + j, pl - k - 1, nl - j)) return 1;
  }
  return 0;
}

TEST_F(NamesTest, MatchPatternAnswersAsEveryTryWould) {
  // The fixed seed gives the same 20000 pairs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // A small alphabet makes matches frequent. The special characters are in the names too, where
  // they must count as ordinary ones.
  const char kPatternChars[] = "aAb*?\\.";
  const char kNameChars[] = "aAb*?\\.";
  for (int round = 0; round < 20000; ++round) {
    std::string pat, nam;
    // Patterns get 0 to 8 characters and names 0 to 9, short enough for TriedMatch. The modulus 7
    // leaves out the closing zero of the arrays.
    for (int i = static_cast<int>(rng() % 9); i > 0; --i) pat += kPatternChars[rng() % 7];
    for (int i = static_cast<int>(rng() % 10); i > 0; --i) nam += kNameChars[rng() % 7];
    int32_t pl = static_cast<int32_t>(pat.size()), nl = static_cast<int32_t>(nam.size());
    ASSERT_EQ(FMatchPattern(pat.data(), nam.data(), pl, nl),
              TriedMatch(pat.data(), nam.data(), pl, nl))
        << "'" << pat << "' on '" << nam << "'";
  }
}

// No time is measured: a matcher that tried each split would simply not come back. For the first
// row that means choosing 6 of 200 letters, over 80 billion ways, before it could answer 0.
TEST_F(NamesTest, ManyStarsOnLongNamesAnswerAtOnce) {
  struct Case {
    std::string pattern, name;
    int32_t result;
  };
  std::string as(200, 'a');
  std::string stars;
  // 120 pairs make a pattern of 240 characters that needs 120 of the 200 letters, so it matches
  // the plain name.
  for (int i = 0; i < 120; ++i) stars += "*a";
  const Case cases[] = {
      {"*a*a*a*a*a*a*b", as, 0},
      {"*a*a*a*a*a*a*b", as + "b", 1},
      {stars + "*b", as + ".c", 0},
      {stars, as, 1},
      {std::string(250, '*') + "b", std::string(252, 'a'), 0},
      {"*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?b", as, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FNameMatches(c.pattern.data(), c.name.data(), static_cast<int32_t>(c.pattern.size()),
                           static_cast<int32_t>(c.name.size())),
              c.result)
        << "'" << c.pattern << "' on a name of " << c.name.size();
  }
}

class TypeTableTest : public FileMgrTest {
 protected:
  // Installs a table of (type, extension) entries.
  void Install(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The table is a four-byte count followed by eight bytes an entry: the type, then the
    // extension padded with zeros, which the cleared handle supplies. Types must have four
    // characters here, and extensions no more than four, or the copy runs into the next entry.
    table_ = AZNewHandleClear(4 + 8 * static_cast<int32_t>(entries.size()));
    uint8_t* d = AZDeref(table_);
    int32_t n = static_cast<int32_t>(entries.size());
    std::memcpy(d, &n, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::memcpy(d + 4 + 8 * i, entries[i].first.data(), 4);
      std::memcpy(d + 8 + 8 * i, entries[i].second.data(), entries[i].second.size());
    }
    EXPECT_EQ(FSetTypeTable(table_), table_);
  }
  Handle table_;
};

constexpr OSType kText = MakeOSType("TEXT");
constexpr OSType kMap = MakeOSType("MAPF");

// The part after the last dot is looked up without regard to case, and a name without a dot or
// with nothing after it has no type. An extension may be the beginning of the entry, so "tx" finds
// TXT, but not the other way round.
TEST_F(TypeTableTest, TypeOfName) {
  Install({{"TEXT", "TXT"}, {"MAPF", "map"}});
  struct Case {
    std::string name;
    OSType type;
  };
  const Case cases[] = {
      {"notes.txt", kText}, {"NOTES.TXT", kText}, {"notes.text", 0}, {"notes.", 0},
      {"notes", 0},         {"a.MAP", kMap},      {"x.tx", kText},   {".txt", kText},
      {"a.b.txt", kText},   {"txt", 0},
  };
  for (const Case& c : cases) {
    SStr n(c.name);
    EXPECT_EQ(FTypeOfName(n.p()), c.type) << c.name;
  }
  EXPECT_EQ(FTypeOfExt("TX", 2), kText) << "'TX' finds an entry 'TXT'";
  EXPECT_EQ(FTypeOfExt("TXTS", 4), 0u);
  Install({{"TEXT", "TX"}});
  EXPECT_EQ(FTypeOfExt("TXT", 3), 0u) << "'TXT' does not find an entry 'TX'";
}

TEST_F(TypeTableTest, AddAndStripExtensions) {
  Install({{"TEXT", "TXT"}});
  SStr n("notes");
  // 0 means the extension was added and 1 that the name was left as it was.
  EXPECT_EQ(FAddTypeExt(n.b, kText), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n.b + 1), n.b[0]), "notes.TXT");
  EXPECT_EQ(FAddTypeExt(n.b, kMap), 1) << "no entry for the type";
  // The dot and three letters add four: 252 would become 256, one too many for the length byte,
  // while 251 just fits at 255.
  SStr full(std::string(252, 'x'));
  EXPECT_EQ(FAddTypeExt(full.b, kText), 1) << "would pass 255 characters";
  EXPECT_EQ(full.b[0], 252);
  SStr fits(std::string(251, 'x'));
  EXPECT_EQ(FAddTypeExt(fits.b, kText), 0);
  EXPECT_EQ(fits.b[0], 255);

  SStr s("notes.TXT");
  // The answer is the number of characters taken off, dot included; 0 means the name does not end
  // in an extension of that type.
  EXPECT_EQ(FStripTypeExt(s.b, kText), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.b + 1), s.b[0]), "notes");
  SStr other("notes.TXT");
  EXPECT_EQ(FStripTypeExt(other.b, kMap), 0);
  EXPECT_EQ(other.b[0], 9);
  SStr dot("notes.");
  EXPECT_EQ(FStripTypeExt(dot.b, kText), 0) << "a name ending in '.' is left alone";
  EXPECT_EQ(dot.b[0], 6);
}

TEST_F(TypeTableTest, TypeOfPath) {
  Path p = P("C:\\dir\\notes.txt"), vol = P("C:");
  EXPECT_EQ(FTypeOfPath(p), 0u) << "no table installed";
  Install({{"TEXT", "TXT"}});
  EXPECT_EQ(FTypeOfPath(p), kText);
  EXPECT_EQ(FTypeOfPath(vol), 0u);
  // An empty handle takes the table out again, and paths then have no type, as before the first
  // Install.
  FSetTypeTable(Handle());
  EXPECT_EQ(FTypeOfPath(p), 0u);
  Path rel = P("notes.txt");
  // The table is out at this point, so the demand for an absolute path holds even when there is
  // nothing to look up.
  EXPECT_FATAL_REPORT(FTypeOfPath(rel), "^ASSERT path must be absolute: line [0-9]+, names\n");
  Path empty = FEmptyPath(Path());
  EXPECT_FATAL_REPORT(FTypeOfPath(empty), "path must be absolute");
  for (Path q : {p, vol, rel, empty}) FFreePath(q);
}

}  // namespace
}  // namespace fmtest
