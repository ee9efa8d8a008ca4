// Resource operations: adding and removing resources, listing and fetching them, their
// attributes, and handing their data handles in and out. Everything works on the
// in-memory map of an open file; data is read when a resource is fetched.
//
// The map record is a relocatable block: every allocation may move it, so positions in it
// are kept as map offsets and its address is taken again after each allocation.
#include <algorithm>
#include <vector>

#include "resource/resource_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

constexpr OSType kStrType = MakeOSType("STR ");
constexpr OSType kStrListType = MakeOSType("STR#");
constexpr int32_t kMaxUniqueID = (1 << 27) - 1;
constexpr int32_t kFirstUniqueID = 128;

// Where a resource was found: its file's record, its type entry and its reference.
struct Found {
  Handle rec;
  int32_t te = -1;
  int32_t ref = -1;
};

// The four characters of a type, ended for the message printer.
struct TypeText {
  char text[5];
  explicit TypeText(OSType type) {
    std::memcpy(text, &type, 4);
    text[4] = 0;
  }
};

void Remember(Handle rec, OSType type, Handle h, int32_t id) {
  gRsrc.cache = RsrcCache{rec, type, h, id};
}

// The reference in rec whose data h is, searched in type-list and list order.
bool SearchRecord(Handle rec, Handle h, Found* out) {
  const uint8_t* m = AZDeref(rec);
  for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
      int32_t ref = RMRefAt(m, te, i);
      if (RMDataHdl(m, ref) == h) {
        *out = Found{rec, te, ref};
        return true;
      }
    }
  }
  return false;
}

// The ordered search for a handle that the index cannot place on its own: first through
// the last-found cache (which may be stale: the file may be closed, the resource gone or
// its data released), then in every open file, most recently opened first. 0 or 15.
int32_t SearchByHandle(Handle h, Found* out) {
  RSettleAll();
  const RsrcCache& c = gRsrc.cache;
  if (h == c.h && c.rec && RIsOpenRecord(c.rec)) {
    const uint8_t* m = AZDeref(c.rec);
    int32_t te = RMFindType(m, c.type);
    int32_t ref = te < 0 ? -1 : RMFindId(m, te, c.id);
    if (ref >= 0 && RMDataHdl(m, ref) == h) {
      *out = Found{c.rec, te, ref};
      return kNoErr;
    }
  }
  for (Handle r = gRsrc.openFiles; r; r = Handle(RdU32(AZDeref(r), kMNext))) {
    if (SearchRecord(r, h, out)) return kNoErr;
  }
  return kRsrcNotFoundErr;
}

// Finds the resource whose data handle is h, through the index of the data handles; a
// handle that is the data of one reference only has one answer whatever the search order.
// 0 or 15.
int32_t FindByHandle(Handle h, Found* out) {
  if (!h) return kRsrcNotFoundErr;
  Found f;
  int32_t where = RIFindHandle(h, &f.rec, &f.te, &f.ref);
  if (where == 0) return kRsrcNotFoundErr;
  if (where < 0) return SearchByHandle(h, out);
  *out = f;
  return kNoErr;
}

// Reads the resource's data from the file into a new handle, which becomes its dataHdl.
// A file error leaves the reference not loaded.
int32_t Load(Handle rec, int32_t te, int32_t ref) {
  if (RMDataHdl(AZDeref(rec), ref)) MG_ASSERT("already have non-null dataHdl");
  int32_t length = 0;
  int32_t dataOffset = RdI32(AZDeref(rec), ref + kRDataOffset);
  int32_t e = RReadEntryLength(rec, dataOffset, &length);
  if (e != kNoErr) return e;
  Handle h = AZNewHandle(length);
  if (!h) return kMemFullErr;
  // The data follows its length word, which RReadEntryLength found inside the file.
  int64_t at = int64_t{RdI32(AZDeref(rec), kHDataAreaOffset)} + dataOffset + 4;
  int32_t actual = 0;
  e = at > INT32_MAX ? kEofErr
                     : FMReadAt(RdU32(AZDeref(rec), kMFileRef), static_cast<int32_t>(at), length,
                                &actual, AZDeref(h));
  if (e == kNoErr && actual != length) e = kEofErr;
  if (e != kNoErr) {
    AZFreeHandle(h);
    return e;
  }
  WrU32(AZDeref(rec), ref + kRDataHdl, h.addr);
  RIHandleChanged(rec, te, ref, Handle(), h);
  RIAfterChange();
  return kNoErr;
}

