// The free block index and the master block index beside each zone, and the lookups the
// zone-level operations make through them. Without its index (a short free list, or a
// zone the tests set up to walk as the reference) a zone answers the same lookups by
// walking its own free list and chain.
#include "memory/memindex.h"

#include <algorithm>
#include <climits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory/memory_internal.h"
#include "memory/memtest.h"

// ---- FreeIndex ---------------------------------------------------------------------------

namespace {

int Low(uint64_t m) { return __builtin_ctzll(m); }
int High(uint64_t m) { return 63 - __builtin_clzll(m); }

// Sizes in the index never exceed a zone's, which is below 2^31: they compare as signed
// 32-bit values, which every x86-64 processor compares four at a time.
#if defined(__SSE2__)
inline uint32_t AtLeastMask4(const uint32_t* v, __m128i below) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(x, below))));
}
#endif

// The lowest i < 64 with v[i] >= raw (raw >= 1), or -1.
int LowestAtLeast(const uint32_t* v, uint32_t raw) {
#if defined(__SSE2__)
  __m128i below = _mm_set1_epi32(static_cast<int32_t>(raw - 1));
  for (int g = 0; g < 64; g += 16) {
    uint32_t m = AtLeastMask4(v + g, below) | AtLeastMask4(v + g + 4, below) << 4 |
                 AtLeastMask4(v + g + 8, below) << 8 | AtLeastMask4(v + g + 12, below) << 12;
    if (m != 0) return g + __builtin_ctz(m);
  }
  return -1;
#else
  for (int i = 0; i < 64; ++i) {
    if (v[i] >= raw) return i;
  }
  return -1;
#endif
}

// The largest of v[0..63].
uint32_t Largest64(const uint32_t* v) {
#if defined(__SSE2__)
  // Four running maxima side by side, so that the compares of one cache line do not
  // wait on those of the line before.
  auto max4 = [](__m128i a, __m128i b) {
    __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
  };
  auto at = [v](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)); };
  __m128i b0 = at(0), b1 = at(4), b2 = at(8), b3 = at(12);
  for (int i = 16; i < 64; i += 16) {
    b0 = max4(at(i), b0);
    b1 = max4(at(i + 4), b1);
    b2 = max4(at(i + 8), b2);
    b3 = max4(at(i + 12), b3);
  }
  __m128i best = max4(max4(b0, b1), max4(b2, b3));
  alignas(16) uint32_t four[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(four), best);
  return std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
#else
  return *std::max_element(v, v + 64);
#endif
}

// Arrays of per-word largest sizes are padded to whole words of 64, so that a word's
// children can always be read as 64 values (the padding stays 0).
size_t Padded(size_t n) { return (n + 63) / 64 * 64; }

}  // namespace

void FreeIndex::Reset(MAddr base, uint32_t slots) {
  Clear();
  std::vector<Level> levels;
  size_t n = std::max<size_t>(1, (static_cast<size_t>(slots) + 63) / 64);
  for (;;) {
    levels.push_back(Level{ZeroArray<uint64_t>(n), ZeroArray<uint32_t>(Padded(n))});
    if (n == 1) break;
    n = (n + 63) / 64;
  }
  levels_ = std::move(levels);
  base_ = base;
  slots_ = slots;
}

void FreeIndex::Clear() {
  std::vector<Level>().swap(levels_);
  base_ = 0;
  slots_ = 0;
  count_ = 0;
}

// The largest size below word w of level k, from the zone's size words at level 0. Above
// level 0 an empty child's largest size is 0, so all 64 are taken.
uint32_t FreeIndex::WordMax(size_t k, size_t w) const {
  if (k > 0) return Largest64(&levels_[k - 1].max[w * 64]);
  uint32_t best = 0;
  for (uint64_t m = levels_[k].bits[w]; m != 0; m &= m - 1) {
    size_t pos = w * 64 + static_cast<size_t>(Low(m));
    best = std::max(
        best, k == 0 ? MRd(SlotAddr(static_cast<int64_t>(pos)) + kFSize) : levels_[k - 1].max[pos]);
  }
  return best;
}

