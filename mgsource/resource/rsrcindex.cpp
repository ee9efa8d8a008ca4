// The host-side index of the open maps (see rsrcindex.h). Positions inside a map move
// with every insertion, so the index keeps no map offsets: it keeps each type's position
// in the type list and each resource's slot in its type, and the offsets are computed
// from the map's own type entries when asked.
#include "resource/rsrcindex.h"

#include <algorithm>
#include <functional>

#include "resource/resource_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

RIdxMap* MapOf(Handle rec) {
  auto it = gRsrc.index.maps.find(rec.addr);
  return it == gRsrc.index.maps.end() ? nullptr : &it->second;
}

int32_t TypePos(int32_t te) { return (te - kRsrcFirstTypeEntry) / kRsrcTypeEntrySize; }

// The name key: the bytes of the SStr with A to Z folded, as SStrCaseCompare folds them.
std::string Folded(const uint8_t* s) {
  std::string key(reinterpret_cast<const char*>(s + 1), s[0]);
  for (char& c : key) c = static_cast<char>(ToLowerChar(static_cast<uint8_t>(c)));
  return key;
}

// The reference's name in the map, or null when it has none.
const uint8_t* NameOf(const uint8_t* m, int32_t ref) {
  int32_t nameOffset = RdI32(m, ref + kRNameOffset);
  return nameOffset == -1 ? nullptr : m + RdI32(m, kMNameListOffset) + nameOffset;
}

// A new last slot for id.
void AddId(RIdxType* t, int32_t id) {
  t->ids.push_back(id);
  t->stamps.push_back(t->nextStamp);
  t->stampOf[id] = t->nextStamp++;
}

// The slot of a stamp the type holds.
int32_t SlotOf(const RIdxType& t, int32_t stamp) {
  return static_cast<int32_t>(std::lower_bound(t.stamps.begin(), t.stamps.end(), stamp) -
                              t.stamps.begin());
}

// Gathers the ids, or the names, of the type whose entry is te from the map.
void BuildIds(const uint8_t* m, int32_t te, RIdxType* t) {
  int32_t n = RMTypeSize(m, te);
  t->ids.clear();
  t->stamps.clear();
  t->stampOf.clear();
  t->nextStamp = 0;
  t->ids.reserve(static_cast<size_t>(n));
  t->stamps.reserve(static_cast<size_t>(n));
  t->stampOf.reserve(static_cast<size_t>(n));
  // From the end of the list: slot 0 first.
  for (int32_t i = n - 1; i >= 0; --i) AddId(t, RdI32(m, RMRefAt(m, te, i) + kRId));
  t->idsBuilt = true;
}
void BuildNames(const uint8_t* m, int32_t te, RIdxType* t) {
  if (!t->idsBuilt) BuildIds(m, te, t);
  t->byName.clear();
  // From the end of the list, so that each name's stamps come in ascending order.
  for (int32_t n = RMTypeSize(m, te), i = n - 1; i >= 0; --i) {
    if (const uint8_t* name = NameOf(m, RMRefAt(m, te, i))) {
      t->byName[Folded(name)].push_back(t->stamps[static_cast<size_t>(n - 1 - i)]);
    }
  }
  t->namesBuilt = true;
}

void EraseHandle(Handle h, const RIdxLoc& loc) {
  auto range = gRsrc.index.handles.equal_range(h.addr);
  for (auto it = range.first; it != range.second; ++it) {
    const RIdxLoc& l = it->second;
    if (l.rec == loc.rec && l.type == loc.type && l.id == loc.id) {
      gRsrc.index.handles.erase(it);
      return;
    }
  }
}

// The index of one map as it is made at open: its types, nothing gathered yet.
RIdxMap Scan(const uint8_t* m) {
  RIdxMap x;
  for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
    RIdxType it;
    it.type = RMTypeOf(m, RMTypeEntry(t));
    x.typeAt.emplace(it.type, t);
    x.types.push_back(std::move(it));
  }
  return x;
}

