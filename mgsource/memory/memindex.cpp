// The free block index and the master block index beside each zone, and the lookups the
// zone-level operations make through them. Without its index (a short free list, or a
// zone the tests set up to walk as the reference) a zone answers the same lookups by
// walking its own free list and chain.
#include "memory/memindex.h"

#include <algorithm>
#include <climits>
#include <cstring>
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

void FreeTree::Reset(MAddr base, uint32_t slots) {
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

void FreeTree::Clear() {
  std::vector<ZeroArray<uint64_t>>().swap(bits_);
  std::vector<ZeroArray<uint32_t>>().swap(sizes_);
  base_ = 0;
  slots_ = 0;
  count_ = 0;
}

uint32_t FreeTree::WordMax(size_t w) const {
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
void FreeTree::SetWordMax(size_t w, uint32_t now) {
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

void FreeTree::SetBit(uint32_t slot) {
  size_t pos = slot;
  for (ZeroArray<uint64_t>& lv : bits_) {
    uint64_t& word = lv[pos / 64];
    bool wasEmpty = word == 0;
    word |= uint64_t{1} << (pos % 64);
    if (!wasEmpty) return;
    pos /= 64;
  }
}

void FreeTree::ClearBit(uint32_t slot) {
  size_t pos = slot;
  for (ZeroArray<uint64_t>& lv : bits_) {
    uint64_t& word = lv[pos / 64];
    word &= ~(uint64_t{1} << (pos % 64));
    if (word != 0) return;
    pos /= 64;
  }
}

bool FreeTree::IsHeld(MAddr a) const {
  if (!Holds(a)) return false;
  uint32_t slot = (a - base_) / 16;
  return (bits_[0][slot / 64] >> (slot % 64)) & 1;
}

bool FreeTree::Insert(MAddr a, uint32_t size) {
  if (!Holds(a) || IsHeld(a)) return false;
  uint32_t slot = (a - base_) / 16;
  SetBit(slot);
  size_t w = slot / 64;
  if (size > sizes_[0][w]) SetWordMax(w, size);
  ++count_;
  return true;
}

bool FreeTree::Erase(MAddr a) {
  if (!IsHeld(a)) return false;
  uint32_t slot = (a - base_) / 16;
  ClearBit(slot);
  // The block's own size may be gone from the zone: the word always counts again.
  size_t w = slot / 64;
  SetWordMax(w, WordMax(w));
  --count_;
  return true;
}

bool FreeTree::Replace(MAddr a, MAddr to, uint32_t size) {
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
int64_t FreeTree::AtOrBelowSlot(int64_t slot) const {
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
int64_t FreeTree::AboveSlot(int64_t slot) const {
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
MAddr FreeTree::FirstFit(uint32_t raw, MAddr* below, bool* found) const {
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

void FreeTree::Around(MAddr a, MAddr* atOrBelow, MAddr* above) const {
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

MAddr FreeTree::Below(MAddr a) const {
  if (bits_.empty() || a <= base_) return 0;
  int64_t p = AtOrBelowSlot(static_cast<int64_t>((a - base_ - 1) / 16));
  return p < 0 ? 0 : SlotAddr(p);
}

bool FreeTree::Snapshot(std::vector<MAddr>* held) const {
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

// ---- FreeRuns ---------------------------------------------------------------------------

namespace {

// Sizes and slots in the index never exceed a zone's size, which is below 2^31, nor does
// the padding of unused places: they compare as signed 32-bit values, which every x86-64
// processor compares four at a time.
//
// The searches read every place of the groups they look at and pick the answer from a
// mask: where the answer falls varies from one call to the next, and a search that
// stopped at it would guess wrong about where to stop about every other time.

// Bit i set for each i < 16 groups with v[i] >= x (x >= 1).
inline uint64_t AtLeastMask(const uint32_t* v, uint32_t x, int32_t groups) {
  uint64_t m = 0;
#if defined(__SSE2__)
  __m128i below = _mm_set1_epi32(static_cast<int32_t>(x - 1));
  auto at = [&](int32_t i) {
    return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)), below);
  };
  for (int32_t g = 0; g < groups; ++g) {
    int32_t i = 16 * g;
    __m128i lo = _mm_packs_epi32(at(i), at(i + 4)), hi = _mm_packs_epi32(at(i + 8), at(i + 12));
    uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
    m |= bits << i;
  }
#else
  for (int32_t i = 0; i < 16 * groups; ++i) m |= uint64_t{v[i] >= x} << i;
#endif
  return m;
}

// The lowest i < 16 groups with v[i] >= x (x >= 1), or -1.
inline int32_t LowestAtLeast(const uint32_t* v, uint32_t x, int32_t groups = 4) {
  uint64_t m = AtLeastMask(v, x, groups);
  return m == 0 ? -1 : __builtin_ctzll(m);
}

// The groups of 16 that hold a node's n children.
inline int32_t Groups(int32_t n) { return (n + 15) / 16; }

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

// The largest of v[0..n-1]. One value at a time: the values are often read right after
// one of them was written, and a wider read of a place just written waits for the write.
uint32_t LargestOf(const uint32_t* v, int32_t n) {
  uint32_t a = 0, b = 0;
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    a = std::max(a, v[i]);
    b = std::max(b, v[i + 1]);
  }
  if (i < n) a = std::max(a, v[i]);
  return std::max(a, b);
}

// The largest of the groups of 16 at v with v[k] taken as x, read before v[k] is
// written: a vector read of a place with a write to it still in flight waits for the
// write, where the new value in a register needs no wait.
inline uint32_t LargestWith(const uint32_t* v, int32_t groups, int32_t k, uint32_t x) {
#if defined(__SSE2__)
  auto max4 = [](__m128i a, __m128i b) {
    __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
  };
  __m128i at = _mm_set1_epi32(k), with = _mm_set1_epi32(static_cast<int32_t>(x));
  __m128i lane = _mm_setr_epi32(0, 1, 2, 3), four = _mm_set1_epi32(4);
  __m128i best = _mm_setzero_si128();
  for (int32_t i = 0; i < 16 * groups; i += 4) {
    __m128i hit = _mm_cmpeq_epi32(lane, at);
    __m128i val = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    best = max4(best, _mm_or_si128(_mm_and_si128(hit, with), _mm_andnot_si128(hit, val)));
    lane = _mm_add_epi32(lane, four);
  }
  best = max4(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = max4(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(best));
#else
  uint32_t best = 0;
  for (int32_t i = 0; i < 16 * groups; ++i) best = std::max(best, i == k ? x : v[i]);
  return best;
#endif
}

// The number of keys of a run not above k: unused places hold a key above every slot.
int32_t Rank(const uint32_t* key, uint32_t k, int32_t groups = 4) {
  int32_t i = LowestAtLeast(key, k + 1, groups);
  return i < 0 ? 16 * groups : i;
}

}  // namespace

void FreeRuns::Reset(MAddr base, uint32_t slots) {
  Clear();
  base_ = base;
  slots_ = slots;
}

void FreeRuns::Clear() {
  std::vector<Leaf>().swap(leaves_);
  std::vector<Node>().swap(nodes_);
  std::vector<int32_t>().swap(spareLeaves_);
  std::vector<int32_t>().swap(spareNodes_);
  base_ = 0;
  slots_ = 0;
  count_ = 0;
  max_ = 0;
  root_ = -1;
  height_ = 0;
  first_ = -1;
  hint_ = -1;
  hintAt_ = -1;
}

// The leaf that holds or would hold slot k: the one with the highest first key not above
// k, or the lowest leaf. The index holds a block. tryHint: the leaf last used is tried
// first, which pays where a change follows a search of the same place; the block a free
// or a resize names follows no such pattern, and for it the try costs more than it saves.
int32_t FreeRuns::LeafFor(uint32_t k, bool tryHint) {
  if (tryHint && hint_ >= 0) {
    const Leaf& l = leaves_[static_cast<size_t>(hint_)];
    if ((l.key[0] <= k || l.prev < 0) &&
        (k <= l.key[l.n - 1] || l.next < 0 || k < leaves_[static_cast<size_t>(l.next)].key[0])) {
      return hint_;
    }
  }
  int32_t c = root_;
  for (int32_t h = height_; h > 0; --h) {
    const Node& nd = nodes_[static_cast<size_t>(c)];
    int32_t i = Rank(nd.key, k, Groups(nd.n));
    c = nd.child[i > 0 ? i - 1 : 0];
  }
  hint_ = c;
  hintAt_ = -1;
  return c;
}

bool FreeRuns::Find(MAddr a, int32_t* leaf, int32_t* j) {
  if (count_ == 0 || !Holds(a)) return false;
  uint32_t k = (a - base_) / 16;
  // Most changes are to the block last found or the one after it.
  if (hint_ >= 0 && hintAt_ >= 0) {
    // Both places are looked at and one chosen without a branch: which of the two a
    // change names follows no pattern. Unused places hold no slot.
    const Leaf& l = leaves_[static_cast<size_t>(hint_)];
    int32_t i = hintAt_, after = std::min(i + 1, kRun - 1);
    bool here = l.key[i] == k;
    if (here || l.key[after] == k) {
      *leaf = hint_;
      *j = hintAt_ = here ? i : after;
      return true;
    }
  }
  *leaf = LeafFor(k);
  const Leaf& l = leaves_[static_cast<size_t>(*leaf)];
  int32_t r = Rank(l.key, k);
  if (r == 0 || l.key[r - 1] != k) return false;
  *j = hintAt_ = r - 1;
  return true;
}

// The key held just before place j of a leaf (kNoKey when none) and just after it.
uint32_t FreeRuns::KeyBefore(int32_t leaf, int32_t j) const {
  const Leaf& l = leaves_[static_cast<size_t>(leaf)];
  if (j > 0) return l.key[j - 1];
  if (l.prev < 0) return kNoKey;
  const Leaf& p = leaves_[static_cast<size_t>(l.prev)];
  return p.key[p.n - 1];
}

uint32_t FreeRuns::KeyAfter(int32_t leaf, int32_t j) const {
  const Leaf& l = leaves_[static_cast<size_t>(leaf)];
  if (j + 1 < l.n) return l.key[j + 1];
  return l.next < 0 ? kNoKey : leaves_[static_cast<size_t>(l.next)].key[0];
}

// New nodes come from the spare ones first. The spare lists keep room for every node
// there is, so that giving one back never needs memory.
int32_t FreeRuns::NewLeaf() {
  int32_t i;
  if (!spareLeaves_.empty()) {
    i = spareLeaves_.back();
    spareLeaves_.pop_back();
  } else {
    leaves_.emplace_back();
    spareLeaves_.reserve(leaves_.size());
    i = static_cast<int32_t>(leaves_.size()) - 1;
  }
  Leaf& l = leaves_[static_cast<size_t>(i)];
  std::fill(l.key, l.key + kRun, kNoKey);
  std::fill(l.size, l.size + kRun, 0);
  l.n = 0;
  l.parent = -1;
  l.pos = 0;
  l.prev = l.next = -1;
  l.max = 0;
  return i;
}

int32_t FreeRuns::NewNode() {
  int32_t i;
  if (!spareNodes_.empty()) {
    i = spareNodes_.back();
    spareNodes_.pop_back();
  } else {
    nodes_.emplace_back();
    spareNodes_.reserve(nodes_.size());
    i = static_cast<int32_t>(nodes_.size()) - 1;
  }
  Node& nd = nodes_[static_cast<size_t>(i)];
  std::fill(nd.key, nd.key + kRun, kNoKey);
  std::fill(nd.max, nd.max + kRun, 0);
  std::fill(nd.child, nd.child + kRun, -1);
  nd.n = 0;
  nd.parent = -1;
  nd.pos = 0;
  nd.own = 0;
  nd.leafKids = false;
  return i;
}

void FreeRuns::SetParent(bool leafChild, int32_t c, int32_t parent, int32_t pos) {
  if (leafChild) {
    leaves_[static_cast<size_t>(c)].parent = parent;
    leaves_[static_cast<size_t>(c)].pos = pos;
  } else {
    nodes_[static_cast<size_t>(c)].parent = parent;
    nodes_[static_cast<size_t>(c)].pos = pos;
  }
}

// The child at pos of node p (none: p < 0, the root) had was as its largest size and
// has now: the nodes above learn it as far as their own largest sizes change.
void FreeRuns::Carry(int32_t p, int32_t pos, uint32_t was, uint32_t now) {
  while (was != now) {
    if (p < 0) {
      max_ = now;
      return;
    }
    Node& nd = nodes_[static_cast<size_t>(p)];
    uint32_t own = nd.own, next;
    if (now >= own) {
      next = now;
    } else if (was == own) {
      next = LargestWith(nd.max, Groups(nd.n), pos, now);
    } else {
      nd.max[pos] = now;
      return;
    }
    nd.max[pos] = now;
    was = own;
    now = next;
    nd.own = next;
    pos = nd.pos;
    p = nd.parent;
  }
}

// Counts the largest size of c (a leaf when leafChild) again and carries it up.
void FreeRuns::Refresh(bool leafChild, int32_t c) {
  uint32_t m;
  int32_t p, pos;
  if (leafChild) {
    Leaf& l = leaves_[static_cast<size_t>(c)];
    m = l.max = LargestOf(l.size, l.n);
    p = l.parent;
    pos = l.pos;
  } else {
    Node& nd = nodes_[static_cast<size_t>(c)];
    m = nd.own = LargestOf(nd.max, nd.n);
    p = nd.parent;
    pos = nd.pos;
  }
  Carry(p, pos, p < 0 ? max_ : nodes_[static_cast<size_t>(p)].max[pos], m);
}

// A size in the leaf went from was to now (0 for a block added or removed): only a
// size that passes the leaf's largest, or the largest itself shrinking, changes it.
void FreeRuns::SizeChanged(int32_t leaf, uint32_t was, uint32_t now) {
  Leaf& l = leaves_[static_cast<size_t>(leaf)];
  uint32_t m = l.max, next;
  if (now >= m) {
    next = now;
  } else if (was == m) {
    next = LargestOf(l.size, l.n);
  } else {
    return;
  }
  l.max = next;
  Carry(l.parent, l.pos, m, next);
}

// The first key under c changed: the nodes above that begin with c learn it.
void FreeRuns::FirstKeyChanged(bool leafChild, int32_t c) {
  uint32_t k;
  int32_t p, pos;
  if (leafChild) {
    const Leaf& l = leaves_[static_cast<size_t>(c)];
    k = l.key[0];
    p = l.parent;
    pos = l.pos;
  } else {
    const Node& nd = nodes_[static_cast<size_t>(c)];
    k = nd.key[0];
    p = nd.parent;
    pos = nd.pos;
  }
  while (p >= 0) {
    Node& nd = nodes_[static_cast<size_t>(p)];
    nd.key[pos] = k;
    if (pos != 0) return;
    pos = nd.pos;
    p = nd.parent;
  }
}

// Puts the new node c (leaves when leafChild) right after its sibling after, splitting
// the parent when it is full and making a new root above a root that splits.
void FreeRuns::AddChild(bool leafChild, int32_t after, int32_t c) {
  auto firstKey = [&](int32_t x) {
    return leafChild ? leaves_[static_cast<size_t>(x)].key[0]
                     : nodes_[static_cast<size_t>(x)].key[0];
  };
  auto largest = [&](int32_t x) {
    return leafChild ? leaves_[static_cast<size_t>(x)].max : nodes_[static_cast<size_t>(x)].own;
  };
  int32_t p = leafChild ? leaves_[static_cast<size_t>(after)].parent
                        : nodes_[static_cast<size_t>(after)].parent;
  if (p < 0) {
    int32_t r = NewNode();
    Node& nd = nodes_[static_cast<size_t>(r)];
    nd.child[0] = after;
    nd.child[1] = c;
    nd.key[0] = firstKey(after);
    nd.key[1] = firstKey(c);
    nd.max[0] = largest(after);
    nd.max[1] = largest(c);
    nd.n = 2;
    nd.leafKids = leafChild;
    nd.own = std::max(nd.max[0], nd.max[1]);
    SetParent(leafChild, after, r, 0);
    SetParent(leafChild, c, r, 1);
    root_ = r;
    ++height_;
    max_ = nd.own;
    return;
  }
  int32_t pos = (leafChild ? leaves_[static_cast<size_t>(after)].pos
                           : nodes_[static_cast<size_t>(after)].pos) +
                1;
  int32_t split = -1, lowHalf = p;
  if (nodes_[static_cast<size_t>(p)].n == kRun) {
    split = NewNode();
    Node& lo = nodes_[static_cast<size_t>(p)];
    Node& hi = nodes_[static_cast<size_t>(split)];
    constexpr int32_t half = kRun / 2;
    for (int32_t i = half; i < kRun; ++i) {
      hi.key[i - half] = lo.key[i];
      hi.max[i - half] = lo.max[i];
      hi.child[i - half] = lo.child[i];
      lo.key[i] = kNoKey;
      lo.max[i] = 0;
      lo.child[i] = -1;
    }
    lo.n = half;
    hi.n = kRun - half;
    hi.leafKids = lo.leafKids;
    hi.own = LargestOf(hi.max, hi.n);
    for (int32_t i = 0; i < hi.n; ++i) SetParent(leafChild, hi.child[i], split, i);
    AddChild(false, p, split);
    if (pos > half) {
      p = split;
      pos -= half;
    }
  }
  Node& nd = nodes_[static_cast<size_t>(p)];
  for (int32_t i = nd.n; i > pos; --i) {
    nd.key[i] = nd.key[i - 1];
    nd.max[i] = nd.max[i - 1];
    nd.child[i] = nd.child[i - 1];
    SetParent(leafChild, nd.child[i], p, i);
  }
  nd.key[pos] = firstKey(c);
  nd.max[pos] = largest(c);
  nd.child[pos] = c;
  ++nd.n;
  SetParent(leafChild, c, p, pos);
  // Both halves of a split count their largest sizes again in the parent.
  Refresh(false, lowHalf);
  if (split >= 0) Refresh(false, split);
}

// Takes the child at pos out of node p. A node left empty goes as well; a root left
// with one child gives way to it.
void FreeRuns::DropChild(int32_t p, int32_t pos) {
  Node& nd = nodes_[static_cast<size_t>(p)];
  for (int32_t i = pos; i + 1 < nd.n; ++i) {
    nd.key[i] = nd.key[i + 1];
    nd.max[i] = nd.max[i + 1];
    nd.child[i] = nd.child[i + 1];
    SetParent(nd.leafKids, nd.child[i], p, i);
  }
  --nd.n;
  nd.key[nd.n] = kNoKey;
  nd.max[nd.n] = 0;
  nd.child[nd.n] = -1;
  if (nd.n == 0) {
    spareNodes_.push_back(p);
    DropChild(nd.parent, nd.pos);
    return;
  }
  if (pos == 0) FirstKeyChanged(false, p);
  Refresh(false, p);
  while (height_ > 0 && nodes_[static_cast<size_t>(root_)].n == 1) {
    int32_t only = nodes_[static_cast<size_t>(root_)].child[0];
    spareNodes_.push_back(root_);
    root_ = only;
    --height_;
    SetParent(height_ == 0, only, -1, 0);
  }
}

// Takes the leaf out of the order of leaves and out of its parent.
void FreeRuns::DropLeaf(int32_t leaf) {
  Leaf& l = leaves_[static_cast<size_t>(leaf)];
  if (l.prev >= 0) leaves_[static_cast<size_t>(l.prev)].next = l.next;
  if (l.next >= 0) leaves_[static_cast<size_t>(l.next)].prev = l.prev;
  if (first_ == leaf) first_ = l.next;
  if (hint_ == leaf) hint_ = l.next >= 0 ? l.next : l.prev;
  hintAt_ = -1;
  spareLeaves_.push_back(leaf);
  DropChild(l.parent, l.pos);
}

void FreeRuns::EraseAt(int32_t leaf, int32_t j) {
  Leaf& l = leaves_[static_cast<size_t>(leaf)];
  uint32_t gone = l.size[j];
  std::memmove(l.key + j, l.key + j + 1, sizeof(uint32_t) * static_cast<size_t>(l.n - j - 1));
  std::memmove(l.size + j, l.size + j + 1, sizeof(uint32_t) * static_cast<size_t>(l.n - j - 1));
  --l.n;
  l.key[l.n] = kNoKey;
  l.size[l.n] = 0;
  --count_;
  hint_ = leaf;
  hintAt_ = j - 1;
  if (l.n == 0) {
    // The root leaf stays, empty; any other goes.
    if (l.parent < 0) {
      max_ = l.max = 0;
    } else {
      DropLeaf(leaf);
    }
    return;
  }
  if (j == 0) FirstKeyChanged(true, leaf);
  // A run down to a quarter joins a neighbour under the same parent when both fit in
  // three quarters, so that the runs stay full enough for the searches to be short.
  if (l.n < kRun / 4 && l.parent >= 0) {
    int32_t lo = -1, hi = -1;
    if (l.next >= 0 && leaves_[static_cast<size_t>(l.next)].parent == l.parent &&
        l.n + leaves_[static_cast<size_t>(l.next)].n <= kRun * 3 / 4) {
      lo = leaf;
      hi = l.next;
    } else if (l.prev >= 0 && leaves_[static_cast<size_t>(l.prev)].parent == l.parent &&
               l.n + leaves_[static_cast<size_t>(l.prev)].n <= kRun * 3 / 4) {
      lo = l.prev;
      hi = leaf;
    }
    if (lo >= 0) {
      Leaf& a = leaves_[static_cast<size_t>(lo)];
      Leaf& b = leaves_[static_cast<size_t>(hi)];
      std::memcpy(a.key + a.n, b.key, sizeof(uint32_t) * static_cast<size_t>(b.n));
      std::memcpy(a.size + a.n, b.size, sizeof(uint32_t) * static_cast<size_t>(b.n));
      a.n += b.n;
      DropLeaf(hi);
      hint_ = lo;
      hintAt_ = -1;
      Refresh(true, lo);
      return;
    }
  }
  SizeChanged(leaf, gone, 0);
}

// Puts slot k with its size at place j of the leaf that is to hold it (any leaf, or -1,
// while the index is empty), splitting a full leaf.
void FreeRuns::InsertAt(int32_t leaf, int32_t j, uint32_t k, uint32_t size) {
  if (root_ < 0) {
    root_ = first_ = NewLeaf();
    height_ = 0;
  }
  if (count_ == 0) {
    leaf = root_;
    j = 0;
  }
  if (leaves_[static_cast<size_t>(leaf)].n == kRun) {
    int32_t r = NewLeaf();
    Leaf& lo = leaves_[static_cast<size_t>(leaf)];
    Leaf& hi = leaves_[static_cast<size_t>(r)];
    constexpr int32_t half = kRun / 2;
    std::memcpy(hi.key, lo.key + half, sizeof(uint32_t) * (kRun - half));
    std::memcpy(hi.size, lo.size + half, sizeof(uint32_t) * (kRun - half));
    std::fill(lo.key + half, lo.key + kRun, kNoKey);
    std::fill(lo.size + half, lo.size + kRun, 0);
    lo.n = half;
    hi.n = kRun - half;
    hi.prev = leaf;
    hi.next = lo.next;
    if (lo.next >= 0) leaves_[static_cast<size_t>(lo.next)].prev = r;
    lo.next = r;
    hi.max = LargestOf(hi.size, hi.n);
    AddChild(true, leaf, r);
    Refresh(true, leaf);
    if (j > half) {
      leaf = r;
      j -= half;
    }
  }
  Leaf& l = leaves_[static_cast<size_t>(leaf)];
  std::memmove(l.key + j + 1, l.key + j, sizeof(uint32_t) * static_cast<size_t>(l.n - j));
  std::memmove(l.size + j + 1, l.size + j, sizeof(uint32_t) * static_cast<size_t>(l.n - j));
  l.key[j] = k;
  l.size[j] = size;
  ++l.n;
  ++count_;
  hint_ = leaf;
  hintAt_ = j;
  if (j == 0) FirstKeyChanged(true, leaf);
  SizeChanged(leaf, 0, size);
}

bool FreeRuns::Insert(MAddr a, uint32_t size) {
  if (!Holds(a)) return false;
  uint32_t k = (a - base_) / 16;
  int32_t leaf = -1, j = 0;
  const Leaf* h = hint_ >= 0 && hintAt_ >= 0 ? &leaves_[static_cast<size_t>(hint_)] : nullptr;
  if (h != nullptr && hintAt_ < h->n && h->key[hintAt_] < k && k < KeyAfter(hint_, hintAt_)) {
    // Right after the block last found, as a free beside it adds.
    leaf = hint_;
    j = hintAt_ + 1;
  } else if (count_ > 0) {
    leaf = LeafFor(k);
    j = Rank(leaves_[static_cast<size_t>(leaf)].key, k);
    if (j > 0 && leaves_[static_cast<size_t>(leaf)].key[j - 1] == k) return false;
  }
  try {
    InsertAt(leaf, j, k, size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool FreeRuns::Erase(MAddr a) {
  int32_t leaf, j;
  if (!Find(a, &leaf, &j)) return false;
  EraseAt(leaf, j);
  return true;
}

bool FreeRuns::Replace(MAddr a, MAddr to, uint32_t size) {
  int32_t leaf, j;
  if (!Find(a, &leaf, &j) || !Holds(to)) return false;
  uint32_t k = (to - base_) / 16;
  uint32_t before = KeyBefore(leaf, j);
  Leaf& l = leaves_[static_cast<size_t>(leaf)];
  if (k == l.key[j] || ((before == kNoKey || before < k) && k < KeyAfter(leaf, j))) {
    // The zone's changes keep a block's place in the order: no search, no shift.
    bool first = j == 0 && k != l.key[0];
    uint32_t old = l.size[j], m = l.max;
    uint32_t next = size >= m ? size : old == m ? LargestWith(l.size, 4, j, size) : m;
    l.key[j] = k;
    l.size[j] = size;
    if (first) FirstKeyChanged(true, leaf);
    if (next != m) {
      l.max = next;
      Carry(l.parent, l.pos, m, next);
    }
    return true;
  }
  int32_t at, i;
  if (Find(to, &at, &i)) return false;
  EraseAt(leaf, j);
  return Insert(to, size);
}

// Down from the root along the first child whose largest size is enough.
MAddr FreeRuns::FirstFit(uint32_t raw, MAddr* below, bool* found) {
  *below = 0;
  *found = true;
  if (count_ == 0 || max_ < raw) return 0;
  if (raw == 0) {
    hint_ = first_;
    hintAt_ = 0;
    return SlotAddr(leaves_[static_cast<size_t>(first_)].key[0]);
  }
  *found = false;
  int32_t c = root_;
  for (int32_t h = height_; h > 0; --h) {
    const Node& nd = nodes_[static_cast<size_t>(c)];
    int32_t i = LowestAtLeast(nd.max, raw, Groups(nd.n));
    if (i < 0) return 0;
    c = nd.child[i];
  }
  const Leaf& l = leaves_[static_cast<size_t>(c)];
  int32_t j = LowestAtLeast(l.size, raw);
  if (j < 0) return 0;
  MAddr f = SlotAddr(l.key[j]);
  if (MRd(f + kFSize) != l.size[j]) return 0;
  hint_ = c;
  hintAt_ = j;
  uint32_t prev = KeyBefore(c, j);
  *below = prev == kNoKey ? 0 : SlotAddr(prev);
  *found = true;
  return f;
}

void FreeRuns::Around(MAddr a, MAddr* atOrBelow, MAddr* above) {
  *atOrBelow = *above = 0;
  if (count_ == 0) return;
  if (a < base_) {
    *above = SlotAddr(leaves_[static_cast<size_t>(first_)].key[0]);
    return;
  }
  uint32_t k = (a - base_) / 16;
  int32_t leaf = LeafFor(k, /*tryHint=*/false);
  const Leaf& l = leaves_[static_cast<size_t>(leaf)];
  int32_t r = Rank(l.key, k);
  hintAt_ = r - 1;
  if (r > 0) *atOrBelow = SlotAddr(l.key[r - 1]);
  uint32_t next = KeyAfter(leaf, r - 1);
  if (next != kNoKey) *above = SlotAddr(next);
}

MAddr FreeRuns::Below(MAddr a) {
  if (count_ == 0 || a <= base_) return 0;
  uint32_t k = (a - base_ - 1) / 16;
  const Leaf& l = leaves_[static_cast<size_t>(LeafFor(k))];
  int32_t r = Rank(l.key, k);
  return r > 0 ? SlotAddr(l.key[r - 1]) : 0;
}

// Checks the subtree under c (a leaf when leafNode) and appends its leaves in order:
// its links, its order, the padding of its unused places and the keys and largest sizes
// its parent holds for it.
bool FreeRuns::CheckNode(bool leafNode, int32_t c, int32_t parent, int32_t pos, int32_t depth,
                         std::vector<int32_t>* order) const {
  if (leafNode) {
    const Leaf& l = leaves_[static_cast<size_t>(c)];
    if (depth != height_ || l.parent != parent || l.pos != pos || l.n < (parent < 0 ? 0 : 1) ||
        l.n > kRun || l.max != Largest64(l.size)) {
      return false;
    }
    for (int32_t i = 0; i < kRun; ++i) {
      if (i < l.n ? (i > 0 && l.key[i - 1] >= l.key[i]) || l.key[i] >= slots_ || l.size[i] == 0
                  : l.key[i] != kNoKey || l.size[i] != 0) {
        return false;
      }
      if (i < l.n && MRd(SlotAddr(l.key[i]) + kFSize) != l.size[i]) return false;
    }
    order->push_back(c);
    return true;
  }
  const Node& nd = nodes_[static_cast<size_t>(c)];
  if (nd.parent != parent || nd.pos != pos || nd.n < (parent < 0 ? 2 : 1) || nd.n > kRun ||
      nd.own != Largest64(nd.max)) {
    return false;
  }
  for (int32_t i = 0; i < kRun; ++i) {
    if (i >= nd.n) {
      if (nd.key[i] != kNoKey || nd.max[i] != 0 || nd.child[i] != -1) return false;
      continue;
    }
    int32_t x = nd.child[i];
    if (!CheckNode(nd.leafKids, x, c, i, depth + 1, order)) return false;
    uint32_t first = nd.leafKids ? leaves_[static_cast<size_t>(x)].key[0]
                                 : nodes_[static_cast<size_t>(x)].key[0];
    uint32_t largest =
        nd.leafKids ? leaves_[static_cast<size_t>(x)].max : nodes_[static_cast<size_t>(x)].own;
    if (nd.key[i] != first || nd.max[i] != largest) return false;
  }
  return true;
}

bool FreeRuns::Snapshot(std::vector<MAddr>* held) const {
  held->clear();
  if (root_ < 0) return count_ == 0;
  std::vector<int32_t> order;
  if (!CheckNode(height_ == 0, root_, -1, 0, 0, &order)) return false;
  // The order of the leaves, bounded by their number so that a broken link cannot loop.
  std::vector<int32_t> chain;
  uint32_t largest = 0;
  int32_t prev = -1;
  for (int32_t leaf = first_; leaf >= 0 && chain.size() <= leaves_.size();
       prev = leaf, leaf = leaves_[static_cast<size_t>(leaf)].next) {
    const Leaf& l = leaves_[static_cast<size_t>(leaf)];
    if (l.prev != prev) return false;
    chain.push_back(leaf);
    for (int32_t j = 0; j < l.n; ++j) held->push_back(SlotAddr(l.key[j]));
    largest = std::max(largest, Largest64(l.size));
  }
  return chain == order && std::is_sorted(held->begin(), held->end()) &&
         static_cast<int32_t>(held->size()) == count_ && (count_ == 0 || largest == max_);
}

// ---- The free list of a zone ---------------------------------------------------------------
//
// The index is built, put away or given another form (kIndexAbove, kWalkBelow,
// kTreeAbove, kRunsBelow) only at the start of an operation, where the zone's list is
// whole.

namespace {

// The side record of a zone that may keep an index, else nullptr (also for an address
// where MInitZone laid no zone: such a header is only walked, as before).
inline ZoneSide* Indexable(MAddr zone) {
  ZoneSide* s = MFindSide(zone);
  return s != nullptr && s->indexed ? s : nullptr;
}

// Builds the index from the zone's list in the form that suits its length, or empties
// it; the zone's list must be whole. Rare, so kept out of the lookups that test for it.
[[gnu::cold, gnu::noinline]] void Settle(MAddr zone, ZoneSide& s) {
  bool build = s.freeCount > kIndexAbove || gMemTest.indexAlways != 0 ||
               (s.indexBuilt && s.freeCount >= kWalkBelow);
  bool runs;
  if (gMemTest.indexForm != 0) {
    runs = gMemTest.indexForm == 1;
  } else if (s.indexBuilt && !s.free.InRuns()) {
    runs = s.freeCount < kRunsBelow;
  } else {
    runs = s.freeCount <= kTreeAbove;
  }
  bool ok = true;
  s.indexBuilt = false;
  try {
    // The index's memory is taken when it is first needed: most zones never need it.
    s.free.Reset(runs || !build, s.firstBlock, s.blockSlots);
    for (MAddr f = ZRd(zone, kZFirstFree); build && f != 0 && ok; f = MRd(f + kFNext)) {
      ok = s.free.Insert(f, MRd(f + kFSize));
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok || s.free.Count() != (build ? s.freeCount : 0)) {
    MDropIndex(s);
    return;
  }
  s.indexBuilt = build;
  // The form is kept while the list stays between its bounds (any length when a test
  // chose the form).
  bool chosen = gMemTest.indexForm != 0;
  s.formFrom = runs || chosen ? INT32_MIN : kRunsBelow;
  s.formTo = !runs || chosen ? INT32_MAX : kTreeAbove;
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
  side.formFrom = INT32_MIN;
  side.formTo = INT32_MAX;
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

void MTestIndexForm(int32_t form) { gMemTest.indexForm = form; }

int32_t MTestIndexFormOf(MAddr zone) {
  ZoneSide* s = MBuiltIndex(zone);
  return s == nullptr ? 0 : s->free.InRuns() ? 1 : 2;
}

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