void FreeIndex::SetBit(int64_t slot, uint32_t size) {
  size_t pos = static_cast<size_t>(slot);
  for (Level& lv : levels_) {
    size_t w = pos / 64;
    bool wasEmpty = lv.bits[w] == 0;
    lv.bits[w] |= uint64_t{1} << (pos % 64);
    bool grew = size > lv.max[w];
    if (grew) lv.max[w] = size;
    // Above a word that held blocks already and whose largest size stayed, nothing changes.
    if (!wasEmpty && !grew) return;
    pos = w;
  }
}

void FreeIndex::ClearBit(int64_t slot) {
  size_t pos = static_cast<size_t>(slot);
  uint32_t childOld = 0;  // the largest size under the word below before it emptied
  for (size_t k = 0; k < levels_.size(); ++k) {
    Level& lv = levels_[k];
    size_t w = pos / 64;
    uint32_t old = lv.max[w];
    lv.bits[w] &= ~(uint64_t{1} << (pos % 64));
    if (lv.bits[w] != 0) {
      // The block's own size may be gone from the zone: level 0 always counts again.
      if (k == 0 || childOld == old) lv.max[w] = WordMax(k, w);
      PullUp(k, w, old);
      return;
    }
    lv.max[w] = 0;
    childOld = old;
    pos = w;
  }
}

bool FreeIndex::Insert(MAddr a, uint32_t size) {
  if (!Holds(a) || IsHeld(a)) return false;
  SetBit((a - base_) / 16, size);
  ++count_;
  return true;
}

bool FreeIndex::Erase(MAddr a) {
  if (!IsHeld(a)) return false;
  ClearBit((a - base_) / 16);
  --count_;
  return true;
}

// Word w of level k had old as its largest size: carries its change up as far as it goes.
// Sizes in the zone may have grown as well as shrunk since they were counted.
void FreeIndex::PullUp(size_t k, size_t w, uint32_t old) {
  uint32_t now = levels_[k].max[w];
  for (++k; k < levels_.size() && now != old; ++k) {
    Level& lv = levels_[k];
    size_t p = w / 64;
    uint32_t was = lv.max[p];
    if (now > was) {
      lv.max[p] = now;
    } else if (old == was) {
      lv.max[p] = WordMax(k, p);
    } else {
      return;
    }
    old = was;
    now = lv.max[p];
    w = p;
  }
}

bool FreeIndex::IsHeld(MAddr a) const {
  if (!Holds(a)) return false;
  uint32_t slot = (a - base_) / 16;
  return (levels_[0].bits[slot / 64] >> (slot % 64)) & 1;
}

bool FreeIndex::Replace(MAddr a, MAddr to, uint32_t size) {
  if (!IsHeld(a) || !Holds(to) || (to != a && IsHeld(to))) return false;
  uint32_t from = (a - base_) / 16, dest = (to - base_) / 16;
  size_t w = from / 64;
  if (dest / 64 != w) {
    Move(from, dest, size);
    return true;
  }
  // Within one word only its largest size can change: no bit above it moves.
  uint64_t& bits = levels_[0].bits[w];
  bits = (bits & ~(uint64_t{1} << (from % 64))) | (uint64_t{1} << (dest % 64));
  uint32_t old = levels_[0].max[w];
  levels_[0].max[w] = size >= old ? size : WordMax(0, w);
  PullUp(0, w, old);
  return true;
}

