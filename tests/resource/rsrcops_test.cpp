// Resource operations: adding and removing (the map's shape afterwards), listing and
// fetching, names, ids, attributes, handing handles in and out, and the fatal reports.
#include "rsrc_fixture.h"

namespace rtest {
namespace {

using OpsTest = RsrcTest;
using OpsDeathTest = RsrcTest;

// The in-memory map of an open file.
const uint8_t* MapOf(FileRef f) {
  // The pointer is fetched anew for each read, because adds and removals between reads change the
  // size of the record it points into.
  Handle rec;
  // EXPECT rather than ASSERT, since a fatal gtest assertion needs a function that returns void.
  EXPECT_EQ(RFindFile(f, &rec, nullptr), kNoErr);
  return AZDeref(rec);
}
int32_t MapWord(FileRef f, int32_t off) { return RdI32(MapOf(f), off); }
int32_t RecordSize(FileRef f) {
  Handle rec;
  EXPECT_EQ(RFindFile(f, &rec, nullptr), kNoErr);
  return AZGetHandleSize(rec);
}

int32_t IdOf(Handle h) {
  // RGetInfo writes id 0 when it refuses a handle, so -99 can come back only if nothing was
  // written at all.
  int32_t id = -99;
  OSType type = 0;
  // Names are a length byte followed by the characters, so 256 bytes hold the longest possible
  // one.
  uint8_t name[256];
  EXPECT_EQ(RGetInfo(h, &id, &type, name), kNoErr);
  return id;
}

// The ids are added in the order 1, 2, 3, but index 1 of AAAA is id 3 and index 2 is id 1: a new
// reference goes to the front of its type's list, while BBBB stays behind AAAA. Indexes start at
// 1.
TEST_F(OpsTest, NewTypesGoLastNewResourcesOfAKnownTypeFirst) {
  FileRef f = CreateOpen("aba.ksb");
  Add(f, "AAAA", 1, "one");
  Add(f, "BBBB", 2, "two");
  Add(f, "AAAA", 3, "three");
  for (int pass = 0; pass < 2; ++pass) {  // in memory, then as read back from the file
    int32_t n = 0;
    EXPECT_EQ(RCountTypes(f, &n), kNoErr);
    EXPECT_EQ(n, 2);
    OSType type = 0;
    EXPECT_EQ(RGetIndType(f, &type, 1), kNoErr);
    EXPECT_EQ(type, T("AAAA"));
    EXPECT_EQ(RGetIndType(f, &type, 2), kNoErr);
    EXPECT_EQ(type, T("BBBB"));
    // One past the last type is an error and also clears the output to 0.
    EXPECT_EQ(RGetIndType(f, &type, 3), kRsrcNotFoundErr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(RGetIndType(f, &type, 0), kRsrcNotFoundErr);
    EXPECT_EQ(RCount(f, T("AAAA"), &n), kNoErr);
    EXPECT_EQ(n, 2);
    // Counting an absent type is no error; the answer is simply 0.
    EXPECT_EQ(RCount(f, T("ZZZZ"), &n), kNoErr);
    EXPECT_EQ(n, 0);
    Handle h;
    ASSERT_EQ(RGetInd(f, T("AAAA"), 1, &h), kNoErr);
    EXPECT_EQ(IdOf(h), 3);
    EXPECT_EQ(Bytes(h), "three");
    ASSERT_EQ(RGetInd(f, T("AAAA"), 2, &h), kNoErr);
    EXPECT_EQ(IdOf(h), 1);
    EXPECT_EQ(RGetInd(f, T("AAAA"), 3, &h), kRsrcNotFoundErr);
    EXPECT_FALSE(h);
    EXPECT_EQ(RGetInd(f, T("AAAA"), 0, &h), kRsrcNotFoundErr);
    EXPECT_EQ(RGetInd(f, T("ZZZZ"), 1, &h), kRsrcNotFoundErr);
    // Closing writes the file, so the second pass checks that the order survives the round trip.
    ASSERT_EQ(RCloseFile(f), kNoErr);
    f = Open("aba.ksb");
  }
}

TEST_F(OpsTest, DuplicateIdIsRefusedWithItsMessage) {
  FileRef f = CreateOpen("dup.ksb");
  Add(f, "TYPE", 5, "first");
  // A byte copy of the whole record, so that even a partial change by the refused add would show.
  std::vector<uint8_t> before(MapOf(f), MapOf(f) + RecordSize(f));
  Handle h = H("second");
  StartCapture();
  EXPECT_EQ(RAdd(h, f, T("TYPE"), 5, SStr("nm").p()), kRsrcNotAddedErr);
  EXPECT_EQ(EndCapture(), "AddResource:  Duplicate ID=5.  Type 'TYPE'.\n");
  EXPECT_EQ(RError(), kRsrcNotAddedErr);
  EXPECT_EQ(std::vector<uint8_t>(MapOf(f), MapOf(f) + RecordSize(f)), before);
  // The refused handle stays the caller's and is no resource, which is why it can be added again
  // below under another type.
  EXPECT_EQ(RIsResource(h), kRsrcNotFoundErr);
  // The same id in another type is a different resource.
  EXPECT_EQ(RAdd(h, f, T("OTHR"), 5, nullptr), kNoErr);
  EXPECT_EQ(RIsResource(h), kNoErr);
}

TEST_F(OpsTest, AddRefusals) {
  FileRef f = CreateOpen("w.ksb");
  Handle h = H("x");
  EXPECT_EQ(RAdd(Handle(), f, T("TYPE"), 1, nullptr), kRsrcNotAddedErr);
  // A reference that belongs to no open file gives its own error, distinct from a bad handle.
  EXPECT_EQ(RAdd(h, f + 100, T("TYPE"), 1, nullptr), kNotRsrcFileErr);
  ASSERT_EQ(RAdd(h, f, T("TYPE"), 1, nullptr), kNoErr);
  // Id 2 is free here, so the refusal comes from the handle and not from a duplicate id.
  EXPECT_EQ(RAdd(h, f, T("TYPE"), 2, nullptr), kRsrcNotAddedErr);  // already a resource
  ASSERT_EQ(RCloseFile(f), kNoErr);
  FileRef r = Open("w.ksb", kRsrcReadOnly);
  // Closing the file freed h along with its resource, so this add needs a new handle.
  Handle g = H("y");
  EXPECT_EQ(RAdd(g, r, T("TYPE"), 2, nullptr), kAccessErr);
  EXPECT_EQ(RError(), kAccessErr);
}

TEST_F(OpsTest, FetchedHandleIsRefusedUntilDetached) {
  FileRef src = CreateOpen("src.ksb");
  Add(src, "DATA", 1, "payload", "p");
  // The close and reopen matter: a freshly added resource is marked changed, and RDetach ends the
  // program on a changed resource.
  ASSERT_EQ(RCloseFile(src), kNoErr);
  src = Open("src.ksb", kRsrcReadOnly);
  FileRef out = CreateOpen("out.ksb");
  Handle h;
  ASSERT_EQ(RGetInd(src, T("DATA"), 1, &h), kNoErr);
  // The handle still belongs to src, so no other file may take it until RDetach gives it up.
  EXPECT_EQ(RAdd(h, out, T("DATA"), 1, nullptr), kRsrcNotAddedErr);
  EXPECT_EQ(RDetach(h), kNoErr);
  EXPECT_EQ(RIsResource(h), kRsrcNotFoundErr);
  EXPECT_EQ(RAdd(h, out, T("DATA"), 1, SStr("p").p()), kNoErr);
  // The source still has the resource and loads a new copy of its data.
  Handle again;
  ASSERT_EQ(RGetInd(src, T("DATA"), 1, &again), kNoErr);
  EXPECT_NE(again, h);
  EXPECT_EQ(Bytes(again), "payload");
  // The source is closed before the output is written, so the detached data must no longer depend
  // on src.
  EXPECT_EQ(RCloseFile(src), kNoErr);
  EXPECT_EQ(RCloseFile(out), kNoErr);
  FileRef check = Open("out.ksb", kRsrcReadOnly);
  EXPECT_EQ(List(check), (std::vector<Seen>{{"DATA", 1, "p", 0, "payload"}}));
}

// Types AAAA (ids 3, 2, 1 in list order) and BBBB (9), names appended n1, name2, b, nm3.
class RemoveTest : public RsrcTest {
 protected:
  // The order of the adds fixes both layouts used below: references go to the front of their type,
  // names to the end of the name list.
  void SetUp() override {
    RsrcTest::SetUp();
    f_ = CreateOpen("rm.ksb");
    a1_ = Add(f_, "AAAA", 1, "d1", "n1");
    a2_ = Add(f_, "AAAA", 2, "d2", "name2");
    b9_ = Add(f_, "BBBB", 9, "d9", "b");
    a3_ = Add(f_, "AAAA", 3, "d3", "nm3");
  }
  // Reads the name through the map's name offset, so an offset not adjusted after a removal shows
  // up as a wrong name.
  std::string NameOf(Handle h) {
    int32_t id;
    OSType type;
    uint8_t name[256];
    EXPECT_EQ(RGetInfo(h, &id, &type, name), kNoErr);
    return FromSStr(name);
  }
  FileRef f_ = 0;
  // The file owns these handles while they are resources; closing it frees them, and RRemove hands
  // one back to the test.
  Handle a1_, a2_, b9_, a3_;
};

TEST_F(RemoveTest, RemovalFromTheMiddleClosesEveryGap) {
  // Map: 52 + 4 + 2 * 12 + 4 * 20 = 160 bytes, then names "n1" 0, "name2" 3, "b" 9, "nm3" 11.
  ASSERT_EQ(MapWord(f_, kMNameListOffset), 160);
  // Each name takes its length byte plus its characters, 3 + 6 + 2 + 4 = 15 bytes, and 160 + 15 =
  // 175.
  ASSERT_EQ(RecordSize(f_), 175);
  ASSERT_EQ(RRemove(a2_, f_), kNoErr);
  // One 20-byte reference goes, and the 6 bytes of "name2" with its length byte.
  EXPECT_EQ(RecordSize(f_), 175 - 20 - 6);
  EXPECT_EQ(MapWord(f_, kHMapSize), 149);
  EXPECT_EQ(MapWord(f_, kMNameListOffset), 140);
  // Reference list offsets count from the type list at 52: 4 bytes of count plus two 12-byte
  // entries give 28. BBBB follows the two remaining AAAA references, 28 + 2 * 20 = 68.
  EXPECT_EQ(MapWord(f_, kRsrcFirstTypeEntry + kTRefListOffset), 28);       // AAAA
  EXPECT_EQ(MapWord(f_, kRsrcFirstTypeEntry + 12 + kTRefListOffset), 68);  // BBBB: was 88
  // Counts are stored less one, so 1 stands for the two AAAA resources left.
  EXPECT_EQ(MapWord(f_, kRsrcFirstTypeEntry + kTCountMinusOne), 1);
  // References AAAA 3, AAAA 1, BBBB 9 with the later names lowered by name2's 6 bytes.
  const int32_t refs = 80;
  EXPECT_EQ(MapWord(f_, refs + kRId), 3);
  // "nm3" moves from 11 to 5 and "b" from 9 to 3; "n1" lies before the removed name and keeps
  // offset 0.
  EXPECT_EQ(MapWord(f_, refs + kRNameOffset), 5);
  EXPECT_EQ(MapWord(f_, refs + 20 + kRId), 1);
  EXPECT_EQ(MapWord(f_, refs + 20 + kRNameOffset), 0);
  EXPECT_EQ(MapWord(f_, refs + 40 + kRId), 9);
  EXPECT_EQ(MapWord(f_, refs + 40 + kRNameOffset), 3);
  // The names must fill the record exactly, 140 + 9 = 149. The lengths are octal escapes because
  // these end after three digits, whereas a hex escape would swallow the "b" that follows.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(MapOf(f_)) + 140, 9),
            std::string("\002n1\001b\003nm3"));
  EXPECT_EQ(NameOf(a3_), "nm3");
  EXPECT_EQ(NameOf(b9_), "b");
  // The handle is the caller's again and no resource.
  EXPECT_EQ(RIsResource(a2_), kRsrcNotFoundErr);
  EXPECT_EQ(Bytes(a2_), "d2");
  // After RRemove closing the file no longer frees this handle, so the test has to.
  AZFreeHandle(a2_);
  ASSERT_EQ(RCloseFile(f_), kNoErr);
  FileRef g = Open("rm.ksb");
  EXPECT_EQ(List(g), (std::vector<Seen>{{"AAAA", 3, "nm3", 0, "d3"},
                                        {"AAAA", 1, "n1", 0, "d1"},
                                        {"BBBB", 9, "b", 0, "d9"}}));
}

TEST_F(RemoveTest, RemovingATypesLastResourceRemovesTheType) {
  ASSERT_EQ(RRemove(b9_, f_), kNoErr);
  // The number of types is stored less one as well, so one remaining type reads as 0.
  EXPECT_EQ(MapWord(f_, kRsrcTypeList), 0);
  // A 12-byte type entry, a 20-byte reference and the 2 bytes of "b" go, leaving 141.
  EXPECT_EQ(RecordSize(f_), 175 - 12 - 20 - 2);
  // With a single type entry the references start at 4 + 12 = 16, and the names at 52 + 16 + 3 *
  // 20 = 128.
  EXPECT_EQ(MapWord(f_, kRsrcFirstTypeEntry + kTRefListOffset), 16);
  EXPECT_EQ(MapWord(f_, kMNameListOffset), 128);
  int32_t n = 0;
  EXPECT_EQ(RCountTypes(f_, &n), kNoErr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(NameOf(a3_), "nm3");
  EXPECT_EQ(NameOf(a1_), "n1");
  // Unnamed resources in a map with a name list.
  Handle u = Add(f_, "CCCC", 4, "d4");
  Handle v = Add(f_, "DDDD", 5, "d5");
  ASSERT_EQ(RRemove(u, f_), kNoErr);  // a type in the middle of the list
  OSType type = 0;
  EXPECT_EQ(RGetIndType(f_, &type, 2), kNoErr);
  EXPECT_EQ(type, T("DDDD"));
  EXPECT_EQ(IdOf(v), 5);
  EXPECT_EQ(NameOf(a2_), "name2");
  ASSERT_EQ(RCloseFile(f_), kNoErr);
  FileRef g = Open("rm.ksb");
  EXPECT_EQ(List(g), (std::vector<Seen>{{"AAAA", 3, "nm3", 0, "d3"},
                                        {"AAAA", 2, "name2", 0, "d2"},
                                        {"AAAA", 1, "n1", 0, "d1"},
                                        {"DDDD", 5, "", 0, "d5"}}));
}

TEST_F(RemoveTest, RemovingEverythingLeavesTheEmptyRecord) {
  // The order covers the front of a list, its end, the only resource of a type beside another
  // type, and the last resource of the map.
  for (Handle h : {a3_, a1_, b9_, a2_}) ASSERT_EQ(RRemove(h, f_), kNoErr);
  // What stays is the part before the type list; the map size drops to 0 although the record keeps
  // its 52 bytes.
  EXPECT_EQ(RecordSize(f_), 52);
  EXPECT_EQ(MapWord(f_, kHMapSize), 0);
  EXPECT_EQ(MapWord(f_, kHMapOffset), 32);
  EXPECT_EQ(MapWord(f_, kMNameListOffset), 0);
  int32_t n = 7;
  EXPECT_EQ(RCountTypes(f_, &n), kNoErr);
  EXPECT_EQ(n, 0);
  Handle h;
  EXPECT_EQ(RGetByID(f_, T("AAAA"), 1, &h), kRsrcNotFoundErr);
  OSType type = 1;
  EXPECT_EQ(RGetIndType(f_, &type, 1), kRsrcNotFoundErr);
  EXPECT_EQ(RUniqueID(f_, T("AAAA")), 128);
  // Negative answers are distinct: -2 for an empty map, -1 for a file that is not open, -3 when
  // memory runs out.
  EXPECT_EQ(RNumChanged(f_), -2);
  ASSERT_EQ(RCloseFile(f_), kNoErr);
  // With no map and no data, just the 32 bytes before the map offset are written.
  EXPECT_EQ(Read("rm.ksb").size(), 32u);
  // The empty map takes new resources again.
  FileRef g = Open("rm.ksb");
  Add(g, "NEWT", 1, "x", "again");
  ASSERT_EQ(RCloseFile(g), kNoErr);
  g = Open("rm.ksb");
  EXPECT_EQ(List(g), (std::vector<Seen>{{"NEWT", 1, "again", 0, "x"}}));
}

TEST_F(RemoveTest, ProtectedAndUnknownHandles) {
  ASSERT_EQ(RSetAttrs(a1_, kRsrcChanged | kRsrcProtected), kNoErr);
  std::vector<uint8_t> before(MapOf(f_), MapOf(f_) + RecordSize(f_));
  // The refusal shows only in the return value; RError stays clear, so a caller that checks RError
  // alone would miss it.
  EXPECT_EQ(RRemove(a1_, f_), kRsrcNotFoundErr);
  EXPECT_EQ(RError(), kNoErr);  // the lookup succeeded
  EXPECT_EQ(std::vector<uint8_t>(MapOf(f_), MapOf(f_) + RecordSize(f_)), before);
  // A null handle gives a different code from an unknown one.
  EXPECT_EQ(RRemove(Handle(), f_), kRsrcNotAddedErr);
  Handle stranger = H("z");
  EXPECT_EQ(RRemove(stranger, f_), kRsrcNotFoundErr);
  EXPECT_EQ(RError(), kRsrcNotFoundErr);
}

TEST_F(OpsTest, GetNamedFoldsOnlyAsciiLetters) {
  FileRef f = CreateOpen("n.ksb");
  Add(f, "NAME", 1, "none");  // no name: never matches, not even the empty name
  Add(f, "NAME", 2, "upper", "ABC");
  // Bytes above 127 compare exactly: "\xC4X" matches because only the x is folded, while "\xE4x"
  // does not.
  Add(f, "NAME", 3, "accent", "\xC4x");
  // Differs from id 2 only in case. Being added later it stands earlier in the list, so every
  // spelling of "abc" finds 4.
  Add(f, "NAME", 4, "second", "abc");
  struct Case {
    std::string name;
    int32_t id;  // 0: not found
  } cases[] = {{"abc", 4},   {"ABC", 4}, {"aBc", 4}, {"\xC4X", 3},
               {"\xE4x", 0}, {"", 0},    {"ab", 0},  {"abcd", 0}};
  for (const Case& c : cases) {
    // A non-null start value, so that the check for null proves a miss clears the handle.
    Handle h(777);
    int32_t e = RGetNamed(f, T("NAME"), SStr(c.name).p(), &h);
    EXPECT_EQ(e, c.id ? kNoErr : kRsrcNotFoundErr) << c.name;
    if (c.id) {
      EXPECT_EQ(IdOf(h), c.id);
    } else {
      EXPECT_FALSE(h);
    }
  }
  Handle h(777);
  EXPECT_EQ(RGetNamed(f, T("NONE"), SStr("abc").p(), &h), kRsrcNotFoundErr);
  EXPECT_FALSE(h);
  ASSERT_EQ(RCloseFile(f), kNoErr);
  // Read back from disk: the first match in list order is loaded.
  f = Open("n.ksb", kRsrcReadOnly);
  ASSERT_EQ(RGetNamed(f, T("NAME"), SStr("abc").p(), &h), kNoErr);
  EXPECT_EQ(Bytes(h), "second");
}

TEST_F(OpsTest, UniqueIdCounter) {
  FileRef f = CreateOpen("u.ksb");
  for (int32_t id : {128, 129, 130}) Add(f, "USED", id, "x");
  // The search starts at the counter and skips used ids, but the counter moves by one per call,
  // not to the id found. Two calls without an add in between therefore both answer 131.
  EXPECT_EQ(RUniqueID(f, T("USED")), 131);  // counter 128 -> 129
  EXPECT_EQ(RUniqueID(f, T("USED")), 131);  // counter 129 -> 130
  EXPECT_EQ(gRsrc.uniqueCounter, 130);
  // An absent type answers the counter itself.
  EXPECT_EQ(RUniqueID(f, T("FREE")), 130);
  EXPECT_EQ(RUniqueID(f, T("FREE")), 131);
  // Below 128 the counter is answered and then set to 128.
  gRsrc.uniqueCounter = 5;
  EXPECT_EQ(RUniqueID(f, T("FREE")), 5);
  EXPECT_EQ(gRsrc.uniqueCounter, 128);
  gRsrc.uniqueCounter = 7;
  // The set-to-128 rule holds for a type with resources too; id 7 is free in USED, so it is
  // answered as it stands.
  EXPECT_EQ(RUniqueID(f, T("USED")), 7);
  EXPECT_EQ(gRsrc.uniqueCounter, 128);
  // Past 2^27 - 1 nothing is free; the counter stays.
  Add(f, "TOP ", (1 << 27) - 1, "x");
  gRsrc.uniqueCounter = (1 << 27) - 1;
  EXPECT_EQ(RUniqueID(f, T("TOP ")), 0);
  EXPECT_EQ(gRsrc.uniqueCounter, (1 << 27) - 1);
  gRsrc.uniqueCounter = 1 << 27;
  EXPECT_EQ(RUniqueID(f, T("TOP ")), 0);
  // A file that is not open answers 0 and 13 as the last error.
  EXPECT_EQ(RUniqueID(f + 50, T("USED")), 0);
  EXPECT_EQ(RError(), kNotRsrcFileErr);
}

TEST_F(OpsTest, LoadingFlagOnlyDecidesTheMessage) {
  FileRef f = CreateOpen("l.ksb");
  Add(f, "LOAD", 1, "data", "nm");
  ASSERT_EQ(RCloseFile(f), kNoErr);
  f = Open("l.ksb");
  int32_t old = 0;
  EXPECT_EQ(RLoadable(0, &old), kNoErr);
  EXPECT_EQ(old, 1);
  Handle h;
  StartCapture();
  ASSERT_EQ(RGetByID(f, T("LOAD"), 1, &h), kNoErr);
  EXPECT_EQ(EndCapture(), "RLoadable is unsupported, loading anyway.\n");
  EXPECT_EQ(Bytes(h), "data");
  // Loaded already: no message. RGetNamed never prints it.
  StartCapture();
  ASSERT_EQ(RGetInd(f, T("LOAD"), 1, &h), kNoErr);
  // Releasing drops the loaded data, so the next fetch has to load again; here that is RGetNamed,
  // which stays silent.
  ASSERT_EQ(RRelease(h), kNoErr);
  ASSERT_EQ(RGetNamed(f, T("LOAD"), SStr("NM").p(), &h), kNoErr);
  ASSERT_EQ(RRelease(h), kNoErr);
  EXPECT_EQ(EndCapture(), "");
  StartCapture();
  ASSERT_EQ(RGetInd(f, T("LOAD"), 1, &h), kNoErr);
  EXPECT_EQ(EndCapture(), "RLoadable is unsupported, loading anyway.\n");
  // The flag keeps its low 16 bits and comes back sign-extended.
  EXPECT_EQ(RLoadable(0x18000, &old), kNoErr);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(RLoadable(1, &old), kNoErr);
  EXPECT_EQ(old, -32768);
}

TEST_F(OpsTest, NumChangedCountsAddedAndMarkedResources) {
  Write("c.ksb", Image({{"OLD ", 1, std::nullopt, "a"}, {"OLD ", 2, std::nullopt, "b"}}));
  FileRef f = Open("c.ksb");
  EXPECT_EQ(RNumChanged(f), 0);
  StartCapture();
  Add(f, "NEW ", 1, "x");
  Add(f, "NEW ", 2, "y");
  EXPECT_EQ(RNumChanged(f), 2);
  EXPECT_EQ(EndCapture(), "");
  Handle h;
  ASSERT_EQ(RGetByID(f, T("OLD "), 2, &h), kNoErr);
  ASSERT_EQ(RChanged(h), kNoErr);
  EXPECT_EQ(RNumChanged(f), 3);
  // Other bits are reported, and still counted by the changed bit.
  ASSERT_EQ(RSetAttrs(h, kRsrcChanged | 0x40), kNoErr);
  StartCapture();
  EXPECT_EQ(RNumChanged(f), 3);
  // The attribute is printed in hex: 0x40 together with the changed bit, 2, gives 42.
  EXPECT_EQ(EndCapture(), "RNumChanged found weird rsrcAttr (42)\n");
  EXPECT_EQ(RNumChanged(f + 9), -1);
  EXPECT_EQ(RError(), kNotRsrcFileErr);
  // Counting needs memory of its own, so a failed allocation is reported as -3 rather than as a
  // count.
  MTestFailNthAlloc(1);
  EXPECT_EQ(RNumChanged(f), -3);
  MTestFailNthAlloc(0);
  // Written back, nothing is changed any more.
  ASSERT_EQ(RUpdateFile(f), kNoErr);
  EXPECT_EQ(RNumChanged(f), 0);
}

TEST_F(OpsTest, AttributesInfoAndSize) {
  FileRef f = CreateOpen("a.ksb");
  Handle h = Add(f, "ATTR", -4, "12345", "name");
  int32_t attrs = 0;
  EXPECT_EQ(RGetAttrs(h, &attrs), kNoErr);
  EXPECT_EQ(attrs, kRsrcChanged);
  EXPECT_EQ(RSetAttrs(h, kRsrcChanged | 0x50), kNoErr);
  EXPECT_EQ(RGetAttrs(h, &attrs), kNoErr);
  EXPECT_EQ(attrs, kRsrcChanged | 0x50);
  int32_t id = 0;
  OSType type = 0;
  uint8_t name[256];
  EXPECT_EQ(RGetInfo(h, &id, &type, name), kNoErr);
  EXPECT_EQ(id, -4);
  EXPECT_EQ(type, T("ATTR"));
  EXPECT_EQ(FromSStr(name), "name");
  Handle stranger = H("");
  // Nonzero start values show that a failed RGetInfo clears its outputs.
  id = 5;
  type = 5;
  EXPECT_EQ(RGetInfo(stranger, &id, &type, name), kRsrcNotFoundErr);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(RGetInfo(Handle(), &id, &type, name), kRsrcNotFoundErr);
  int32_t size = 0;
  EXPECT_EQ(RSize(h, &size), kNoErr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(RSize(stranger, &size), kRsrcNotFoundErr);
  EXPECT_EQ(size, -1);
  ASSERT_EQ(RCloseFile(f), kNoErr);
  // A resource whose handle has lost its block: the size comes from the file.
  f = Open("a.ksb");
  ASSERT_EQ(RGetByID(f, T("ATTR"), -4, &h), kNoErr);
  EXPECT_EQ(RGetAttrs(h, &attrs), kNoErr);
  // The changed bit is not kept in the file, while the other attribute bits are.
  EXPECT_EQ(attrs, 0x50);
  // Frees the data but not the handle, which therefore still identifies the resource.
  ASSERT_EQ(AZFreeHandleBlock(h), kNoErr);
  EXPECT_EQ(RSize(h, &size), kNoErr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(RIsResource(h), kNoErr);
  // Marked changed, the emptied resource is written as empty; unchanged it would be kept.
  EXPECT_EQ(RChanged(h), kNoErr);
  int32_t mapAttr = 0;
  EXPECT_EQ(RGetFileAttrs(f, &mapAttr), kNoErr);
  EXPECT_EQ(mapAttr, kMapChanged);
  EXPECT_EQ(RWrite(h), kNoErr);
  EXPECT_EQ(RSize(h, &size), kNoErr);
  EXPECT_EQ(size, 0);
}

TEST_F(OpsTest, StringResources) {
  // The format is a 16-bit count, then length-prefixed strings. The empty string is built by count
  // because a literal would end at its zero byte and add nothing.
  const std::string list = BE16(3) + "\x03one" + std::string(1, '\0') + "\x05three";
  Write("s.ksb", Image({{"STR#", 1, std::nullopt, list},
                        {"STR#", 2, std::nullopt, BE16(2) + "\x03one"},  // ends early
                        {"STR ", 7, std::nullopt, "\x05hello"}}));
  FileRef f = Open("s.ksb", kRsrcReadOnly);
  struct Case {
    int32_t id, index, want;
    std::string text;
  } cases[] = {
      {1, 0, kRsrcNotFoundErr, ""}, {1, 1, kNoErr, "one"},        {1, 2, kNoErr, ""},
      {1, 3, kNoErr, "three"},      {1, 4, kRsrcNotFoundErr, ""}, {1, -1, kRsrcNotFoundErr, ""},
      {2, 1, kNoErr, "one"},        {2, 2, kRsrcNotFoundErr, ""}, {3, 1, kRsrcNotFoundErr, ""}};
  for (const Case& c : cases) {
    // The junk shows that the output is emptied on failure too, not left as it was.
    SStr out("junk");
    EXPECT_EQ(RGetIndString(f, out.b, c.id, c.index), c.want) << c.id << " " << c.index;
    EXPECT_EQ(FromSStr(out.b), c.text);
  }
  Handle h;
  ASSERT_EQ(RGetString(f, 7, &h), kNoErr);
  EXPECT_EQ(Bytes(h), "\x05hello");
  EXPECT_EQ(RGetString(f, 8, &h), kRsrcNotFoundErr);
}

TEST_F(OpsTest, StaleCacheIsIgnored) {
  FileRef f = CreateOpen("c1.ksb");
  Handle h = Add(f, "CACH", 1, "x");  // now the cached resource
  ASSERT_EQ(RCloseFile(f), kNoErr);   // frees h
  // The handle is freed by now and serves only as a value to look up; the cache must not answer
  // for it.
  EXPECT_EQ(RIsResource(h), kRsrcNotFoundErr);
  f = Open("c1.ksb");
  Handle g;
  ASSERT_EQ(RGetByID(f, T("CACH"), 1, &g), kNoErr);
  ASSERT_EQ(RDetach(g), kNoErr);  // the cache still names g
  EXPECT_EQ(RIsResource(g), kRsrcNotFoundErr);
  Handle g2;
  ASSERT_EQ(RGetByID(f, T("CACH"), 1, &g2), kNoErr);
  EXPECT_EQ(RIsResource(g2), kNoErr);
  // Two files open: the handle is found in whichever holds it.
  FileRef f2 = CreateOpen("c2.ksb");
  Handle k = Add(f2, "CACH", 1, "y");
  EXPECT_EQ(RIsResource(g2), kNoErr);
  EXPECT_EQ(RIsResource(k), kNoErr);
  // g2 belongs to f, yet f2 is passed; the resource goes from f, as the count below shows.
  ASSERT_EQ(RRemove(g2, f2), kNoErr);  // the file reference is not consulted
  EXPECT_EQ(RIsResource(g2), kRsrcNotFoundErr);
  int32_t n = 0;
  EXPECT_EQ(RCount(f, T("CACH"), &n), kNoErr);
  EXPECT_EQ(n, 0);
}

TEST_F(OpsDeathTest, BrokenContractsEndTheProgram) {
  FileRef f = CreateOpen("x.ksb");
  Handle h = Add(f, "BAD ", 1, "x");
  // The line number in the report is matched loosely, so edits to the reporting source do not
  // break the test.
  EXPECT_FATAL_REPORT(RRelease(h),
                      "^ASSERT !!! Tried to release a changed resource: line [0-9]+, resource\n");
  EXPECT_FATAL_REPORT(RDetach(h),
                      "^ASSERT !!! Tried to detach a changed resource: line [0-9]+, resource\n");
  EXPECT_FATAL_REPORT(RLoadable(0, nullptr), "^ASSERT : line [0-9]+, resource\n");
  // A resource marked changed after a fetch is refused too.
  ASSERT_EQ(RCloseFile(f), kNoErr);
  // Fetched after the reopen, the resource is unchanged and could be detached; RChanged alone
  // brings the refusal.
  f = Open("x.ksb");
  ASSERT_EQ(RGetByID(f, T("BAD "), 1, &h), kNoErr);
  ASSERT_EQ(RChanged(h), kNoErr);
  EXPECT_FATAL_REPORT(RDetach(h), "Tried to detach a changed resource");
}

}  // namespace
}  // namespace rtest
