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
// Bits 0 to b of a word, and bits b to 63.
uint64_t UpTo(unsigned b) { return ~uint64_t{0} >> (63 - b); }
uint64_t From(unsigned b) { return ~uint64_t{0} << b; }

// Sizes in the index never exceed a zone's, which is below 2^31: they compare as signed
// 32-bit values, which every x86-64 processor compares four at a time.
#if defined(__SSE2__)
inline __m128i Load4(const uint32_t* v) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline uint32_t AtLeastMask4(const uint32_t* v, __m128i below) {
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(Load4(v), below))));
}
inline __m128i Max4(__m128i a, __m128i b) {
  __m128i gt = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}
#endif

// The lowest i < 16 with v[i] >= raw (raw >= 1), or -1.
inline int LowestAtLeast16(const uint32_t* v, uint32_t raw) {
#if defined(__SSE2__)
  __m128i below = _mm_set1_epi32(static_cast<int32_t>(raw - 1));
  uint32_t m = AtLeastMask4(v, below) | AtLeastMask4(v + 4, below) << 4 |
               AtLeastMask4(v + 8, below) << 8 | AtLeastMask4(v + 12, below) << 12;
  return m != 0 ? __builtin_ctz(m) : -1;
#else
  for (int i = 0; i < 16; ++i) {
    if (v[i] >= raw) return i;
  }
  return -1;
#endif
}