// The open file's record, the type entry and the reference of type and id: 0, 13, or 15
// when the file has no such resource.
int32_t FindByID(FileRef fileRef, OSType type, int32_t id, Handle* rec, int32_t* te, int32_t* ref) {
  int32_t e = RFindFile(fileRef, rec, nullptr);
  if (e != kNoErr) return e;
  *te = RIFindType(*rec, type);
  *ref = *te < 0 ? -1 : RIFindId(*rec, *te, id);
  return *ref < 0 ? kRsrcNotFoundErr : kNoErr;
}

// The end of a fetch: load when needed, hand out the handle and remember it.
int32_t Deliver(Handle rec, int32_t te, int32_t ref, bool tellLoading, Handle* h) {
  if (!RMDataHdl(AZDeref(rec), ref)) {
    if (tellLoading && gRsrc.loading == 0) {
      MsgPrintf("RLoadable is unsupported, loading anyway.");
    }
    int32_t e = Load(rec, te, ref);
    if (e != kNoErr) return e;
  }
  const uint8_t* m = AZDeref(rec);
  Handle data = RMDataHdl(m, ref);
  if (h) *h = data;
  Remember(rec, RMTypeOf(m, te), data, RdI32(m, ref + kRId));
  return kNoErr;
}

// Inserts a new reference (and its name) into rec's map, keeping the parts in their
// order. 0, 14 for an id the type has already, or the memory manager's code with the map
// unchanged.
int32_t AddToMap(Handle rec, Handle h, OSType type, int32_t id, const uint8_t* name) {
  int32_t nameSize = name[0] == 0 ? 0 : name[0] + 1;
  uint8_t* m = AZDeref(rec);
  // mapSize is the record's size while the map holds resources (an empty record is the
  // bare header); asking the memory manager would walk its master blocks on every add.
  int32_t oldSize = RdI32(m, kHMapSize) == 0 ? kRsrcMapHeaderSize : RdI32(m, kHMapSize);
  int32_t ref;
  int32_t namesSize = 0;
  if (RdI32(m, kHMapSize) == 0) {
    int32_t size = kRsrcMinMapSize + nameSize;
    if (int32_t e = AZSetHandleSize(rec, size)) return e;
    m = AZDeref(rec);
    WrI32(m, kRsrcTypeList, 0);
    WrU32(m, kRsrcFirstTypeEntry + kTType, type);
    WrI32(m, kRsrcFirstTypeEntry + kTCountMinusOne, 0);
    WrI32(m, kRsrcFirstTypeEntry + kTRefListOffset,
          kRsrcFirstTypeEntry + kRsrcTypeEntrySize - kRsrcTypeList);
    ref = kRsrcFirstTypeEntry + kRsrcTypeEntrySize;
    WrI32(m, kMNameListOffset, nameSize ? kRsrcMinMapSize : 0);
    if (nameSize) MoveBytes(name, m + kRsrcMinMapSize, nameSize);
    WrI32(m, kHMapSize, size);
  } else {
    int32_t types = RMTypeCount(m);
    int32_t count = RMTotalCount(m);
    int32_t typeListSize = 4 + kRsrcTypeEntrySize * types;
    int32_t refsEnd = kRsrcTypeList + typeListSize + kRsrcRefSize * count;
    namesSize = oldSize - refsEnd;
    int32_t te = RIFindType(rec, type);
    if (te >= 0 && RIFindId(rec, te, id) >= 0) {
      MsgPrintf("AddResource:  Duplicate ID=%ld.  Type '%.4s'.", id, TypeText(type).text);
      return kRsrcNotAddedErr;
    }
    int32_t grow = (te < 0 ? kRsrcTypeEntrySize + kRsrcRefSize : kRsrcRefSize) + nameSize;
    int32_t size = oldSize + grow;
    if (int32_t e = AZSetHandleSize(rec, size)) return e;
    // Only an add to the type of the run that waits (or the first of a run) can wait. It is
    // decided after the growth: an out-of-memory procedure may have added to another map.
    RPendingAdds& p = gRsrc.pending;
    bool wait = te >= 0 && gRsrc.deferAdds && (!p.rec || (p.rec == rec && p.te == te));
    if (!wait) RSettleAll();
    m = AZDeref(rec);
    WrI32(m, kHMapSize, size);
    if (wait) {
      if (!p.rec) p = RPendingAdds{rec, te, RMRefAt(m, te, 0), refsEnd, oldSize, {}, {}};
      uint8_t entry[kRsrcRefSize];
      WrI32(entry, kRId, id);
      WrI32(entry, kRNameOffset, nameSize ? namesSize : -1);
      WrI32(entry, kRAttr, kRsrcChanged);
      WrI32(entry, kRDataOffset, 0);
      WrU32(entry, kRDataHdl, h.addr);
      p.refs.insert(p.refs.end(), entry, entry + kRsrcRefSize);
      p.names.insert(p.names.end(), name, name + nameSize);
    } else {
      if (nameSize) MoveBytes(name, m + size - nameSize, nameSize);
      MoveBytes(m + refsEnd, m + refsEnd + grow - nameSize, namesSize);
    }
    int32_t nameList = RdI32(m, kMNameListOffset);
    if (nameList != 0) {
      WrI32(m, kMNameListOffset, nameList + grow - nameSize);
    } else if (nameSize) {
      WrI32(m, kMNameListOffset, size - nameSize);
    }
    if (te < 0) {
      // A new type: its entry goes behind the last one, its reference behind all others.
      int32_t refsStart = kRsrcTypeList + typeListSize;
      MoveBytes(m + refsStart, m + refsStart + kRsrcTypeEntrySize, refsEnd - refsStart);
      for (int32_t t = 0; t < types; ++t) {
        int32_t e = RMTypeEntry(t) + kTRefListOffset;
        WrI32(m, e, RdI32(m, e) + kRsrcTypeEntrySize);
      }
      te = RMTypeEntry(types);
      WrU32(m, te + kTType, type);
      WrI32(m, te + kTCountMinusOne, 0);
      WrI32(m, te + kTRefListOffset, 4 + kRsrcTypeEntrySize * (types + 1) + kRsrcRefSize * count);
      WrI32(m, kRsrcTypeList, types);
      ref = refsEnd + kRsrcTypeEntrySize;
    } else {
      // A known type: the new reference becomes the first of its list.
      ref = RMRefAt(m, te, 0);
      if (!wait) MoveBytes(m + ref, m + ref + kRsrcRefSize, refsEnd - ref);
      for (int32_t t = (te - kRsrcFirstTypeEntry) / kRsrcTypeEntrySize + 1; t < types; ++t) {
        int32_t e = RMTypeEntry(t) + kTRefListOffset;
        WrI32(m, e, RdI32(m, e) + kRsrcRefSize);
      }
      WrI32(m, te + kTCountMinusOne, RdI32(m, te + kTCountMinusOne) + 1);
      if (wait) {
        WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
        return kNoErr;
      }
    }
  }
  WrI32(m, ref + kRId, id);
  WrI32(m, ref + kRNameOffset, nameSize ? namesSize : -1);
  WrI32(m, ref + kRAttr, kRsrcChanged);
  WrI32(m, ref + kRDataOffset, 0);
  WrU32(m, ref + kRDataHdl, h.addr);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
  return kNoErr;
}