// Whether x is the index of map m: the same types in the same places and, where gathered,
// every id in its slot and every named reference's slot under its name, with nothing else.
bool Matches(const RIdxMap& x, const uint8_t* m) {
  int32_t types = RMTypeCount(m);
  if (x.types.size() != static_cast<size_t>(types) || x.typeAt.size() != x.types.size()) {
    return false;
  }
  for (int32_t t = 0; t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    const RIdxType& it = x.types[static_cast<size_t>(t)];
    auto at = x.typeAt.find(it.type);
    if (it.type != RMTypeOf(m, te) || at == x.typeAt.end() || at->second != t) return false;
    int32_t n = RMTypeSize(m, te);
    if (it.idsBuilt && (it.ids.size() != static_cast<size_t>(n) ||
                        it.stamps.size() != it.ids.size() || it.stampOf.size() != it.ids.size() ||
                        std::adjacent_find(it.stamps.begin(), it.stamps.end(),
                                           std::greater_equal<int32_t>()) != it.stamps.end() ||
                        (n > 0 && it.stamps.back() >= it.nextStamp))) {
      return false;
    }
    if (!it.idsBuilt && !(it.ids.empty() && it.stamps.empty() && it.stampOf.empty())) return false;
    if (!it.namesBuilt && !it.byName.empty()) return false;
    if (it.namesBuilt && !it.idsBuilt) return false;
    size_t named = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t ref = RMRefAt(m, te, i);
      size_t slot = static_cast<size_t>(n - 1 - i);
      if (it.idsBuilt) {
        int32_t id = RdI32(m, ref + kRId);
        auto s = it.stampOf.find(id);
        if (it.ids[slot] != id || s == it.stampOf.end() || s->second != it.stamps[slot]) {
          return false;
        }
      }
      const uint8_t* name = NameOf(m, ref);
      if (!it.namesBuilt || !name) continue;
      ++named;
      auto byName = it.byName.find(Folded(name));
      if (byName == it.byName.end() ||
          !std::binary_search(byName->second.begin(), byName->second.end(), it.stamps[slot])) {
        return false;
      }
    }
    // Each named slot was found under its own name: equal counts leave no room for more.
    size_t listed = 0;
    for (const auto& [key, stamps] : it.byName) {
      if (stamps.empty() || !std::is_sorted(stamps.begin(), stamps.end())) return false;
      listed += stamps.size();
    }
    if (listed != named) return false;
  }
  return true;
}

// Calls f(h, where) for each resource of rec's map that has its data handle h.
template <typename F>
void ForEachLoaded(Handle rec, F f) {
  const uint8_t* m = AZDeref(rec);
  for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
      int32_t ref = RMRefAt(m, te, i);
      if (Handle h = RMDataHdl(m, ref))
        f(h, RIdxLoc{rec.addr, RMTypeOf(m, te), RdI32(m, ref + kRId)});
    }
  }
}

}  // namespace

void RIBuild(Handle rec) { gRsrc.index.maps[rec.addr] = Scan(AZDeref(rec)); }

void RIForget(Handle rec) {
  ForEachLoaded(rec, [](Handle h, const RIdxLoc& at) { EraseHandle(h, at); });
  gRsrc.index.maps.erase(rec.addr);
}

int32_t RIFindType(Handle rec, OSType type) {
  const RIdxMap* x = MapOf(rec);
  if (!x) return RMFindType(AZDeref(rec), type);
  auto it = x->typeAt.find(type);
  return it == x->typeAt.end() ? -1 : RMTypeEntry(it->second);
}

int32_t RIFindId(Handle rec, int32_t te, int32_t id) {
  RIdxMap* x = MapOf(rec);
  RIdxType* t = x ? &x->types[static_cast<size_t>(TypePos(te))] : nullptr;
  // Only a gathered type answers from the type entry alone; the others read the references.
  if (!t || !t->idsBuilt) RSettleMap(rec);
  const uint8_t* m = AZDeref(rec);
  if (!t) return RMFindId(m, te, id);
  if (!t->idsBuilt) BuildIds(m, te, t);
  auto it = t->stampOf.find(id);
  if (it == t->stampOf.end()) return -1;
  return RMRefAt(m, te, static_cast<int32_t>(t->ids.size()) - 1 - SlotOf(*t, it->second));
}

int32_t RIFindName(Handle rec, int32_t te, const uint8_t* name) {
  RSettleMap(rec);
  RIdxMap* x = MapOf(rec);
  const uint8_t* m = AZDeref(rec);
  if (!x) {
    for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
      const uint8_t* own = NameOf(m, RMRefAt(m, te, i));
      if (own && SStrCaseCompare(own, name) == 0) return RMRefAt(m, te, i);
    }
    return -1;
  }
  RIdxType& t = x->types[static_cast<size_t>(TypePos(te))];
  if (!t.namesBuilt) BuildNames(m, te, &t);
  auto it = t.byName.find(Folded(name));
  if (it == t.byName.end() || it->second.empty()) return -1;
  return RMRefAt(m, te, RMTypeSize(m, te) - 1 - SlotOf(t, it->second.back()));
}

int32_t RIFindHandle(Handle h, Handle* rec, int32_t* te, int32_t* ref) {
  auto range = gRsrc.index.handles.equal_range(h.addr);
  if (range.first == range.second) return 0;
  if (std::next(range.first) != range.second) return -1;
  const RIdxLoc& loc = range.first->second;
  *rec = Handle(loc.rec);
  RSettleMap(*rec);
  *te = RIFindType(*rec, loc.type);
  *ref = *te < 0 ? -1 : RIFindId(*rec, *te, loc.id);
  // The index follows every change of a dataHdl word; a miss here is a broken index.
  if (*ref < 0 || RMDataHdl(AZDeref(*rec), *ref) != h) return -1;
  return 1;
}