// The largest of v[0..15].
inline uint32_t Largest16(const uint32_t* v) {
#if defined(__SSE2__)
  __m128i m = Max4(Max4(Load4(v), Load4(v + 4)), Max4(Load4(v + 8), Load4(v + 12)));
  m = Max4(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = Max4(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
#else
  return *std::max_element(v, v + 16);
#endif
}

}  // namespace

void FreeIndex::Reset(MAddr base, uint32_t slots) {
  Clear();
  std::vector<ZeroArray<uint64_t>> bits;
  std::vector<ZeroArray<uint32_t>> sizes;
  size_t words = std::max<size_t>(1, (static_cast<size_t>(slots) + 63) / 64);
  for (size_t n = words;; n = (n + 63) / 64) {
    bits.emplace_back(n);
    if (n == 1) break;
  }
  for (size_t n = words;; n = (n + kFan - 1) / kFan) {
    sizes.emplace_back((n + kFan - 1) / kFan * kFan);
    if (n == 1) break;
  }
  bits_ = std::move(bits);
  sizes_ = std::move(sizes);
  base_ = base;
  slots_ = slots;
}

void FreeIndex::Clear() {
  std::vector<ZeroArray<uint64_t>>().swap(bits_);
  std::vector<ZeroArray<uint32_t>>().swap(sizes_);
  base_ = 0;
  slots_ = 0;
  count_ = 0;
}

uint32_t FreeIndex::WordMax(size_t w) const {
  uint64_t m = bits_[0][w];
  if (m == 0) return 0;
  // Most words hold one or two blocks: the lowest and the highest are read without a
  // loop, and the rest only when there are more.
  MAddr at = SlotAddr(static_cast<int64_t>(w * 64));
  uint32_t best = std::max(MRd(at + 16 * static_cast<uint32_t>(Low(m)) + kFSize),
                           MRd(at + 16 * static_cast<uint32_t>(High(m)) + kFSize));
  m &= m - 1;
  m &= ~(uint64_t{1} << High(m | 1));
  for (; m != 0; m &= m - 1) {
    best = std::max(best, MRd(at + 16 * static_cast<uint32_t>(Low(m)) + kFSize));
  }
  return best;
}

// Sizes in the zone may have grown as well as shrunk since they were counted: an entry
// above is counted again only when the size it named may be gone.
void FreeIndex::SetWordMax(size_t w, uint32_t now) {
  uint32_t old = sizes_[0][w];
  sizes_[0][w] = now;
  for (size_t k = 1; k < sizes_.size() && now != old; ++k) {
    size_t p = w / kFan;
    uint32_t& entry = sizes_[k][p];
    uint32_t was = entry;
    if (now > was) {
      entry = now;
    } else if (old == was) {
      entry = Largest16(&sizes_[k - 1][p * kFan]);
    } else {
      return;
    }
    old = was;
    now = entry;
    w = p;
  }
}

void FreeIndex::SetBit(uint32_t slot) {
  size_t pos = slot;
  for (ZeroArray<uint64_t>& lv : bits_) {
    uint64_t& word = lv[pos / 64];
    bool wasEmpty = word == 0;
    word |= uint64_t{1} << (pos % 64);
    if (!wasEmpty) return;
    pos /= 64;
  }
}

void FreeIndex::ClearBit(uint32_t slot) {
  size_t pos = slot;
  for (ZeroArray<uint64_t>& lv : bits_) {
    uint64_t& word = lv[pos / 64];
    word &= ~(uint64_t{1} << (pos % 64));
    if (word != 0) return;
    pos /= 64;
  }
}

bool FreeIndex::IsHeld(MAddr a) const {
  if (!Holds(a)) return false;
  uint32_t slot = (a - base_) / 16;
  return (bits_[0][slot / 64] >> (slot % 64)) & 1;
}

bool FreeIndex::Insert(MAddr a, uint32_t size) {
  if (!Holds(a) || IsHeld(a)) return false;
  uint32_t slot = (a - base_) / 16;
  SetBit(slot);
  size_t w = slot / 64;
  if (size > sizes_[0][w]) SetWordMax(w, size);
  ++count_;
  return true;
}

bool FreeIndex::Erase(MAddr a) {
  if (!IsHeld(a)) return false;
  uint32_t slot = (a - base_) / 16;
  ClearBit(slot);
  // The block's own size may be gone from the zone: the word always counts again.
  size_t w = slot / 64;
  SetWordMax(w, WordMax(w));
  --count_;
  return true;
}

bool FreeIndex::Replace(MAddr a, MAddr to, uint32_t size) {
  if (!IsHeld(a) || !Holds(to)) return false;
  uint32_t from = (a - base_) / 16, dest = (to - base_) / 16;
  size_t wf = from / 64, wd = dest / 64;
  uint64_t fromBit = uint64_t{1} << (from % 64), destBit = uint64_t{1} << (dest % 64);
  if (wf == wd) {
    // Within one word no mark above it moves.
    uint64_t& bits = bits_[0][wf];
    if (to != a && (bits & destBit) != 0) return false;
    bits = (bits & ~fromBit) | destBit;
    SetWordMax(wf, size >= sizes_[0][wf] ? size : WordMax(wf));
    return true;
  }
  if ((bits_[0][wd] & destBit) != 0) return false;
  // The block leaves its word first, so that each word counts only what it holds.
  ClearBit(from);
  SetWordMax(wf, WordMax(wf));
  SetBit(dest);
  if (size > sizes_[0][wd]) SetWordMax(wd, size);
  return true;
}

// The highest held slot at or below slot, or -1: up the levels until a word holds a bit
// at or before the position, then down along the highest bits.
int64_t FreeIndex::AtOrBelowSlot(int64_t slot) const {
  if (slot < 0 || bits_.empty()) return -1;
  size_t pos = std::min(static_cast<size_t>(slot), static_cast<size_t>(slots_) - 1);
  size_t levels = bits_.size(), k = 0;
  uint64_t m;
  for (;;) {
    m = bits_[k][pos / 64] & UpTo(pos % 64);
    if (m != 0) break;
    pos /= 64;
    if (pos == 0 || ++k == levels) return -1;
    --pos;
  }
  pos = pos / 64 * 64 + static_cast<size_t>(High(m));
  while (k > 0) pos = pos * 64 + static_cast<size_t>(High(bits_[--k][pos]));
  return static_cast<int64_t>(pos);
}

// The lowest held slot above slot, or -1.
int64_t FreeIndex::AboveSlot(int64_t slot) const {
  if (bits_.empty()) return -1;
  size_t pos = slot < 0 ? 0 : static_cast<size_t>(slot) + 1;
  size_t levels = bits_.size(), k = 0;
  uint64_t m;
  for (;;) {
    size_t w = pos / 64;
    if (w >= bits_[k].size()) return -1;
    m = bits_[k][w] & From(pos % 64);
    if (m != 0) break;
    if (++k == levels) return -1;
    pos = w + 1;
  }
  pos = pos / 64 * 64 + static_cast<size_t>(Low(m));
  while (k > 0) pos = pos * 64 + static_cast<size_t>(Low(bits_[--k][pos]));
  return static_cast<int64_t>(pos);
}

// Down from the top along the lowest entry whose largest size is enough, to a word of
// starts, and along that word's blocks.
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
  for (size_t k = sizes_.size() - 1; k > 0; --k) {
    // An empty entry's largest size is 0: the first entry large enough holds a block.
    int c = LowestAtLeast16(&sizes_[k - 1][pos * kFan], raw);
    if (c < 0) return 0;
    pos = pos * kFan + static_cast<size_t>(c);
  }
  int64_t passed = -1;  // the last block of this word that was too small
  for (uint64_t m = bits_[0][pos]; m != 0; m &= m - 1) {
    int64_t slot = static_cast<int64_t>(pos * 64) + Low(m);
    if (MRd(SlotAddr(slot) + kFSize) >= raw) {
      if (passed < 0) passed = AtOrBelowSlot(static_cast<int64_t>(pos * 64) - 1);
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
  if (bits_.empty() || a < base_) {
    int64_t p = a < base_ ? AboveSlot(-1) : -1;
    *above = p < 0 ? 0 : SlotAddr(p);
    return;
  }
  int64_t slot = (a - base_) / 16;
  int64_t lo = -1, hi = -1;
  // Most neighbours share the address's own word: one read of it answers both.
  if (slot < static_cast<int64_t>(slots_)) {
    size_t w = static_cast<size_t>(slot) / 64;
    uint64_t m = bits_[0][w];
    uint64_t upTo = UpTo(static_cast<unsigned>(slot % 64));
    if ((m & upTo) != 0) lo = static_cast<int64_t>(w * 64) + High(m & upTo);
    if ((m & ~upTo) != 0) hi = static_cast<int64_t>(w * 64) + Low(m & ~upTo);
  }
  if (lo < 0) lo = AtOrBelowSlot(slot);
  if (hi < 0) hi = AboveSlot(slot);
  *atOrBelow = lo < 0 ? 0 : SlotAddr(lo);
  *above = hi < 0 ? 0 : SlotAddr(hi);
}

MAddr FreeIndex::Below(MAddr a) const {
  if (bits_.empty() || a <= base_) return 0;
  int64_t p = AtOrBelowSlot(static_cast<int64_t>((a - base_ - 1) / 16));
  return p < 0 ? 0 : SlotAddr(p);
}

bool FreeIndex::Snapshot(std::vector<MAddr>* held) const {
  held->clear();
  if (bits_.empty()) return count_ == 0;
  size_t words = bits_[0].size();
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t m = bits_[0][w]; m != 0; m &= m - 1) {
      held->push_back(SlotAddr(static_cast<int64_t>(w * 64) + Low(m)));
    }
  }
  for (size_t k = 0; k + 1 < bits_.size(); ++k) {
    for (size_t w = 0; w < bits_[k].size(); ++w) {
      bool marked = (bits_[k + 1][w / 64] >> (w % 64)) & 1;
      if (marked != (bits_[k][w] != 0)) return false;
    }
  }
  size_t n = words;
  for (size_t w = 0; w < sizes_[0].size(); ++w) {
    if (sizes_[0][w] != (w < n ? WordMax(w) : 0)) return false;
  }
  for (size_t k = 1; k < sizes_.size(); ++k) {
    n = (n + kFan - 1) / kFan;
    for (size_t p = 0; p < sizes_[k].size(); ++p) {
      if (sizes_[k][p] != (p < n ? Largest16(&sizes_[k - 1][p * kFan]) : 0)) return false;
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
