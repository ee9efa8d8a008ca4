// The stand-in library's memory routines, which code resources on the free route get in
// place of the host C library's, against the host's own: every length and alignment that
// matters, and moves whose ends overlap from either side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#define KRLIB_NAME(name) kr_##name
#include "../../cmake/krsb/krlib.c"
}

namespace {

constexpr size_t kArea = 256;

// An area with distinct bytes, so that a byte copied from the wrong place shows.
std::vector<unsigned char> Pattern() {
  std::vector<unsigned char> v(kArea);
  for (size_t i = 0; i < kArea; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

struct MoveCase {
  size_t dst, src, n;
};

TEST(KrLib, CopiesMovesAndFillsLikeTheHost) {
  const std::vector<MoveCase> cases = {{0, 128, 0},   {1, 130, 1},  {3, 133, 7},    {0, 128, 64},
                                       {5, 130, 63},  {7, 200, 33}, {16, 40, 24},   {10, 11, 100},
                                       {11, 10, 100}, {0, 3, 200},  {3, 0, 200},    {64, 64, 50},
                                       {2, 1, 1},     {1, 2, 1},    {100, 90, 150}, {90, 100, 150}};
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.dst) + " <- " + std::to_string(c.src) + ", " +
                 std::to_string(c.n));
    std::vector<unsigned char> mine = Pattern(), host = Pattern();
    EXPECT_EQ(kr_memmove(mine.data() + c.dst, mine.data() + c.src, c.n), mine.data() + c.dst);
    std::memmove(host.data() + c.dst, host.data() + c.src, c.n);
    EXPECT_EQ(mine, host);
    const bool apart = c.dst + c.n <= c.src || c.src + c.n <= c.dst;
    if (apart) {
      mine = Pattern();
      host = Pattern();
      EXPECT_EQ(kr_memcpy(mine.data() + c.dst, mine.data() + c.src, c.n), mine.data() + c.dst);
      std::memcpy(host.data() + c.dst, host.data() + c.src, c.n);
      EXPECT_EQ(mine, host);
    }
    mine = Pattern();
    host = Pattern();
    const int fill = static_cast<int>(0x100 + c.src);  // only the low byte is stored
    EXPECT_EQ(kr_memset(mine.data() + c.dst, fill, c.n), mine.data() + c.dst);
    std::memset(host.data() + c.dst, fill, c.n);
    EXPECT_EQ(mine, host);
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(KrLib, ComparesAndMeasuresLikeTheHost) {
  struct Case {
    std::string a, b;
  };
  const std::vector<Case> cases = {{"", ""},
                                   {"a", "a"},
                                   {"abc", "abd"},
                                   {"abd", "abc"},
                                   {std::string("a\0b", 3), std::string("a\0c", 3)},
                                   {"\x7f", "\x80"},
                                   {"\xff", "\x01"},
                                   {std::string(33, 'x') + "y", std::string(33, 'x') + "z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    ASSERT_EQ(c.a.size(), c.b.size());
    for (size_t off = 0; off < 4; ++off) {  // every alignment of the first argument
      std::vector<char> a(off + c.a.size() + 1);
      std::memcpy(a.data() + off, c.a.data(), c.a.size());
      EXPECT_EQ(Sign(kr_memcmp(a.data() + off, c.b.data(), c.b.size())),
                Sign(std::memcmp(c.a.data(), c.b.data(), c.b.size())));
      EXPECT_EQ(kr_strlen(a.data() + off), std::strlen(c.a.c_str()));
    }
  }
  EXPECT_EQ(KrsbStrLen("four"), 4);
}

}  // namespace
