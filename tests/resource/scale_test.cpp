// What keeps the resource manager linear in the number of resources: the index of the open
// maps against a scan of them, the ordered search it leaves to the scan, and entries read
// and written in sequence without a positioning call each.
#include <functional>

#include "rsrc_fixture.h"

namespace rtest {
namespace {

using IndexTest = RsrcTest;
using IndexDeathTest = RsrcTest;

Handle RecordOf(FileRef f) {
  Handle rec;
  EXPECT_EQ(RFindFile(f, &rec, nullptr), kNoErr);
  return rec;
}

TEST_F(IndexTest, TheCheckFindsAnIndexThatDiffersFromTheMaps) {
  FileRef f = CreateOpen("i.ksb");
  Add(f, "AAAA", 1, "one", "abc");
  Handle two = Add(f, "AAAA", 2, "two", "ABC");
  Add(f, "BBBB", 3, "three");
  ASSERT_TRUE(RICheck());
  MAddr rec = RecordOf(f).addr;
  const RIndexState good = gRsrc.index;
  struct Tamper {
    const char* what;
    std::function<void(RIdxMap&, RIndexState&)> apply;
  } cases[] = {
      {"ids in the wrong slots",
       [](RIdxMap& x, RIndexState&) { std::swap(x.types[0].ids[0], x.types[0].ids[1]); }},
      {"a slot for an id the map lacks",
       [](RIdxMap& x, RIndexState&) { x.types[1].slotOf[9] = 0; }},
      {"a name under another key",
       [](RIdxMap& x, RIndexState&) {
         x.types[0].byName["abd"] = x.types[0].byName["abc"];
         x.types[0].byName.erase("abc");
       }},
      {"one of two equal names lost",
       [](RIdxMap& x, RIndexState&) { x.types[0].byName["abc"].pop_back(); }},
      {"the types swapped", [](RIdxMap& x, RIndexState&) { std::swap(x.types[0], x.types[1]); }},
      {"a handle that no map holds",
       [rec](RIdxMap&, RIndexState& s) {
         s.handles.emplace(4096, RIdxLoc{rec, MakeOSType("BBBB"), 3});
       }},
      {"a handle forgotten", [two](RIdxMap&, RIndexState& s) { s.handles.erase(two.addr); }},
  };
  for (const Tamper& c : cases) {
    gRsrc.index = good;
    c.apply(gRsrc.index.maps[rec], gRsrc.index);
    EXPECT_FALSE(RICheck()) << c.what;
  }
  gRsrc.index = good;
  gRsrc.index.maps.erase(rec);
  EXPECT_FALSE(RICheck()) << "a map forgotten";
  gRsrc.index = good;
  EXPECT_TRUE(RICheck());
}

TEST_F(IndexDeathTest, AChangeThatFindsTheIndexBrokenEndsTheProgram) {
  FileRef f = CreateOpen("d.ksb");
  Add(f, "AAAA", 1, "one");
  gRsrc.index.handles.clear();
  EXPECT_FATAL_REPORT(Add(f, "AAAA", 2, "two"),
                      "^ASSERT resource index differs from the map: line [0-9]+, rsrcindex\n");
}

// Names shared across case within a type: the first in list order answers, also after the
// resources in front of it are removed.
TEST_F(IndexTest, NamesAnswerInListOrderThroughRemovals) {
  FileRef f = CreateOpen("n.ksb");
  Handle first = Add(f, "NAME", 1, "1", "Dup");
  Add(f, "NAME", 2, "2", "other");
  Handle third = Add(f, "NAME", 3, "3", "DUP");
  Handle fourth = Add(f, "NAME", 4, "4", "dup");  // list order: 4, 3, 2, 1
  auto named = [&](const char* name) {
    Handle h;
    int32_t id = 0;
    if (RGetNamed(f, T("NAME"), SStr(name).p(), &h) == kNoErr) {
      EXPECT_EQ(RGetInfo(h, &id, nullptr, nullptr), kNoErr);
    }
    return id;
  };
  EXPECT_EQ(named("dUp"), 4);
  ASSERT_EQ(RRemove(fourth, f), kNoErr);
  EXPECT_EQ(named("dup"), 3);
  ASSERT_EQ(RRemove(third, f), kNoErr);
  EXPECT_EQ(named("dup"), 1);
  EXPECT_EQ(named("OTHER"), 2);
  ASSERT_EQ(RRemove(first, f), kNoErr);
  EXPECT_EQ(named("dup"), 0);
  ASSERT_EQ(RCloseFile(f), kNoErr);
  f = Open("n.ksb");
  EXPECT_EQ(named("other"), 2) << "indexed again from the file";
}

// A file read from disk: its ids and names are gathered at the first lookup that needs
// them, after changes made before it.
TEST_F(IndexTest, LookupsAfterChangesToAFileReadFromDisk) {
  std::vector<Res> res;
  for (int32_t i = 1; i <= 5; ++i) res.push_back(Res{"DATA", i, "n" + std::to_string(i), "d", 0});
  Write("r.ksb", Image(res));
  FileRef f = Open("r.ksb");
  Handle h;
  ASSERT_EQ(RGetInd(f, T("DATA"), 2, &h), kNoErr);
  ASSERT_EQ(RRemove(h, f), kNoErr);
  Add(f, "DATA", 9, "new", "N2");
  struct Case {
    const char* name;
    int32_t id;  // 0: not found
  } cases[] = {{"n2", 9}, {"n1", 1}, {"N5", 5}, {"n6", 0}};
  for (const Case& c : cases) {
    Handle g;
    int32_t id = 0;
    if (RGetNamed(f, T("DATA"), SStr(c.name).p(), &g) == kNoErr) {
      EXPECT_EQ(RGetInfo(g, &id, nullptr, nullptr), kNoErr);
    }
    EXPECT_EQ(id, c.id) << c.name;
  }
  EXPECT_EQ(RGetByID(f, T("DATA"), 2, &h), kRsrcNotFoundErr);
  EXPECT_EQ(RGetByID(f, T("DATA"), 3, &h), kNoErr);
}

// A caller that frees a fetched handle behind the manager's back can make one handle the
// data of two references. The answer is then the ordered search's: the most recently
// opened file first, not the reference that took the handle last.
TEST_F(IndexTest, AHandleOfTwoReferencesIsAnsweredInSearchOrder) {
  FileRef f = CreateOpen("b.ksb");
  Add(f, "BBBB", 2, "b2");
  Add(f, "BBBB", 3, "b3");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  f = CreateOpen("a.ksb");
  Add(f, "AAAA", 1, "a1");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  FileRef b = Open("b.ksb");
  FileRef a = Open("a.ksb");  // opened last: searched first
  Handle h, g, other;
  ASSERT_EQ(RGetByID(a, T("AAAA"), 1, &h), kNoErr);
  ASSERT_EQ(AZFreeHandle(h), kNoErr);
  ASSERT_EQ(RGetByID(b, T("BBBB"), 2, &g), kNoErr);
  ASSERT_EQ(g, h) << "the freed master pointer is taken again";
  ASSERT_EQ(RGetByID(b, T("BBBB"), 3, &other), kNoErr);  // the cache names another
  int32_t id = 0;
  EXPECT_EQ(RGetInfo(h, &id, nullptr, nullptr), kNoErr);
  EXPECT_EQ(id, 1);
  // Detached, in search order from a, the handle is b's alone.
  ASSERT_EQ(RDetach(h), kNoErr);
  EXPECT_EQ(RGetInfo(h, &id, nullptr, nullptr), kNoErr);
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(RICheck());
}

// 300 entries of 5 bytes (each with 3 pad bytes), in file order: neither the write-back
// nor loading them one after the other positions the file for each.
TEST_F(IndexTest, SequentialEntriesNeedNoPositioningEach) {
  std::vector<Res> res;
  for (int32_t i = 0; i < 300; ++i) {
    res.push_back(Res{"DATA", 1000 - i, std::nullopt, "abcd" + std::to_string(i % 10), 0});
  }
  Write("s.ksb", Image(res));
  FileRef f = Open("s.ksb");
  int32_t attrs = 0;
  ASSERT_EQ(RGetFileAttrs(f, &attrs), kNoErr);
  ASSERT_EQ(RSetFileAttrs(f, attrs | kMapChanged), kNoErr);
  int32_t seeks = HIOCallCount(kHIOFseek);
  ASSERT_EQ(RUpdateFile(f), kNoErr);
  EXPECT_LT(HIOCallCount(kHIOFseek) - seeks, 10) << "write-back";
  ASSERT_EQ(RCloseFile(f), kNoErr);

  f = Open("s.ksb", kRsrcReadOnly);
  seeks = HIOCallCount(kHIOFseek);
  for (int32_t i = 1; i <= 300; ++i) {
    Handle h;
    ASSERT_EQ(RGetInd(f, T("DATA"), i, &h), kNoErr);
    EXPECT_EQ(Bytes(h), res[static_cast<size_t>(i - 1)].data) << i;
  }
  EXPECT_LT(HIOCallCount(kHIOFseek) - seeks, 10) << "loading";
}

}  // namespace
}  // namespace rtest
