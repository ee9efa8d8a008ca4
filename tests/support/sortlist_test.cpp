// Tests of SortArray, SearchSorted and the StrList operations.
#include "support/sortlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/capture.h"
#include "memory/memory.h"
#include "memory/memtest.h"
#include "support/strlist.h"
#include "support/strutil.h"

namespace {

// Counts the calls of both comparison functions. It has to be a global because a comparison
// receives just two element pointers; a test that reads it must set it to 0 first.
int32_t gCompares = 0;

int32_t CompareInt32(const void* a, const void* b) {
  ++gCompares;
  int32_t x, y;
  // Copying the bytes out lets the elements lie at any alignment.
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // Comparing instead of subtracting avoids overflow for values far apart, such as INT32_MIN and
  // 1.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Elements of odd and unaligned sizes compare by their first byte alone.
int32_t CompareFirstByte(const void* a, const void* b) {
  ++gCompares;
  // Two bytes differ by at most 255, so here the subtraction cannot overflow.
  return static_cast<const uint8_t*>(a)[0] - static_cast<const uint8_t*>(b)[0];
}

// Zero or one element is already in order and must cost no comparison, and two elements need
// exactly one. The check that v[0] is still 2 shows that the first two calls moved nothing.
TEST(SortArrayTest, FewElementsCallTheComparisonOnlyAsNeeded) {
  int32_t v[2] = {2, 1};
  gCompares = 0;
  SortArray(v, 0, 4, CompareInt32);
  SortArray(v, 1, 4, CompareInt32);
  EXPECT_EQ(gCompares, 0);
  EXPECT_EQ(v[0], 2);
  SortArray(v, 2, 4, CompareInt32);
  EXPECT_EQ(gCompares, 1);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
}

// The unit is the widest of 4, 2 and 1 bytes that divides the element size, so 12 gives 4, 10
// gives 2 and 7 gives 1.
TEST(SortArrayTest, SwapUnitFollowsTheElementSize) {
  struct Case {
    int32_t size, unit;
  } cases[] = {{1, 1}, {5, 1}, {7, 1}, {2, 2}, {6, 2}, {10, 2}, {4, 4}, {8, 4}, {12, 4}};
  for (const Case& c : cases) EXPECT_EQ(SortSwapUnit(c.size), c.unit) << c.size;
}

TEST(SortArrayTest, StringPointersSortIgnoringCase) {
  uint8_t b[] = {1, 'b'}, A[] = {1, 'A'}, c[] = {1, 'c'};
  const uint8_t* v[] = {b, A, c};
  // The elements are pointers, so the comparison receives the addresses of array slots and has to
  // follow them to the strings. The strings themselves stay where they are.
  SortArray(v, 3, sizeof v[0], SStrPtrCaseCompare);
  EXPECT_EQ(v[0], A);
  EXPECT_EQ(v[1], b);
  EXPECT_EQ(v[2], c);
}

TEST(SortArrayTest, ShapedArraysOf1000Sort) {
  // A fixed seed makes each run sort the same data, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::vector<int32_t>> inputs(5, std::vector<int32_t>(1000));
  for (int32_t i = 0; i < 1000; ++i) {
    inputs[0][i] = i;                                             // sorted
    inputs[1][i] = 1000 - i;                                      // reversed
    inputs[2][i] = 42;                                            // all equal
    inputs[3][i] = static_cast<int32_t>(rng() % 10);              // many duplicates
    // The shifted value lies in 0 to 2^31 - 1, so subtracting 2^30 gives both signs without
    // overflow.
    inputs[4][i] = static_cast<int32_t>(rng() >> 1) - (1 << 30);  // random, negatives too
  }
  for (auto& v : inputs) {
    std::vector<int32_t> want = v;
    std::sort(want.begin(), want.end());
    SortArray(v.data(), 1000, 4, CompareInt32);
    EXPECT_EQ(v, want);
  }
}

// Every count from 0 to 40 and element sizes that use each swap unit, with a payload
// that must travel with its key.
TEST(SortArrayTest, OddSizesKeepEachElementWhole) {
  std::mt19937 rng(3);
  for (int32_t size : {1, 3, 5, 6, 8, 12}) {
    for (int32_t n = 0; n <= 40; ++n) {
      std::vector<uint8_t> buf(static_cast<size_t>(n * size) + 1);  // +1: unaligned base
      uint8_t* base = buf.data() + 1;
      for (int32_t i = 0; i < n; ++i) {
        // Sixteen possible keys make duplicates common. Byte k holds key + k, so an element put
        // together from two different keys no longer counts up from its first byte.
        uint8_t key = static_cast<uint8_t>(rng() % 16);
        for (int32_t k = 0; k < size; ++k) base[i * size + k] = static_cast<uint8_t>(key + k);
      }
      SortArray(base, n, size, CompareFirstByte);
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) {
          ASSERT_LE(base[(i - 1) * size], base[i * size]) << size << " " << n;
        }
        // Elements with equal keys are identical byte for byte, so this check accepts them in
        // whatever order the sort leaves them.
        for (int32_t k = 0; k < size; ++k) {
          ASSERT_EQ(base[i * size + k], static_cast<uint8_t>(base[i * size] + k));
        }
      }
    }
  }
}