// Moves the waiting run into its map: the references behind the type's first one and the
// names move up by the new references' size, the new references go in front of the list,
// the last added first, and the new names behind the old ones, in the order added. Those
// are exactly the bytes the adds one by one would have left.
void Settle() {
  RPendingAdds& p = gRsrc.pending;
  uint8_t* m = AZDeref(p.rec);
  int32_t shift = static_cast<int32_t>(p.refs.size());
  int32_t names = static_cast<int32_t>(p.names.size());
  if (RdI32(m, kHMapSize) != p.size + shift + names) MG_ASSERT("waiting adds out of step");
  MoveBytes(m + p.refsEnd, m + p.refsEnd + shift, p.size - p.refsEnd);
  MoveBytes(m + p.first, m + p.first + shift, p.refsEnd - p.first);
  for (int32_t at = 0; at < shift; at += kRsrcRefSize) {
    MoveBytes(p.refs.data() + at, m + p.first + shift - kRsrcRefSize - at, kRsrcRefSize);
  }
  if (names) MoveBytes(p.names.data(), m + p.size + shift, names);
  p = RPendingAdds();
}

// The map of a file whose last resource went: its header alone, the file empty.
void EmptyMap(Handle rec) {
  AZSetHandleSize(rec, kRsrcMapHeaderSize);
  uint8_t* m = AZDeref(rec);
  WrI32(m, kHMapOffset, kRsrcHeaderSize);
  WrI32(m, kHMapSize, 0);
  WrI32(m, kHDataAreaOffset, kRsrcHeaderSize);
  WrI32(m, kHDataAreaSize, 0);
  WrI32(m, kMNameListOffset, 0);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
}