// One pass up the levels for a block that leaves slot from for slot dest in another
// word: the two paths are followed side by side until they meet, so that a shared word
// counts its largest size once rather than losing it and regaining it.
void FreeIndex::Move(uint32_t from, uint32_t dest, uint32_t size) {
  size_t pf = from / 64, pd = dest / 64;
  Level& l0 = levels_[0];
  uint32_t oldF = l0.max[pf], oldD = l0.max[pd];
  l0.bits[pf] &= ~(uint64_t{1} << (from % 64));
  bool emptiedF = l0.bits[pf] == 0;  // the word on from's path is empty now
  bool filledD = l0.bits[pd] == 0;   // the word on dest's path held nothing before
  l0.bits[pd] |= uint64_t{1} << (dest % 64);
  // The sizes in the zone count again at level 0, as in ClearBit.
  uint32_t nowF = l0.max[pf] = emptiedF ? 0 : WordMax(0, pf);
  uint32_t nowD = l0.max[pd] = std::max(oldD, size);
  for (size_t k = 1; k < levels_.size(); ++k) {
    Level& lv = levels_[k];
    const uint32_t* below = &levels_[k - 1].max[0];
    size_t qf = pf / 64, qd = pd / 64;
    uint64_t bitF = uint64_t{1} << (pf % 64), bitD = uint64_t{1} << (pd % 64);
    if (qf == qd) {
      uint32_t was = lv.max[qf];
      if (emptiedF) lv.bits[qf] &= ~bitF;
      if (filledD) lv.bits[qf] |= bitD;
      uint32_t hi = std::max(nowF, nowD);
      lv.max[qf] = hi >= was ? hi : (oldF == was || oldD == was ? Largest64(below + qf * 64) : was);
      PullUp(k, qf, was);
      return;
    }
    uint32_t wasF = lv.max[qf], wasD = lv.max[qd];
    if (emptiedF) lv.bits[qf] &= ~bitF;
    emptiedF = lv.bits[qf] == 0;
    filledD = lv.bits[qd] == 0;
    lv.bits[qd] |= bitD;
    if (emptiedF) {
      lv.max[qf] = 0;
    } else if (nowF < wasF && oldF == wasF) {
      lv.max[qf] = Largest64(below + qf * 64);
    } else {
      lv.max[qf] = std::max(wasF, nowF);
    }
    lv.max[qd] = std::max(wasD, nowD);
    oldF = wasF;
    nowF = lv.max[qf];
    oldD = wasD;
    nowD = lv.max[qd];
    pf = qf;
    pd = qd;
  }
}

// The highest held slot at or below slot, or -1: up the levels until a word holds a bit
// at or before the position, then down along the highest bits.
int64_t FreeIndex::AtOrBelowSlot(int64_t slot) const {
  if (slot < 0 || levels_.empty()) return -1;
  size_t pos = std::min(static_cast<size_t>(slot), static_cast<size_t>(slots_) - 1);
  size_t k = 0;
  for (;;) {
    size_t w = pos / 64;
    unsigned b = pos % 64;
    uint64_t m = levels_[k].bits[w] & (b == 63 ? ~uint64_t{0} : (uint64_t{2} << b) - 1);
    if (m != 0) {
      pos = w * 64 + static_cast<size_t>(High(m));
      break;
    }
    if (w == 0 || k + 1 == levels_.size()) return -1;
    pos = w - 1;
    ++k;
  }
  while (k > 0) {
    --k;
    pos = pos * 64 + static_cast<size_t>(High(levels_[k].bits[pos]));
  }
  return static_cast<int64_t>(pos);
}

// The lowest held slot above slot, or -1.
int64_t FreeIndex::AboveSlot(int64_t slot) const {
  if (levels_.empty()) return -1;
  size_t pos = slot < 0 ? 0 : static_cast<size_t>(slot) + 1;
  size_t k = 0;
  for (;;) {
    size_t w = pos / 64;
    if (w >= levels_[k].bits.size()) return -1;
    uint64_t m = levels_[k].bits[w] & (~uint64_t{0} << (pos % 64));
    if (m != 0) {
      pos = w * 64 + static_cast<size_t>(Low(m));
      break;
    }
    if (k + 1 == levels_.size()) return -1;
    pos = w + 1;
    ++k;
  }
  while (k > 0) {
    --k;
    pos = pos * 64 + static_cast<size_t>(Low(levels_[k].bits[pos]));
  }
  return static_cast<int64_t>(pos);
}