void RIAdded(Handle rec, OSType type, int32_t id, const uint8_t* name, Handle h) {
  RIdxMap* x = MapOf(rec);
  if (!x) return;
  auto it = x->typeAt.find(type);
  if (it == x->typeAt.end()) {
    // A new type has nothing to gather: its index starts complete.
    it = x->typeAt.emplace(type, static_cast<int32_t>(x->types.size())).first;
    x->types.emplace_back();
    x->types.back().type = type;
    x->types.back().idsBuilt = true;
    x->types.back().namesBuilt = true;
  }
  RIdxType& t = x->types[static_cast<size_t>(it->second)];
  if (t.idsBuilt) AddId(&t, id);
  if (t.namesBuilt && name[0]) t.byName[Folded(name)].push_back(t.stamps.back());
  if (h) gRsrc.index.handles.emplace(h.addr, RIdxLoc{rec.addr, type, id});
}

void RIRemoving(Handle rec, int32_t te, int32_t ref) {
  RIdxMap* x = MapOf(rec);
  if (!x) return;
  const uint8_t* m = AZDeref(rec);
  size_t pos = static_cast<size_t>(TypePos(te));
  RIdxType& t = x->types[pos];
  int32_t id = RdI32(m, ref + kRId);
  if (Handle h = RMDataHdl(m, ref)) EraseHandle(h, RIdxLoc{rec.addr, t.type, id});
  int32_t n = RMTypeSize(m, te);
  if (n == 1) {
    // The type goes with its last resource; the types behind it move up one place.
    x->typeAt.erase(t.type);
    x->types.erase(x->types.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < x->types.size(); ++i) {
      x->typeAt[x->types[i].type] = static_cast<int32_t>(i);
    }
    return;
  }
  // The later slots move down by one with the erase; their stamps stay.
  size_t slot = static_cast<size_t>(n - 1 - (ref - RMRefAt(m, te, 0)) / kRsrcRefSize);
  if (!t.idsBuilt) return;
  int32_t stamp = t.stamps[slot];
  t.stampOf.erase(id);
  t.ids.erase(t.ids.begin() + static_cast<std::ptrdiff_t>(slot));
  t.stamps.erase(t.stamps.begin() + static_cast<std::ptrdiff_t>(slot));
  if (!t.namesBuilt) return;
  if (const uint8_t* name = NameOf(m, ref)) {
    auto it = t.byName.find(Folded(name));
    if (it != t.byName.end()) {
      std::vector<int32_t>& stamps = it->second;
      auto at = std::lower_bound(stamps.begin(), stamps.end(), stamp);
      if (at != stamps.end() && *at == stamp) stamps.erase(at);
      if (stamps.empty()) t.byName.erase(it);
    }
  }
}

void RIRebuild(Handle rec) {
  auto& handles = gRsrc.index.handles;
  for (auto it = handles.begin(); it != handles.end();) {
    it = it->second.rec == rec.addr ? handles.erase(it) : std::next(it);
  }
  RIBuild(rec);
  ForEachLoaded(rec, [](Handle h, const RIdxLoc& at) { gRsrc.index.handles.emplace(h.addr, at); });
}

void RIHandleChanged(Handle rec, int32_t te, int32_t ref, Handle old, Handle now) {
  const uint8_t* m = AZDeref(rec);
  RIdxLoc loc{rec.addr, RMTypeOf(m, te), RdI32(m, ref + kRId)};
  if (old) EraseHandle(old, loc);
  if (now) gRsrc.index.handles.emplace(now.addr, loc);
}

bool RICheck() {
  RSettleAll();
  size_t open = 0, loaded = 0;
  for (Handle r = gRsrc.openFiles; r; r = Handle(RdU32(AZDeref(r), kMNext))) {
    ++open;
    const RIdxMap* x = MapOf(r);
    const uint8_t* m = AZDeref(r);
    if (!x || !Matches(*x, m)) return false;
    for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
      int32_t te = RMTypeEntry(t);
      for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
        int32_t ref = RMRefAt(m, te, i);
        Handle h = RMDataHdl(m, ref);
        if (!h) continue;
        ++loaded;
        RIdxLoc loc{r.addr, RMTypeOf(m, te), RdI32(m, ref + kRId)};
        auto range = gRsrc.index.handles.equal_range(h.addr);
        bool found = false;
        for (auto it = range.first; it != range.second && !found; ++it) {
          found =
              it->second.rec == loc.rec && it->second.type == loc.type && it->second.id == loc.id;
        }
        if (!found) return false;
      }
    }
  }
  // Every loaded reference was found, each under its own (record, type, id): equal counts
  // leave no entry for a handle that no map holds.
  return open == gRsrc.index.maps.size() && loaded == gRsrc.index.handles.size();
}

void RIAfterChange() {
  if (gRsrc.index.verify && !RICheck()) MG_ASSERT("resource index differs from the map");
}