// Takes the found reference, its name and (when it was the type's last) its type entry
// out of the map, closing every gap.
void RemoveFromMap(const Found& f) {
  Handle rec = f.rec;
  uint8_t* m = AZDeref(rec);
  int32_t size = AZGetHandleSize(rec);
  int32_t types = RMTypeCount(m);
  int32_t gap = RdI32(m, f.te + kTCountMinusOne) == 0 ? kRsrcTypeEntrySize : 0;
  if (gap && types == 1) {
    EmptyMap(rec);
    return;
  }
  int32_t removedList = RdI32(m, f.te + kTRefListOffset);
  int32_t ref = f.ref;
  int32_t nameOffset = RdI32(m, ref + kRNameOffset);
  int32_t nameList = RdI32(m, kMNameListOffset);
  if (gap) {
    MoveBytes(m + f.te + kRsrcTypeEntrySize, m + f.te, ref - (f.te + kRsrcTypeEntrySize));
    WrI32(m, kRsrcTypeList, types - 2);
    --types;
  } else {
    WrI32(m, f.te + kTCountMinusOne, RdI32(m, f.te + kTCountMinusOne) - 1);
  }
  for (int32_t t = 0; t < types; ++t) {
    int32_t e = RMTypeEntry(t) + kTRefListOffset;
    int32_t list = RdI32(m, e);
    WrI32(m, e, list - gap - (list > removedList ? kRsrcRefSize : 0));
  }
  int32_t shift = gap + kRsrcRefSize;
  int32_t newSize;
  if (nameOffset == -1) {
    MoveBytes(m + ref + kRsrcRefSize, m + ref - gap, size - (ref + kRsrcRefSize));
    if (nameList != 0) WrI32(m, kMNameListOffset, nameList - shift);
    newSize = size - shift;
  } else {
    int32_t name = nameList + nameOffset;
    int32_t nameSize = m[name] + 1;
    MoveBytes(m + ref + kRsrcRefSize, m + ref - gap, name - (ref + kRsrcRefSize));
    WrI32(m, kMNameListOffset, nameList - shift);
    MoveBytes(m + name + nameSize, m + name - shift, size - (name + nameSize));
    newSize = size - shift - nameSize;
    WrI32(m, kHMapSize, newSize);  // the lookups below walk the map's new shape
    for (int32_t t = 0; t < types; ++t) {
      int32_t te = RMTypeEntry(t);
      for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
        int32_t r = RMRefAt(m, te, i);
        int32_t o = RdI32(m, r + kRNameOffset);
        if (o > nameOffset) WrI32(m, r + kRNameOffset, o - nameSize);
      }
    }
  }
  AZSetHandleSize(rec, newSize);
  m = AZDeref(rec);
  WrI32(m, kHMapSize, newSize);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
}

// The type entry and the reference at index (1-based) of the type in rec's map; 15 when
// either is missing.
int32_t RefAtIndex(Handle rec, OSType type, int32_t index, int32_t* te, int32_t* ref) {
  const uint8_t* m = AZDeref(rec);
  *te = RIFindType(rec, type);
  if (*te < 0 || index < 1 || index > RMTypeSize(m, *te)) return kRsrcNotFoundErr;
  *ref = RMRefAt(m, *te, index - 1);
  return kNoErr;
}

}  // namespace

void RSettleMap(Handle rec) {
  if (gRsrc.pending.rec && gRsrc.pending.rec == rec) Settle();
}

void RSettleAll() {
  if (gRsrc.pending.rec) Settle();
}

