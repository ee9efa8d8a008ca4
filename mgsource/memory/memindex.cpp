// The free block index and the master block index beside each zone, and the lookups the
// zone-level operations make through them. A zone set up without an index (the walk the
// tests compare with) answers the same lookups by walking its own free list and chain.
#include "memory/memindex.h"

#include <algorithm>
#include <new>

#include "memory/memory_internal.h"
#include "memory/memtest.h"

// ---- FreeIndex ---------------------------------------------------------------------------

void FreeIndex::Clear() {
  nodes_.assign(1, Node{});
  spare_.clear();
  root_ = 0;
  count_ = 0;
}

int32_t FreeIndex::NewNode(MAddr a, uint32_t size) {
  // xorshift32: priorities only shape the tree, never an answer.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  Node n{a, size, size, seed_, 0, 0};
  if (!spare_.empty()) {
    int32_t t = spare_.back();
    spare_.pop_back();
    nodes_[static_cast<size_t>(t)] = n;
    return t;
  }
  nodes_.push_back(n);
  return static_cast<int32_t>(nodes_.size() - 1);
}

void FreeIndex::Pull(int32_t t) {
  Node& n = nodes_[static_cast<size_t>(t)];
  uint32_t m = n.size;
  m = std::max(m, nodes_[static_cast<size_t>(n.left)].max);
  m = std::max(m, nodes_[static_cast<size_t>(n.right)].max);
  n.max = m;
}

// Splits tree t into the keys below key (*l) and the others (*r).
void FreeIndex::Split(int32_t t, MAddr key, int32_t* l, int32_t* r) {
  if (t == 0) {
    *l = *r = 0;
    return;
  }
  Node& n = nodes_[static_cast<size_t>(t)];
  if (n.key < key) {
    Split(n.right, key, &n.right, r);
    *l = t;
  } else {
    Split(n.left, key, l, &n.left);
    *r = t;
  }
  Pull(t);
}

// Joins trees a and b, every key of a below every key of b.
int32_t FreeIndex::Merge(int32_t a, int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  if (nodes_[static_cast<size_t>(a)].prio > nodes_[static_cast<size_t>(b)].prio) {
    int32_t right = Merge(nodes_[static_cast<size_t>(a)].right, b);
    nodes_[static_cast<size_t>(a)].right = right;
    Pull(a);
    return a;
  }
  int32_t left = Merge(a, nodes_[static_cast<size_t>(b)].left);
  nodes_[static_cast<size_t>(b)].left = left;
  Pull(b);
  return b;
}

int32_t FreeIndex::InsertAt(int32_t t, int32_t n) {
  Node& x = nodes_[static_cast<size_t>(n)];
  if (t == 0) return n;
  Node& y = nodes_[static_cast<size_t>(t)];
  if (x.prio > y.prio) {
    Split(t, x.key, &x.left, &x.right);
    Pull(n);
    return n;
  }
  if (x.key < y.key) {
    y.left = InsertAt(y.left, n);
  } else {
    y.right = InsertAt(y.right, n);
  }
  Pull(t);
  return t;
}

// Pulls the largest sizes up along path[0..depth), from its end: once a node's largest
// size stays the same, the nodes above it stay the same too.
void FreeIndex::PullPath(const int32_t* path, int32_t depth) {
  for (int32_t i = depth - 1; i >= 0; --i) {
    uint32_t old = nodes_[static_cast<size_t>(path[i])].max;
    Pull(path[i]);
    if (nodes_[static_cast<size_t>(path[i])].max == old) return;
  }
}

void FreeIndex::Insert(MAddr a, uint32_t size) {
  // Both vectors grow before the tree changes, so that a refused growth changes nothing
  // and an Erase never needs to grow spare_.
  if (spare_.empty()) nodes_.reserve(nodes_.size() + 1);
  spare_.reserve(nodes_.size() + 1);
  int32_t n = NewNode(a, size);
  ++count_;
  Node& x = nodes_[static_cast<size_t>(n)];
  int32_t path[kMaxPath];
  int32_t depth = 0;
  int32_t* link = &root_;
  while (*link != 0 && nodes_[static_cast<size_t>(*link)].prio >= x.prio) {
    if (depth == kMaxPath) {
      root_ = InsertAt(root_, n);
      return;
    }
    path[depth++] = *link;
    Node& y = nodes_[static_cast<size_t>(*link)];
    link = a < y.key ? &y.left : &y.right;
  }
  Split(*link, a, &x.left, &x.right);
  Pull(n);
  *link = n;
  PullPath(path, depth);
}