// Down from the top along the lowest word whose largest size is enough.
MAddr FreeIndex::FirstFit(uint32_t raw, MAddr* below, bool* found) const {
  *below = 0;
  *found = true;
  if (count_ == 0 || MaxSize() < raw) return 0;
  if (raw == 0) {
    int64_t first = AboveSlot(-1);
    return first < 0 ? 0 : SlotAddr(first);
  }
  *found = false;
  size_t pos = 0;
  // The lowest word on the way down that holds blocks below the path: the block just
  // below the one found is the highest in it, unless its own word holds one.
  size_t leftLevel = 0, leftWord = 0;
  bool left = false;
  for (size_t k = levels_.size() - 1; k > 0; --k) {
    // An empty child's largest size is 0: the first child large enough holds a block.
    int c = LowestAtLeast(&levels_[k - 1].max[pos * 64], raw);
    if (c < 0) return 0;
    uint64_t before = levels_[k].bits[pos] & ((uint64_t{1} << c) - 1);
    if (before != 0) {
      left = true;
      leftLevel = k - 1;
      leftWord = pos * 64 + static_cast<size_t>(High(before));
    }
    pos = pos * 64 + static_cast<size_t>(c);
  }
  int64_t passed = -1;  // the last block of this word that was too small
  for (uint64_t m = levels_[0].bits[pos]; m != 0; m &= m - 1) {
    int64_t slot = static_cast<int64_t>(pos * 64) + Low(m);
    if (MRd(SlotAddr(slot) + kFSize) >= raw) {
      if (passed < 0 && left) {
        size_t p = leftWord;
        for (size_t k = leftLevel + 1; k-- > 0;)
          p = p * 64 + static_cast<size_t>(High(levels_[k].bits[p]));
        passed = static_cast<int64_t>(p);
      }
      *below = passed < 0 ? 0 : SlotAddr(passed);
      *found = true;
      return SlotAddr(slot);
    }
    passed = slot;
  }
  return 0;
}

void FreeIndex::Around(MAddr a, MAddr* atOrBelow, MAddr* above) const {
  *atOrBelow = *above = 0;
  if (levels_.empty() || a < base_) {
    int64_t p = a < base_ ? AboveSlot(-1) : -1;
    *above = p < 0 ? 0 : SlotAddr(p);
    return;
  }
  int64_t slot = (a - base_) / 16;
  int64_t lo = -1, hi = -1;
  // Most neighbours share the address's own word: one read of it answers both.
  if (slot < static_cast<int64_t>(slots_)) {
    size_t w = static_cast<size_t>(slot) / 64;
    unsigned b = static_cast<unsigned>(slot % 64);
    uint64_t m = levels_[0].bits[w];
    uint64_t upTo = b == 63 ? ~uint64_t{0} : (uint64_t{2} << b) - 1;
    if ((m & upTo) != 0) lo = static_cast<int64_t>(w * 64) + High(m & upTo);
    if ((m & ~upTo) != 0) hi = static_cast<int64_t>(w * 64) + Low(m & ~upTo);
  }
  if (lo < 0) lo = AtOrBelowSlot(slot);
  if (hi < 0) hi = AboveSlot(slot);
  *atOrBelow = lo < 0 ? 0 : SlotAddr(lo);
  *above = hi < 0 ? 0 : SlotAddr(hi);
}

MAddr FreeIndex::Below(MAddr a) const {
  if (levels_.empty() || a <= base_) return 0;
  int64_t p = AtOrBelowSlot(static_cast<int64_t>((a - base_ - 1) / 16));
  return p < 0 ? 0 : SlotAddr(p);
}

bool FreeIndex::Snapshot(std::vector<MAddr>* held) const {
  held->clear();
  for (size_t w = 0; !levels_.empty() && w < levels_[0].bits.size(); ++w) {
    for (uint64_t m = levels_[0].bits[w]; m != 0; m &= m - 1) {
      held->push_back(SlotAddr(static_cast<int64_t>(w * 64) + Low(m)));
    }
  }
  for (size_t k = 0; k < levels_.size(); ++k) {
    for (size_t w = 0; w < levels_[k].bits.size(); ++w) {
      if (levels_[k].max[w] != WordMax(k, w)) return false;
      if (k + 1 < levels_.size()) {
        bool marked = (levels_[k + 1].bits[w / 64] >> (w % 64)) & 1;
        if (marked != (levels_[k].bits[w] != 0)) return false;
      }
    }
  }
  return static_cast<int32_t>(held->size()) == count_;
}