int32_t RAdd(Handle h, FileRef fileRef, OSType type, int32_t id, const uint8_t* name) {
  Handle rec;
  // The map stays as it is: a run of adds to one type moves its bytes once (AddToMap).
  int32_t e = RFindFileAsIs(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  Found found;
  if (!h || FindByHandle(h, &found) == kNoErr) return RSetError(kRsrcNotAddedErr);
  if (RdI32(AZDeref(rec), kMAttr) & kMapReadOnly) return RSetError(kAccessErr);
  MShadowFree(0, 1, h.addr);
  // The name may lie in a block that the map's growth moves: take a copy first.
  uint8_t copy[256] = {0};
  if (name) SStrCopy(copy, name);
  e = AddToMap(rec, h, type, id, copy);
  if (e != kNoErr) return RSetError(e);
  RIAdded(rec, type, id, copy, h);
  RIAfterChange();
  RNoteAdded(rec, h);
  Remember(rec, type, h, id);
  return RSetError(kNoErr);
}

int32_t RRemove(Handle h, FileRef) {
  if (!h) return RSetError(kRsrcNotAddedErr);
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  // A protected resource stays; the last error keeps the lookup's success.
  if (RdI32(AZDeref(f.rec), f.ref + kRAttr) & kRsrcProtected) {
    RSetError(kNoErr);
    return kRsrcNotFoundErr;
  }
  RIRemoving(f.rec, f.te, f.ref);
  RNoteGone(f.rec, h);
  RemoveFromMap(f);
  RIAfterChange();
  return RSetError(kNoErr);
}

namespace {

// Takes the references at the given offsets (each once) out of rec's map in one pass: the
// map comes out as RemoveFromMap of each in turn leaves it. Type entries, reference lists
// and the name list stand in that order, so every offset moves down by what went before it.
void RemoveManyFromMap(Handle rec, std::vector<int32_t> refs) {
  std::sort(refs.begin(), refs.end());
  uint8_t* m = AZDeref(rec);
  int32_t size = AZGetHandleSize(rec);
  int32_t types = RMTypeCount(m);
  int32_t nameList = RdI32(m, kMNameListOffset);
  // A mark per reference slot: the reference lists run without a gap from the first one.
  int32_t firstRef = RMTypeEntry(types);
  std::vector<char> marks(static_cast<size_t>((size - firstRef) / kRsrcRefSize + 1), 0);
  for (int32_t ref : refs) marks[static_cast<size_t>((ref - firstRef) / kRsrcRefSize)] = 1;
  auto removed = [&](int32_t ref) {
    return marks[static_cast<size_t>((ref - firstRef) / kRsrcRefSize)] != 0;
  };
  // The removed names as sorted (offset, size) pairs in the name list.
  std::vector<std::pair<int32_t, int32_t>> names;
  for (int32_t ref : refs) {
    int32_t o = RdI32(m, ref + kRNameOffset);
    if (o != -1) names.emplace_back(o, m[nameList + o] + 1);
  }
  std::sort(names.begin(), names.end());
  std::vector<int32_t> nameShift(names.size() + 1, 0);  // bytes of the names before each
  for (size_t k = 0; k < names.size(); ++k) nameShift[k + 1] = nameShift[k] + names[k].second;
  auto newNameOffset = [&](int32_t o) {
    size_t below = static_cast<size_t>(
        std::lower_bound(names.begin(), names.end(), std::make_pair(o, 0)) - names.begin());
    return o - nameShift[below];
  };
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  out.insert(out.end(), m, m + kRsrcFirstTypeEntry);
  int32_t typesLeft = 0;
  std::vector<int32_t> goneOf(static_cast<size_t>(types), 0);
  for (int32_t ref : refs) {
    // The type whose list holds ref: the last one that starts at or before it.
    int32_t lo = 0, hi = types - 1;
    while (lo < hi) {
      int32_t mid = (lo + hi + 1) / 2;
      if (RMRefAt(m, RMTypeEntry(mid), 0) <= ref) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    ++goneOf[static_cast<size_t>(lo)];
  }
  for (int32_t t = 0; t < types; ++t) {
    if (goneOf[static_cast<size_t>(t)] < RMTypeSize(m, RMTypeEntry(t))) ++typesLeft;
  }
  if (typesLeft == 0) {
    EmptyMap(rec);
    return;
  }
  int32_t typeBytes = kRsrcTypeEntrySize * (types - typesLeft);
  int32_t refBytes = kRsrcRefSize * static_cast<int32_t>(refs.size());
  // The type entries that stay; a list's start moves by the references removed before it.
  for (int32_t t = 0; t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    int32_t n = RMTypeSize(m, te), gone = goneOf[static_cast<size_t>(t)];
    if (gone == n) continue;
    int32_t list = RdI32(m, te + kTRefListOffset);
    int32_t before = static_cast<int32_t>(
        std::lower_bound(refs.begin(), refs.end(), kRsrcTypeList + list) - refs.begin());
    size_t at = out.size();
    out.insert(out.end(), m + te, m + te + kRsrcTypeEntrySize);
    WrI32(out.data(), static_cast<int32_t>(at) + kTCountMinusOne, n - gone - 1);
    WrI32(out.data(), static_cast<int32_t>(at) + kTRefListOffset,
          list - typeBytes - kRsrcRefSize * before);
  }
  WrI32(out.data(), kRsrcTypeList, typesLeft - 1);
  // The references that stay, then the name list without the removed names.
  int32_t refsEnd = nameList != 0 ? nameList : size;
  for (int32_t r = firstRef; r + kRsrcRefSize <= refsEnd; r += kRsrcRefSize) {
    if (removed(r)) continue;
    size_t at = out.size();
    out.insert(out.end(), m + r, m + r + kRsrcRefSize);
    int32_t o = RdI32(m, r + kRNameOffset);
    if (o != -1) WrI32(out.data(), static_cast<int32_t>(at) + kRNameOffset, newNameOffset(o));
  }
  if (nameList != 0) {
    WrI32(out.data(), kMNameListOffset, nameList - typeBytes - refBytes);
    int32_t from = nameList;
    for (const auto& [o, n] : names) {
      out.insert(out.end(), m + from, m + nameList + o);
      from = nameList + o + n;
    }
    out.insert(out.end(), m + from, m + size);
  }
  int32_t newSize = static_cast<int32_t>(out.size());
  MoveBytes(out.data(), m, newSize);
  AZSetHandleSize(rec, newSize);
  m = AZDeref(rec);
  WrI32(m, kHMapSize, newSize);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
}

}  // namespace

int32_t RRemoveMany(const Handle* hs, int32_t count, FileRef fileRef) {
  // The offsets found below hold only while no pending add moves the map.
  RSettleAll();
  std::vector<Found> found;
  std::vector<MAddr> seen;
  bool oneMap = true;
  for (int32_t k = 0; k < count; ++k) {
    Found f;
    if (!hs[k]) return RSetError(kRsrcNotAddedErr);
    int32_t e = FindByHandle(hs[k], &f);
    if (e != kNoErr) return RSetError(e);
    if (RdI32(AZDeref(f.rec), f.ref + kRAttr) & kRsrcProtected) {
      RSetError(kNoErr);
      return kRsrcNotFoundErr;
    }
    oneMap = oneMap && (found.empty() || found[0].rec == f.rec);
    found.push_back(f);
    seen.push_back(hs[k].addr);
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    return RSetError(kRsrcNotAddedErr);
  }
  // A few, or handles of several maps, go one by one.
  if (!oneMap || count < 8) {
    for (int32_t k = 0; k < count; ++k) {
      int32_t e = RRemove(hs[k], fileRef);
      if (e != kNoErr) return e;
    }
    return RSetError(kNoErr);
  }
  Handle rec = found[0].rec;
  std::vector<int32_t> refs;
  for (const Found& f : found) refs.push_back(f.ref);
  RemoveManyFromMap(rec, std::move(refs));
  RIRebuild(rec);
  RIAfterChange();
  return RSetError(kNoErr);
}

int32_t RFindRef(FileRef fileRef, OSType type, int32_t id, int32_t* ref, int32_t* attrs) {
  *ref = -1;
  *attrs = 0;
  Handle rec;
  int32_t te = -1, r = -1;
  if (int32_t e = FindByID(fileRef, type, id, &rec, &te, &r)) return RSetError(e);
  *ref = r;
  *attrs = RdI32(AZDeref(rec), r + kRAttr);
  return RSetError(kNoErr);
}

int32_t RCheckRefEntry(FileRef fileRef, int32_t ref) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  int32_t length = 0;
  return RSetError(RReadEntryLength(rec, RdI32(AZDeref(rec), ref + kRDataOffset), &length));
}

int32_t RRemoveRefs(FileRef fileRef, const int32_t* refs, int32_t count) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  std::vector<int32_t> list(refs, refs + count);
  std::sort(list.begin(), list.end());
  if (std::adjacent_find(list.begin(), list.end()) != list.end()) {
    return RSetError(kRsrcNotAddedErr);
  }
  const uint8_t* m = AZDeref(rec);
  // Only the offsets of the map's references are taken.
  const int32_t firstRef = RMTypeEntry(RMTypeCount(m));
  const int32_t refsEnd = firstRef + kRsrcRefSize * RMTotalCount(m);
  for (int32_t ref : list) {
    if (ref < firstRef || ref >= refsEnd || (ref - firstRef) % kRsrcRefSize != 0) {
      return RSetError(kRsrcNotFoundErr);
    }
  }
  for (int32_t ref : list) {
    if (RdI32(m, ref + kRAttr) & kRsrcProtected) {
      RSetError(kNoErr);
      return kRsrcNotFoundErr;
    }
  }
  if (list.empty()) return RSetError(kNoErr);
  for (int32_t ref : list) {
    if (Handle h = RMDataHdl(m, ref)) RNoteGone(rec, h);
  }
  RemoveManyFromMap(rec, std::move(list));
  RIRebuild(rec);
  RIAfterChange();
  return RSetError(kNoErr);
}