// A match answers its index, a miss answers -(insertion point) - 1. Key 5 belongs at index 2 of 1,
// 3, 7 and gives -3. The extra 1 keeps a miss at the front (-1) apart from a match at index 0.
TEST(SearchSortedTest, MatchesAndInsertionPoints) {
  const int32_t v[] = {1, 3, 7};
  struct Case {
    int32_t key, want;
  } cases[] = {{5, -3}, {0, -1}, {9, -4}, {3, 1}, {1, 0}, {7, 2}, {2, -2}};
  for (const Case& c : cases) EXPECT_EQ(SearchSorted(v, 3, 4, &c.key, CompareInt32), c.want);
  int32_t key = 4;
  EXPECT_EQ(SearchSorted(v, 0, 4, &key, CompareInt32), -1);
}

TEST(SearchSortedTest, AgreesWithLowerBoundOnRandomArrays) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<int32_t> v;
    int32_t n = static_cast<int32_t>(rng() % 30);
    // The values are even and the keys run from 0 to 200, so odd keys are sure misses and even
    // ones may hit.
    for (int32_t i = 0; i < n; ++i) v.push_back(static_cast<int32_t>(rng() % 100) * 2);
    std::sort(v.begin(), v.end());
    // Duplicates must go: lower_bound finds the first of several equal values, while a binary
    // search may stop at another one.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    int32_t key = static_cast<int32_t>(rng() % 201);
    int32_t r = SearchSorted(v.data(), static_cast<int32_t>(v.size()), 4, &key, CompareInt32);
    auto it = std::lower_bound(v.begin(), v.end(), key);
    int32_t at = static_cast<int32_t>(it - v.begin());
    if (it != v.end() && *it == key) {
      EXPECT_EQ(r, at);
    } else {
      EXPECT_EQ(r, -at - 1);
    }
  }
}

class StrListTest : public ::testing::Test {
 protected:
  // ASSERT rather than EXPECT, because a test body must not run when the memory could not be set
  // up.
  void SetUp() override { ASSERT_EQ(MInitMemory(0), kNoErr); }
  void TearDown() override { MTestTeardown(); }

  // A new list holding the given entries.
  Handle Make(const std::vector<std::string>& items) {
    // Four bytes hold just the entry count. It is set to 0 before the first insert, which reads
    // it.
    Handle h = AZNewHandle(4);
    LStrSetLen(AZDeref(h), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(StrListInsert(h, S(items[i]), static_cast<int32_t>(i)), kNoErr);
    }
    return h;
  }
  // The entries of a list, and a check that the handle is exactly the list's size.
  std::vector<std::string> Items(Handle h) {
    const uint8_t* p = AZDeref(h);
    // Entries are packed after the 4-byte count, each a length byte and its characters. A handle
    // larger or smaller than that sum means an operation resized it wrongly.
    EXPECT_EQ(AZGetHandleSize(h), StrListSize(p));
    std::vector<std::string> out;
    const uint8_t* e = p + 4;
    for (int32_t i = 0; i < LStrLen(p); ++i) {
      out.emplace_back(reinterpret_cast<const char*>(e + 1), e[0]);
      e += e[0] + 1;
    }
    return out;
  }
  // Returns the one buffer of the fixture, so the result holds until the next call; two results
  // cannot be used in the same call.
  const uint8_t* S(const std::string& s) {
    AscStrToSStr(s.c_str(), sbuf_);
    return sbuf_;
  }
  uint8_t sbuf_[256];
};

// Index 99 means the end and -5 the front. The final size is the 4-byte count plus one length byte
// and the text for each entry, where the empty string still takes 1.
TEST_F(StrListTest, InsertClampsTheIndex) {
  Handle h = Make({"one", "two"});
  EXPECT_EQ(StrListInsert(h, S("end"), 99), kNoErr);
  EXPECT_EQ(StrListInsert(h, S("front"), -5), kNoErr);
  EXPECT_EQ(StrListInsert(h, S(""), 2), kNoErr);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"front", "one", "", "two", "end"}));
  EXPECT_EQ(StrListSize(AZDeref(h)), 4 + 6 + 4 + 1 + 4 + 4);
}