int32_t FreeIndex::EraseAt(int32_t t, MAddr key) {
  if (t == 0) MG_ASSERT("free block index lost a block");
  Node& n = nodes_[static_cast<size_t>(t)];
  if (n.key == key) {
    int32_t joined = Merge(n.left, n.right);
    spare_.push_back(t);
    --count_;
    return joined;
  }
  if (key < n.key) {
    int32_t left = EraseAt(n.left, key);
    nodes_[static_cast<size_t>(t)].left = left;
  } else {
    int32_t right = EraseAt(n.right, key);
    nodes_[static_cast<size_t>(t)].right = right;
  }
  Pull(t);
  return t;
}

void FreeIndex::Erase(MAddr a) {
  int32_t path[kMaxPath];
  int32_t depth = 0;
  int32_t* link = &root_;
  for (;;) {
    if (*link == 0) MG_ASSERT("free block index lost a block");
    if (depth == kMaxPath) {
      root_ = EraseAt(root_, a);
      return;
    }
    Node& n = nodes_[static_cast<size_t>(*link)];
    if (n.key == a) break;
    path[depth++] = *link;
    link = a < n.key ? &n.left : &n.right;
  }
  int32_t t = *link;
  *link = Merge(nodes_[static_cast<size_t>(t)].left, nodes_[static_cast<size_t>(t)].right);
  spare_.push_back(t);
  --count_;
  PullPath(path, depth);
}

void FreeIndex::ReplaceAt(int32_t t, MAddr key, MAddr to, uint32_t size) {
  if (t == 0) MG_ASSERT("free block index lost a block");
  Node& n = nodes_[static_cast<size_t>(t)];
  if (n.key == key) {
    n.key = to;
    n.size = size;
  } else {
    ReplaceAt(key < n.key ? n.left : n.right, key, to, size);
  }
  Pull(t);
}

void FreeIndex::Replace(MAddr a, MAddr to, uint32_t size) {
  int32_t path[kMaxPath];
  int32_t depth = 0;
  for (int32_t t = root_;;) {
    if (t == 0) MG_ASSERT("free block index lost a block");
    if (depth == kMaxPath) {
      ReplaceAt(root_, a, to, size);
      return;
    }
    path[depth++] = t;
    Node& n = nodes_[static_cast<size_t>(t)];
    if (n.key == a) {
      n.key = to;
      n.size = size;
      break;
    }
    t = a < n.key ? n.left : n.right;
  }
  PullPath(path, depth);
}

MAddr FreeIndex::FirstFit(uint32_t raw, MAddr* below) const {
  *below = 0;
  if (nodes_[static_cast<size_t>(root_)].max < raw) return 0;
  MAddr lastRight = 0;  // the last node passed on the way right: the answer's neighbour
  int32_t t = root_;
  for (;;) {
    const Node& n = nodes_[static_cast<size_t>(t)];
    if (nodes_[static_cast<size_t>(n.left)].max >= raw) {
      t = n.left;
    } else if (n.size >= raw) {
      if (n.left == 0) {
        *below = lastRight;
      } else {
        int32_t l = n.left;
        while (nodes_[static_cast<size_t>(l)].right != 0) l = nodes_[static_cast<size_t>(l)].right;
        *below = nodes_[static_cast<size_t>(l)].key;
      }
      return n.key;
    } else {
      lastRight = n.key;
      t = n.right;
    }
  }
}

void FreeIndex::Around(MAddr a, MAddr* atOrBelow, MAddr* above) const {
  MAddr lo = 0, hi = 0;
  for (int32_t t = root_; t != 0;) {
    const Node& n = nodes_[static_cast<size_t>(t)];
    if (n.key <= a) {
      lo = n.key;
      t = n.right;
    } else {
      hi = n.key;
      t = n.left;
    }
  }
  *atOrBelow = lo;
  *above = hi;
}

MAddr FreeIndex::Below(MAddr a) const {
  MAddr lo = 0;
  for (int32_t t = root_; t != 0;) {
    const Node& n = nodes_[static_cast<size_t>(t)];
    if (n.key < a) {
      lo = n.key;
      t = n.right;
    } else {
      t = n.left;
    }
  }
  return lo;
}

// ---- The free list of a zone ---------------------------------------------------------------

namespace {

// The side record of a zone that keeps an index, else nullptr.
ZoneSide* Indexed(MAddr zone) {
  ZoneSide& s = MZoneSide(zone);
  return s.indexed ? &s : nullptr;
}

// Without a host node the zone goes on without its index: the walk answers the same.
void DropIndex(ZoneSide& s) {
  s.indexed = false;
  s.free.Clear();
}

}  // namespace