int32_t RCountTypes(FileRef fileRef, int32_t* count) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e == kNoErr && count) *count = RMTypeCount(AZDeref(rec));
  return RSetError(e);
}

int32_t RGetIndType(FileRef fileRef, OSType* type, int32_t index) {
  if (type) *type = 0;
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  const uint8_t* m = AZDeref(rec);
  if (index < 1 || index > RMTypeCount(m)) return RSetError(kRsrcNotFoundErr);
  if (type) *type = RMTypeOf(m, RMTypeEntry(index - 1));
  return RSetError(kNoErr);
}

int32_t RCount(FileRef fileRef, OSType type, int32_t* count) {
  if (count) *count = 0;
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  int32_t te = RIFindType(rec, type);
  if (te >= 0 && count) *count = RMTypeSize(AZDeref(rec), te);
  return RSetError(kNoErr);
}

int32_t RGetInd(FileRef fileRef, OSType type, int32_t index, Handle* h) {
  if (h) *h = Handle();
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  int32_t te = -1, ref = -1;
  if ((e = RefAtIndex(rec, type, index, &te, &ref)) != kNoErr) return RSetError(e);
  return RSetError(Deliver(rec, te, ref, true, h));
}

int32_t RGetByID(FileRef fileRef, OSType type, int32_t id, Handle* h) {
  if (h) *h = Handle();
  Handle rec;
  int32_t te = -1, ref = -1;
  if (int32_t e = FindByID(fileRef, type, id, &rec, &te, &ref)) return RSetError(e);
  return RSetError(Deliver(rec, te, ref, true, h));
}