// "bb" takes 3 bytes, "longer" 7 and "x" 2, so the entry behind it has to move up by 4 and then
// back by 5. Indexes out of range mean the nearest entry: 7 deletes the last one and -3 reads the
// first.
TEST_F(StrListTest, DeleteAndReplaceMoveTheLaterEntries) {
  Handle h = Make({"a", "bb", "ccc"});
  EXPECT_EQ(StrListReplace(h, S("longer"), 1), kNoErr);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"a", "longer", "ccc"}));
  EXPECT_EQ(StrListReplace(h, S("x"), 1), kNoErr);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"a", "x", "ccc"}));
  EXPECT_EQ(StrListReplace(h, S("y"), 50), kNoErr);  // clamped to the last entry
  EXPECT_EQ(Items(h), (std::vector<std::string>{"a", "x", "y"}));
  StrListDelete(h, 0);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"x", "y"}));
  StrListDelete(h, 7);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"x"}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(StrListItem(h, -3) + 1), 1), "x");
}

TEST_F(StrListTest, InsertOfAnEntryOfTheSameListSurvivesTheResize) {
  Handle h = Make({"abc", "de"});
  // This points into the list's own block, which may move or shift when the insert enlarges it, so
  // the text must not be lost on the way.
  uint8_t* item = StrListItem(h, 0);
  EXPECT_EQ(StrListInsert(h, item, 2), kNoErr);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"abc", "de", "abc"}));
}

TEST_F(StrListTest, FailedGrowthLeavesTheListUnchanged) {
  Handle h = Make({"a", "b"});
  const std::string big(40, 'x');  // more than the block's slack
  // The failure is set up again before each call, so both the insert and the replace meet it. Both
  // must get their memory before they change an entry.
  MTestFailNthAlloc(1);
  EXPECT_EQ(StrListInsert(h, S(big), 1), kMemFullErr);
  MTestFailNthAlloc(1);
  EXPECT_EQ(StrListReplace(h, S(big), 0), kMemFullErr);
  MTestFailNthAlloc(0);
  EXPECT_EQ(Items(h), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StrListTest, ResetLeavesOneEmptyString) {
  Handle h = Make({"a", "b", "c"});
  StrListReset(h);
  EXPECT_EQ(Items(h), (std::vector<std::string>{""}));
  EXPECT_EQ(AZGetHandleSize(h), 5);
  EXPECT_EQ(StrListItem(h, 0)[0], 0);
}

// The answer is the index of the first entry that repeats an earlier one: in p, q, r, q, p the
// second q at 3 comes before the second p at 4. Index 0 can repeat nothing, so 0 is free to mean
// none.
TEST_F(StrListTest, FindDuplicateRespectsCase) {
  struct Case {
    std::vector<std::string> items;
    int32_t want;
  } cases[] = {{{"a", "b", "a"}, 2},           {{"a", "A"}, 0}, {{}, 0}, {{"x"}, 0},
               {{"p", "q", "r", "q", "p"}, 3}, {{"", ""}, 1}};
  for (const Case& c : cases) {
    Handle h = Make(c.items);
    EXPECT_EQ(StrListFindDuplicate(AZDeref(h)), c.want);
  }
}

// Unequal lists give a positive number in both directions, 255 one way and 1 the other, so the
// result cannot serve as a sort order.
TEST_F(StrListTest, CompareIsAnEqualityTest) {
  Handle a = Make({"ab", "c"});
  Handle b = Make({"ab", "c"});
  Handle c = Make({"ab", "d"});
  Handle d = Make({"ab"});
  EXPECT_EQ(StrListCompare(AZDeref(a), AZDeref(a)), 0);
  EXPECT_EQ(StrListCompare(AZDeref(a), AZDeref(b)), 0);
  EXPECT_EQ(StrListCompare(AZDeref(a), AZDeref(c)), 255);  // 'c' - 'd' as an unsigned byte
  EXPECT_EQ(StrListCompare(AZDeref(c), AZDeref(a)), 1);
  EXPECT_EQ(StrListCompare(AZDeref(a), AZDeref(d)), 2);  // sizes 9 and 7
}

// Runs the statement in a death-test child whose standard output (where the reports go)
// is sent to its standard error, where the death test reads it.
#define EXPECT_ASSERT(statement) EXPECT_FATAL_REPORT(statement, "ASSERT : line [0-9]+, strlist")

using StrListDeathTest = StrListTest;

TEST_F(StrListDeathTest, MissingHandleOrStringEndsTheProgram) {
  Handle h = Make({"a"});
  EXPECT_ASSERT(StrListInsert(Handle(), S("x"), 0));
  EXPECT_ASSERT(StrListInsert(h, nullptr, 0));
  EXPECT_ASSERT(StrListReplace(h, nullptr, 0));
  EXPECT_ASSERT(StrListItem(Handle(), 0));
  EXPECT_ASSERT(StrListReset(Handle()));
  // Runs in the test process itself, unlike the statements above, which end in a child and leave
  // this list alone. The two checks that follow need the list empty.
  StrListDelete(h, 0);
  // An empty list has no entry to take out or overwrite.
  EXPECT_ASSERT(StrListDelete(h, 0));
  EXPECT_ASSERT(StrListReplace(h, S("x"), 0));
}

}  // namespace