// ---- The free list of a zone ---------------------------------------------------------------
//
// The index is built or put away (kIndexAbove, kWalkBelow) only at the start of an
// operation, where the zone's list is whole.

namespace {

// The side record of a zone that may keep an index, else nullptr (also for an address
// where MInitZone laid no zone: such a header is only walked, as before).
inline ZoneSide* Indexable(MAddr zone) {
  ZoneSide* s = MFindSide(zone);
  return s != nullptr && s->indexed ? s : nullptr;
}

// Builds the index from the zone's list, or empties it; the zone's list must be whole.
// Rare, so kept out of the lookups that test for it.
[[gnu::cold, gnu::noinline]] void Settle(MAddr zone, ZoneSide& s) {
  bool build = !s.indexBuilt;
  bool ok = true;
  try {
    // The index's memory is taken when it is first needed: most zones never need it.
    if (build && s.free.Count() == 0 && !s.free.Holds(s.firstBlock)) {
      s.free.Reset(s.firstBlock, s.blockSlots);
    }
    for (MAddr f = ZRd(zone, kZFirstFree); f != 0 && ok; f = MRd(f + kFNext)) {
      ok = build ? s.free.Insert(f, MRd(f + kFSize)) : s.free.Erase(f);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok || s.free.Count() != (build ? s.freeCount : 0)) {
    MDropIndex(s);
    return;
  }
  s.indexBuilt = build;
}

// The zone's side record after Settle, when it keeps its index built; else nullptr.
inline ZoneSide* SettledIndex(MAddr zone) {
  ZoneSide* s = Indexable(zone);
  if (s == nullptr) return nullptr;
  if (MIndexUnsettled(*s)) Settle(zone, *s);
  return s->indexBuilt ? s : nullptr;
}

}  // namespace

void MDropIndex(ZoneSide& s) {
  s.indexed = false;
  s.indexBuilt = false;
  s.free.Clear();
}

bool MZoneIndexed(MAddr zone) { return MBuiltIndex(zone) != nullptr; }

void MIndexZone(ZoneSide& side, MAddr first, uint32_t size) {
  side.free.Clear();
  side.masters = MasterIndex();
  // A zone too small for its own header has no blocks to index.
  side.indexed = gMemTest.linearWalk == 0 && size <= uint32_t{INT32_MAX};
  side.indexBuilt = false;
  side.freeCount = 1;
  side.firstBlock = first;
  // One more start than whole 16-byte steps: the first block of a zone with no room
  // still has a place.
  side.blockSlots = size / 16 + 1;
}

MAddr MFreeFirstFitRest(MAddr zone, uint32_t raw, MAddr* prev) {
  MAddr hit;
  if (ZoneSide* s = SettledIndex(zone); s != nullptr && MIndexFirstFit(*s, zone, raw, prev, &hit)) {
    return hit;
  }
  MAddr p = zone;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; p = f, f = MRd(f + kFNext)) {
    if (MRd(f + kFSize) >= raw) {
      *prev = p;
      return f;
    }
  }
  *prev = zone;
  return 0;
}

void MFreeAroundRest(MAddr zone, MAddr b, MAddr* prev, MAddr* next) {
  if (ZoneSide* s = SettledIndex(zone)) {
    MAddr lo;
    s->free.Around(b, &lo, next);
    *prev = lo != 0 ? lo : zone;
    return;
  }
  MAddr p = zone, n = ZRd(zone, kZFirstFree);
  while (n != 0 && n <= b) {
    p = n;
    n = MRd(n + kFNext);
  }
  *prev = p;
  *next = n;
}