int32_t RGetNamed(FileRef fileRef, OSType type, const uint8_t* name, Handle* h) {
  if (h) *h = Handle();
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e != kNoErr) return RSetError(e);
  uint8_t wanted[256] = {0};
  if (name) SStrCopy(wanted, name);
  int32_t te = RIFindType(rec, type);
  int32_t ref = te < 0 ? -1 : RIFindName(rec, te, wanted);
  if (ref < 0) return RSetError(kRsrcNotFoundErr);
  return RSetError(Deliver(rec, te, ref, false, h));
}

int32_t RGetInfo(Handle h, int32_t* id, OSType* type, uint8_t* name) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (id) *id = 0;
  if (type) *type = 0;
  if (name) name[0] = 0;
  if (e != kNoErr) return RSetError(e);
  const uint8_t* m = AZDeref(f.rec);
  if (id) *id = RdI32(m, f.ref + kRId);
  if (type) *type = RMTypeOf(m, f.te);
  int32_t nameOffset = RdI32(m, f.ref + kRNameOffset);
  if (name && nameOffset != -1) SStrCopy(name, m + RdI32(m, kMNameListOffset) + nameOffset);
  return RSetError(kNoErr);
}

int32_t RGetAttrs(Handle h, int32_t* attrs) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e == kNoErr && attrs) *attrs = RdI32(AZDeref(f.rec), f.ref + kRAttr);
  return RSetError(e);
}

int32_t RSetAttrs(Handle h, int32_t attrs) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  uint8_t* m = AZDeref(f.rec);
  WrI32(m, f.ref + kRAttr, attrs);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
  return RSetError(kNoErr);
}

int32_t RChanged(Handle h) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  uint8_t* m = AZDeref(f.rec);
  WrI32(m, f.ref + kRAttr, RdI32(m, f.ref + kRAttr) | kRsrcChanged);
  WrI32(m, kMAttr, RdI32(m, kMAttr) | kMapChanged);
  return RSetError(kNoErr);
}

int32_t RSize(Handle h, int32_t* size) {
  if (size) *size = -1;
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  int32_t n = 0;
  if (AZDeref(h)) {
    n = AZGetHandleSize(h);
  } else {
    e = RReadEntryLength(f.rec, RdI32(AZDeref(f.rec), f.ref + kRDataOffset), &n);
    if (e != kNoErr) return RSetError(e);
  }
  if (size) *size = n;
  return RSetError(kNoErr);
}

int32_t RIsResource(Handle h) {
  Found f;
  return RSetError(FindByHandle(h, &f));
}

int32_t RWrite(Handle h) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e == kNoErr) e = RWriteBack(f.rec);
  return RSetError(e);
}

