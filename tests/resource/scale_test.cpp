// What keeps the resource manager linear in the number of resources: the index of the open
// maps against a scan of them, the ordered search it leaves to the scan, and entries read
// and written in sequence without a positioning call each.
#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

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
      {"a stamp for an id the map lacks",
       [](RIdxMap& x, RIndexState&) { x.types[1].stampOf[9] = 0; }},
      {"two slots under one stamp",
       [](RIdxMap& x, RIndexState&) { x.types[0].stamps[1] = x.types[0].stamps[0]; }},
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

// Removing many resources at once leaves the map, the index and the written file that
// removing them one by one leaves: whole types, named and unnamed ones, everything. So
// does removing them by their map offsets, without loading them.
TEST_F(IndexTest, RemovingManyAtOnceIsRemovingThemOneByOne) {
  const char* const types[] = {"AAAA", "BBBB", "CCCC", "DDDD"};
  struct Case {
    const char* what;
    std::function<bool(int32_t i, uint32_t r)> pick;  // resource i, a random number
  } cases[] = {
      {"a random third", [](int32_t, uint32_t r) { return r % 3 == 0; }},
      {"every resource of two types", [](int32_t i, uint32_t) { return i % 4 < 2; }},
      {"all but one", [](int32_t i, uint32_t) { return i != 17; }},
      {"everything", [](int32_t, uint32_t) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(3);
    std::vector<std::string> files = {"one.ksb", "many.ksb", "refs.ksb"};
    std::vector<FileRef> refs;
    for (const std::string& name : files) {
      FileRef f = CreateOpen(name);
      refs.push_back(f);
      for (int32_t i = 0; i < 60; ++i) {
        std::optional<std::string> rname;
        if (i % 3 != 1) rname = "n" + std::to_string(i % 7);
        Add(f, types[i % 4], i, std::to_string(i), rname);
      }
      ASSERT_EQ(RCloseFile(f), kNoErr);
      refs.back() = Open(name);
    }
    std::vector<Handle> gone[2], loaded[2];
    std::vector<int32_t> goneRefs;
    std::mt19937 pick(11);
    for (int32_t i = 0; i < 60; ++i) {
      bool take = c.pick(i, pick());
      for (size_t k = 0; k < 2; ++k) {
        Handle h;
        // Loaded ones are in the index's handle table as well.
        ASSERT_EQ(RGetByID(refs[k], T4(types[i % 4]), i, &h), kNoErr);
        loaded[k].push_back(h);
        if (take) gone[k].push_back(h);
      }
      int32_t at = -1, attrs = -1;
      ASSERT_EQ(RFindRef(refs[2], T4(types[i % 4]), i, &at, &attrs), kNoErr);
      EXPECT_EQ(attrs, 0);
      EXPECT_EQ(RCheckRefEntry(refs[2], at), kNoErr);
      if (take) goneRefs.push_back(at);
    }
    std::shuffle(gone[0].begin(), gone[0].end(), rng);
    for (Handle h : gone[0]) ASSERT_EQ(RRemove(h, refs[0]), kNoErr);
    ASSERT_EQ(RRemoveMany(gone[1].data(), static_cast<int32_t>(gone[1].size()), refs[1]), kNoErr);
    std::shuffle(goneRefs.begin(), goneRefs.end(), rng);
    ASSERT_EQ(RRemoveRefs(refs[2], goneRefs.data(), static_cast<int32_t>(goneRefs.size())), kNoErr);
    EXPECT_TRUE(RICheck());
    // The maps as they go on disk: without the list link, file reference and data handles.
    std::string maps[3];
    for (size_t k = 0; k < 3; ++k) {
      Handle rec = RecordOf(refs[k]);
      int32_t size = AZGetHandleSize(rec);
      maps[k].assign(static_cast<size_t>(size), '\0');
      uint8_t* out = reinterpret_cast<uint8_t*>(maps[k].data());
      ASSERT_EQ(RFEncodeMap(AZDeref(rec), size, 0, out, size), size);
    }
    EXPECT_EQ(maps[1], maps[0]);
    EXPECT_EQ(maps[2], maps[0]);
    for (size_t k = 0; k < 2; ++k) {
      // Every resource that stays answers with its own handle.
      for (int32_t i = 0; i < 60; ++i) {
        Handle h, own = loaded[k][static_cast<size_t>(i)];
        bool stays = std::find(gone[k].begin(), gone[k].end(), own) == gone[k].end();
        EXPECT_EQ(RGetByID(refs[k], T4(types[i % 4]), i, &h), stays ? kNoErr : kRsrcNotFoundErr);
        if (stays) {
          EXPECT_EQ(h, own);
        }
      }
      ASSERT_EQ(RCloseFile(refs[k]), kNoErr);
      for (Handle g : gone[k]) AZFreeHandle(g);
    }
    ASSERT_EQ(RCloseFile(refs[2]), kNoErr);
    EXPECT_EQ(Read("many.ksb"), Read("one.ksb"));
    EXPECT_EQ(Read("refs.ksb"), Read("one.ksb"));
  }
}

TEST_F(IndexTest, RemovingManyAtOnceRefusesBeforeRemovingAny) {
  FileRef f = CreateOpen("r.ksb");
  std::vector<Handle> hs;
  for (int32_t i = 0; i < 10; ++i) hs.push_back(Add(f, "DATA", i, "d"));
  ASSERT_EQ(RSetAttrs(hs[5], kRsrcProtected), kNoErr);
  EXPECT_EQ(RRemoveMany(hs.data(), 10, f), kRsrcNotFoundErr) << "a protected one";
  std::vector<Handle> twice(hs.begin(), hs.begin() + 5);
  twice.insert(twice.end(), hs.begin(), hs.begin() + 5);
  EXPECT_EQ(RRemoveMany(twice.data(), 10, f), kRsrcNotAddedErr) << "a handle given twice";
  Handle loose = H("x");
  std::vector<Handle> stranger(hs.begin(), hs.begin() + 8);
  stranger.push_back(loose);
  EXPECT_EQ(RRemoveMany(stranger.data(), 9, f), kRsrcNotFoundErr) << "no resource's data";
  std::vector<int32_t> at(10);
  for (int32_t i = 0; i < 10; ++i) {
    int32_t attrs = 0;
    ASSERT_EQ(RFindRef(f, T("DATA"), i, &at[static_cast<size_t>(i)], &attrs), kNoErr);
    EXPECT_EQ(attrs & kRsrcProtected, i == 5 ? kRsrcProtected : 0);
  }
  EXPECT_EQ(RRemoveRefs(f, at.data(), 10), kRsrcNotFoundErr) << "by offset, a protected one";
  const int32_t pastLast = *std::max_element(at.begin(), at.end()) + kRsrcRefSize;
  for (int32_t bad : {0, at[0] + 4, pastLast}) {
    EXPECT_EQ(RRemoveRefs(f, &bad, 1), kRsrcNotFoundErr) << "no reference's offset: " << bad;
  }
  std::vector<int32_t> atTwice = {at[0], at[1], at[0]};
  EXPECT_EQ(RRemoveRefs(f, atTwice.data(), 3), kRsrcNotAddedErr) << "an offset given twice";
  int32_t none = 0, attrs = 0;
  EXPECT_EQ(RFindRef(f, T("DATA"), 77, &none, &attrs), kRsrcNotFoundErr);
  EXPECT_EQ(none, -1);
  int32_t count = 0;
  ASSERT_EQ(RCount(f, T("DATA"), &count), kNoErr);
  EXPECT_EQ(count, 10);
  AZFreeHandle(loose);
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

// Adds to one type wait and move the map's bytes once. The same random steps (runs of adds
// to one type, to two files, with repeated ids and names shared across case, between
// lookups, removals and write-backs) run with the adds waiting and with each add moving
// the bytes at once: every answer, every map and both files must be the same.
class WaitingAddsTest : public RsrcTest {
 protected:
  std::string Run(bool wait, int* longestRun) {
    gRsrc.deferAdds = wait;
    gRsrc.index.verify = false;  // the check settles every map: it runs at the snapshots
    gMsg.msgEnabled = 0;         // repeated ids print their message
    std::mt19937 rng(99);
    std::ostringstream log;
    FileRef files[2] = {CreateOpen("a.ksb"), CreateOpen("b.ksb")};
    std::vector<std::pair<int, Handle>> added;  // file index, handle
    auto name = [&]() -> std::optional<std::string> {
      switch (rng() % 4) {
        case 0:
          return std::nullopt;
        case 1:
          return std::string();
        default:
          return std::string(1 + rng() % 3, "aAbB"[rng() % 4]);
      }
    };
    for (int step = 0; step < 400; ++step) {
      unsigned roll = rng() % 100;
      int fi = static_cast<int>(rng() % 2);
      FileRef f = files[fi];
      if (roll < 45) {
        std::string type = std::string("TY") + "PQRST"[rng() % 5] + 'x';
        int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
          Handle h = H(std::string(1 + rng() % 9, 'd'));
          std::optional<std::string> nm = name();
          int32_t id = static_cast<int32_t>(rng() % 600);
          int32_t e =
              nm ? RAdd(h, f, T4(type), id, SStr(*nm).p()) : RAdd(h, f, T4(type), id, nullptr);
          log << "add " << fi << type << id << " " << e << "\n";
          if (e == kNoErr) {
            added.emplace_back(fi, h);
          } else {
            AZFreeHandle(h);
          }
        }
        *longestRun =
            std::max(*longestRun, static_cast<int>(gRsrc.pending.refs.size() / kRsrcRefSize));
      } else if (roll < 65 && !added.empty()) {
        Handle h = added[rng() % added.size()].second;
        int32_t id = 0, size = 0;
        OSType type = 0;
        uint8_t nm[256] = {0};
        int32_t e = RGetInfo(h, &id, &type, nm);
        log << "info " << e << " " << id << " " << FromSStr(nm) << " " << RSize(h, &size) << size
            << "\n";
      } else if (roll < 75) {
        Handle h;
        std::string nm(1 + rng() % 3, "ab"[rng() % 2]);
        int32_t e = RGetNamed(f, T4("TYPx"), SStr(nm).p(), &h);
        int32_t id = 0;
        if (e == kNoErr) RGetInfo(h, &id, nullptr, nullptr);
        log << "named " << e << " " << id << "\n";
      } else if (roll < 85 && !added.empty()) {
        size_t k = rng() % added.size();
        int32_t e = RRemove(added[k].second, files[added[k].first]);
        log << "remove " << e << "\n";
        if (e == kNoErr) {
          AZFreeHandle(added[k].second);
          added.erase(added.begin() + static_cast<std::ptrdiff_t>(k));
        }
      } else if (roll < 90) {
        log << "update " << RUpdateFile(f) << "\n";
      } else {
        EXPECT_TRUE(RICheck()) << "step " << step;
        for (FileRef g : files) {
          Handle rec;
          EXPECT_EQ(RFindFile(g, &rec, nullptr), kNoErr);
          log << "map " << std::string(reinterpret_cast<char*>(AZDeref(rec)), AZGetHandleSize(rec))
              << "\n";
        }
      }
    }
    for (FileRef g : files) log << "close " << RCloseFile(g) << "\n";
    gMsg.msgEnabled = 1;
    return log.str() + Read("a.ksb") + Read("b.ksb");
  }
};

// An out-of-memory procedure that adds to another file while the map of the first grows:
// the run it starts there is not the one the first add belongs to.
FileRef gOtherFile = 0;
Handle gOtherData;
int32_t AddToTheOtherFile(int32_t) {
  if (!gOtherData) return 0;
  Handle h = gOtherData;
  gOtherData = Handle();
  EXPECT_EQ(RAdd(h, gOtherFile, MakeOSType("TYPE"), 2, nullptr), kNoErr);
  return 1;  // try again
}

TEST_F(WaitingAddsTest, AnAddInsideTheGrowthOfAnotherMap) {
  gRsrc.index.verify = false;
  FileRef a = CreateOpen("a.ksb");
  gOtherFile = CreateOpen("b.ksb");
  Add(a, "TYPE", 1, "a1", std::string("n1"));
  Add(gOtherFile, "TYPE", 1, "b1");
  gOtherData = H("b2");
  Handle h = H("a2");
  AZSetOutOfMemoryProc(AddToTheOtherFile);
  MTestFailNthAlloc(1);  // the growth of a's map fails once and asks the procedure
  EXPECT_EQ(RAdd(h, a, T4("TYPE"), 2, SStr("n2").p()), kNoErr);
  MTestFailNthAlloc(0);
  AZSetOutOfMemoryProc(nullptr);
  EXPECT_FALSE(gOtherData) << "the procedure ran";
  EXPECT_TRUE(RICheck());
  struct Want {
    FileRef f;
    std::vector<Seen> list;
  } wants[] = {
      {a, {{"TYPE", 2, "n2", 0, "a2"}, {"TYPE", 1, "n1", 0, "a1"}}},
      {gOtherFile, {{"TYPE", 2, "", 0, "b2"}, {"TYPE", 1, "", 0, "b1"}}},
  };
  for (const Want& w : wants) {
    std::vector<Seen> got = List(w.f);
    for (Seen& s : got) s.attr &= ~kRsrcChanged;
    EXPECT_EQ(got, w.list);
    ASSERT_EQ(RCloseFile(w.f), kNoErr);
  }
}

TEST_F(WaitingAddsTest, LeaveTheBytesOfAddsOneByOne) {
  int unused = 0;
  std::string oneByOne = Run(false, &unused);
  // The same world again: a fresh arena and module state, the files gone.
  RTestReset();
  MTestTeardown();
  HIOReset();
  std::remove(Host("a.ksb").c_str());
  std::remove(Host("b.ksb").c_str());
  ASSERT_EQ(MInitMemory(ArenaSize()), kNoErr);
  int longestRun = 0;
  std::string waiting = Run(true, &longestRun);
  EXPECT_GT(longestRun, 20) << "runs of adds waited";
  auto differ = std::mismatch(waiting.begin(), waiting.end(), oneByOne.begin(), oneByOne.end());
  EXPECT_TRUE(waiting == oneByOne) << "first difference at byte " << differ.first - waiting.begin()
                                   << " of " << waiting.size() << " and " << oneByOne.size();
}

}  // namespace
}  // namespace rtest