void MIndexZone(ZoneSide& side, MAddr first, uint32_t size) {
  side.free.Clear();
  side.masters = MasterIndex();
  side.indexed = gMemTest.linearWalk == 0;
  if (!side.indexed) return;
  try {
    side.free.Insert(first, size);
  } catch (const std::bad_alloc&) {
    DropIndex(side);
  }
}

MAddr MFreeFirstFit(MAddr zone, uint32_t raw, MAddr* prev) {
  if (ZoneSide* s = Indexed(zone)) {
    MAddr below;
    MAddr f = s->free.FirstFit(raw, &below);
    *prev = below != 0 ? below : zone;
    return f;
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

void MFreeAround(MAddr zone, MAddr b, MAddr* prev, MAddr* next) {
  if (ZoneSide* s = Indexed(zone)) {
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
  if (ZoneSide* s = Indexed(zone)) {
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
  if (ZoneSide* s = Indexed(zone)) return s->free.MaxSize();
  uint32_t best = 0;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; f = MRd(f + kFNext)) {
    best = std::max(best, MRd(f + kFSize));
  }
  return best;
}

void MFreeAdded(MAddr zone, MAddr a, uint32_t size) {
  ZoneSide* s = Indexed(zone);
  if (s == nullptr) return;
  try {
    s->free.Insert(a, size);
  } catch (const std::bad_alloc&) {
    DropIndex(*s);
  }
}

void MFreeRemoved(MAddr zone, MAddr a) {
  if (ZoneSide* s = Indexed(zone)) s->free.Erase(a);
}

void MFreeChanged(MAddr zone, MAddr a, MAddr to, uint32_t size) {
  if (ZoneSide* s = Indexed(zone)) s->free.Replace(a, to, size);
}

// ---- Master blocks -------------------------------------------------------------------------

void MMasterAdded(MAddr zone, MAddr mb) {
  ZoneSide* s = Indexed(zone);
  if (s == nullptr) return;
  try {
    auto& v = s->masters.blocks;
    v.insert(std::upper_bound(v.begin(), v.end(), mb), mb);
    s->masters.newest = mb;
  } catch (const std::bad_alloc&) {
    DropIndex(*s);
  }
}

MAddr MMasterBlockOf(MAddr zone, MAddr a) {
  // The index answers while the header still names its newest block and its count; a
  // header changed behind the manager's back is followed by the walk, as before.
  uint32_t left = ZRd(zone, kZMasterBlockCount);
  MAddr head = ZRd(zone, kZMasterBlocks);
  if (ZoneSide* s = Indexed(zone);
      s != nullptr && s->masters.newest == head && s->masters.blocks.size() == left) {
    const auto& v = s->masters.blocks;
    auto it = std::lower_bound(v.begin(), v.end(), a);  // the first block at or above a
    if (it == v.begin()) return 0;
    MAddr mb = *(it - 1);
    return a <= mb + 4 * kMastersPerBlock ? mb : 0;
  }
  // The chain is bounded by its count so that a corrupt link cannot loop for ever.
  for (MAddr mb = head; mb != 0 && left > 0; mb = MRd(mb), --left) {
    if (a > mb && a <= mb + 4 * kMastersPerBlock) return mb;
  }
  return 0;
}

// ---- Test support ----------------------------------------------------------------------------

void MTestUseLinearWalk(int32_t on) { gMemTest.linearWalk = on; }

int32_t MTestZoneIndexed(MAddr zone) { return MZoneSide(zone).indexed ? 1 : 0; }

int32_t MTestIndexAgrees(MAddr zone) {
  ZoneSide& s = MZoneSide(zone);
  if (!s.indexed) return 1;
  std::vector<std::pair<MAddr, uint32_t>> held;
  if (!s.free.Visit([&](MAddr a, uint32_t size) { held.push_back({a, size}); })) return 0;
  size_t i = 0;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; f = MRd(f + kFNext), ++i) {
    if (i >= held.size() || held[i] != std::pair{f, MRd(f + kFSize)}) return 0;
  }
  if (i != held.size() || static_cast<int32_t>(i) != s.free.Count()) return 0;

  std::vector<MAddr> chain;
  uint32_t left = ZRd(zone, kZMasterBlockCount);
  for (MAddr mb = ZRd(zone, kZMasterBlocks); mb != 0 && left > 0; mb = MRd(mb), --left) {
    chain.push_back(mb);
  }
  std::sort(chain.begin(), chain.end());
  return chain == s.masters.blocks && s.masters.newest == ZRd(zone, kZMasterBlocks) ? 1 : 0;
}