int32_t RRelease(Handle h) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  if (RdI32(AZDeref(f.rec), f.ref + kRAttr) & kRsrcChanged) {
    MG_ASSERT("!!! Tried to release a changed resource");
  }
  RNoteGone(f.rec, h);
  AZFreeHandle(h);
  WrU32(AZDeref(f.rec), f.ref + kRDataHdl, 0);
  RIHandleChanged(f.rec, f.te, f.ref, h, Handle());
  RIAfterChange();
  return RSetError(kNoErr);
}

int32_t RDetach(Handle h) {
  Found f;
  int32_t e = FindByHandle(h, &f);
  if (e != kNoErr) return RSetError(e);
  if (RdI32(AZDeref(f.rec), f.ref + kRAttr) & kRsrcChanged) {
    MG_ASSERT("!!! Tried to detach a changed resource");
  }
  RNoteGone(f.rec, h);
  WrU32(AZDeref(f.rec), f.ref + kRDataHdl, 0);
  RIHandleChanged(f.rec, f.te, f.ref, h, Handle());
  RIAfterChange();
  return RSetError(kNoErr);
}

int32_t RLoadable(int32_t flag, int32_t* oldFlag) {
  if (!oldFlag) MG_ASSERT("");
  *oldFlag = gRsrc.loading;
  gRsrc.loading = static_cast<int16_t>(flag);
  return RSetError(kNoErr);
}

int32_t RUniqueID(FileRef fileRef, OSType type) {
  Handle rec;
  if (RSetError(RFindFile(fileRef, &rec, nullptr)) != kNoErr) return 0;
  int32_t start = gRsrc.uniqueCounter;
  // The counter moves by one per call (to 128 from below), never past the answer.
  int32_t next = start < kFirstUniqueID ? kFirstUniqueID
                                        : static_cast<int32_t>(static_cast<uint32_t>(start) + 1);
  int32_t te = RIFindType(rec, type);
  const uint8_t* m = AZDeref(rec);
  if (te < 0) {
    gRsrc.uniqueCounter = next;
    return start;
  }
  if (start > kMaxUniqueID) return 0;
  // The ids in use from the counter on, in order: the first gap is the answer.
  std::vector<int32_t> used;
  for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
    int32_t id = RdI32(m, RMRefAt(m, te, i) + kRId);
    if (id >= start) used.push_back(id);
  }
  std::sort(used.begin(), used.end());
  int64_t candidate = start;
  for (int32_t id : used) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  if (candidate > kMaxUniqueID) return 0;
  gRsrc.uniqueCounter = next;
  return static_cast<int32_t>(candidate);
}

int32_t RGetString(FileRef fileRef, int32_t id, Handle* h) {
  return RGetByID(fileRef, kStrType, id, h);
}

int32_t RGetIndString(FileRef fileRef, uint8_t* str, int32_t id, int32_t index) {
  if (str) str[0] = 0;
  Handle h;
  int32_t e = RGetByID(fileRef, kStrListType, id, &h);
  if (e != kNoErr) return e;
  // The data came from a file: every count is checked against the handle's size.
  const uint8_t* p = AZDeref(h);
  int32_t size = p ? AZGetHandleSize(h) : 0;
  int32_t count = size >= 2 ? ReadBE16(p) : 0;
  if (index < 1 || index > count) return RSetError(kRsrcNotFoundErr);
  int32_t at = 2;
  for (int32_t i = 1; i < index && at < size; ++i) at += p[at] + 1;
  if (at >= size || at + p[at] + 1 > size) return RSetError(kRsrcNotFoundErr);
  if (str) SStrCopy(str, p + at);
  return RSetError(kNoErr);
}

int32_t RNumChanged(FileRef fileRef) {
  Handle rec;
  if (RSetError(RFindFile(fileRef, &rec, nullptr)) != kNoErr) return -1;
  if (!RMHasResources(AZDeref(rec))) return -2;
  RWorkList list;
  int32_t total = 0;
  if (RGatherRefs(rec, &list, &total) != kNoErr) {
    RFreeWorkList(rec, &list);
    return -3;
  }
  int32_t changed = 0;
  int32_t k = static_cast<int32_t>(list.items.size());
  for (const RWorkItem& item : list.items) {
    int32_t attr = item.attr;
    if (attr != 0 && attr != kRsrcChanged)
      MsgPrintf("RNumChanged found weird rsrcAttr (%lx)", attr);
    if (attr & kRsrcChanged) ++changed;
  }
  if (k != total) MsgPrintf("rsrc count wrong, k=%d, total=%d", k, total);
  RFreeWorkList(rec, &list);
  return changed;
}