MAddr MFreeLinkTo(MAddr zone, MAddr f) {
  // Asked in the middle of a change: the index stays as it is.
  if (ZoneSide* s = MBuiltIndex(zone)) {
    MAddr below = s->free.Below(f);
    return below != 0 ? below : zone;
  }
  MAddr p = zone;
  for (MAddr n = ZRd(zone, kZFirstFree); n != 0 && n != f; n = MRd(n + kFNext)) p = n;
  return p;
}

MAddr MFreeAtOrBelow(MAddr zone, MAddr a) {
  MAddr prev, next;
  MFreeAround(zone, a, &prev, &next);
  return prev == zone ? 0 : prev;
}

uint32_t MFreeLargest(MAddr zone) {
  if (ZoneSide* s = SettledIndex(zone)) return s->free.MaxSize();
  uint32_t best = 0;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; f = MRd(f + kFNext)) {
    best = std::max(best, MRd(f + kFSize));
  }
  return best;
}

// ---- Master blocks -------------------------------------------------------------------------

namespace {

constexpr uint32_t kStretch = MasterIndex::kStretch;
static_assert(kStretch <= 4 * kMastersPerBlock && kStretch < kMasterBlockSize + kBlockHeaderSize,
              "one block to a stretch, and its master pointers within two stretches");

}  // namespace

void MMasterAdded(MAddr zone, MAddr mb) {
  ZoneSide* s = Indexable(zone);
  if (s == nullptr) return;
  MasterIndex& m = s->masters;
  try {
    if (m.byStretch.size() == 0) {
      m.origin = s->firstBlock;
      m.byStretch = ZeroArray<MAddr>(s->blockSlots / (kStretch / 16) + 2);
    }
    size_t i = (mb - m.origin) / kStretch;
    if (mb < m.origin || i >= m.byStretch.size() || m.byStretch[i] != 0) throw std::bad_alloc();
    auto& v = m.blocks;
    v.insert(std::upper_bound(v.begin(), v.end(), mb), mb);
    m.byStretch[i] = mb;
    m.newest = mb;
  } catch (const std::bad_alloc&) {
    MDropIndex(*s);
  }
}

MAddr MMasterBlockWalk(MAddr head, uint32_t left, MAddr a) {
  // The chain is bounded by its count so that a corrupt link cannot loop for ever.
  for (MAddr mb = head; mb != 0 && left > 0; mb = MRd(mb), --left) {
    if (a > mb && a <= mb + 4 * kMastersPerBlock) return mb;
  }
  return 0;
}

// ---- Test support ----------------------------------------------------------------------------

void MTestUseLinearWalk(int32_t on) { gMemTest.linearWalk = on; }

void MTestIndexAlways(int32_t on) { gMemTest.indexAlways = on; }

int32_t MTestZoneIndexed(MAddr zone) { return Indexable(zone) != nullptr ? 1 : 0; }

int32_t MTestIndexBuilt(MAddr zone) { return MZoneIndexed(zone) ? 1 : 0; }

int32_t MTestIndexAgrees(MAddr zone) {
  ZoneSide& s = MZoneSide(zone);
  if (!s.indexed) return 1;
  std::vector<MAddr> held;
  if (!s.free.Snapshot(&held)) return 0;
  int32_t length = 0;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; f = MRd(f + kFNext), ++length) {
    size_t i = static_cast<size_t>(length);
    if (s.indexBuilt && (i >= held.size() || held[i] != f)) return 0;
  }
  if (length != s.freeCount || held.size() != (s.indexBuilt ? static_cast<size_t>(length) : 0)) {
    return 0;
  }

  std::vector<MAddr> chain;
  uint32_t left = ZRd(zone, kZMasterBlockCount);
  for (MAddr mb = ZRd(zone, kZMasterBlocks); mb != 0 && left > 0; mb = MRd(mb), --left) {
    chain.push_back(mb);
  }
  std::sort(chain.begin(), chain.end());
  return chain == s.masters.blocks && s.masters.newest == ZRd(zone, kZMasterBlocks) ? 1 : 0;
}
