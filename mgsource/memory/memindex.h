// Host-side indexes beside a zone: the free blocks by address, each subtree knowing its
// largest size, and the zone's master blocks in address order. They only tell where to
// look; the zone's own list and chain stay the record, byte for byte, and the zone-level
// operations keep both in step. Only the memory manager's own files include this.
#pragma once

#include <cstdint>
#include <vector>

#include "mgtypes.h"

// The free blocks of one zone, ordered by address: a treap whose nodes also keep the
// largest size in their subtree, so that the lowest block of at least a given size, the
// neighbours of an address and the largest size are found in logarithmic time.
class FreeIndex {
 public:
  // Empties the index.
  void Clear();
  int32_t Count() const { return count_; }
  // The largest size held (0 when empty).
  uint32_t MaxSize() const { return nodes_[root_].max; }

  // Adds the free block at a (not yet held) of the given size. Throws std::bad_alloc
  // when the host has no memory for a node; the index is then unchanged.
  void Insert(MAddr a, uint32_t size);
  // Removes the free block at a (held).
  void Erase(MAddr a);
  // The block held at a now lies at to with the given size; to must keep a's place in
  // address order (no held block between them).
  void Replace(MAddr a, MAddr to, uint32_t size);

  // The lowest block of at least raw bytes, or 0; *below receives the block held just
  // below it (0 when none).
  MAddr FirstFit(uint32_t raw, MAddr* below) const;
  // The highest block at or below a (*atOrBelow) and the lowest above it (*above), 0
  // for none.
  void Around(MAddr a, MAddr* atOrBelow, MAddr* above) const;
  // The highest block below a, or 0.
  MAddr Below(MAddr a) const;

  // Calls fn(address, size) for every block in address order; answers false when a
  // node's recorded largest size or the address order is wrong.
  template <typename Fn>
  bool Visit(Fn fn) const {
    MAddr last = 0;
    bool first = true;
    return VisitAt(root_, fn, last, first);
  }

 private:
  struct Node {
    MAddr key;
    uint32_t size;
    uint32_t max;  // the largest size in this node's subtree
    uint32_t prio;
    int32_t left, right;
  };

  // Paths deeper than this (a tree far out of balance) take the recursive forms.
  static constexpr int32_t kMaxPath = 96;

  int32_t NewNode(MAddr a, uint32_t size);
  void Pull(int32_t t);
  void PullPath(const int32_t* path, int32_t depth);
  void Split(int32_t t, MAddr key, int32_t* l, int32_t* r);
  int32_t Merge(int32_t a, int32_t b);
  int32_t InsertAt(int32_t t, int32_t n);
  int32_t EraseAt(int32_t t, MAddr key);
  void ReplaceAt(int32_t t, MAddr key, MAddr to, uint32_t size);

  template <typename Fn>
  bool VisitAt(int32_t t, Fn& fn, MAddr& last, bool& first) const {
    if (t == 0) return true;
    const Node& n = nodes_[t];
    if (!VisitAt(n.left, fn, last, first)) return false;
    uint32_t want = n.size;
    if (nodes_[n.left].max > want) want = nodes_[n.left].max;
    if (nodes_[n.right].max > want) want = nodes_[n.right].max;
    if (n.max != want || (!first && n.key <= last)) return false;
    fn(n.key, n.size);
    last = n.key;
    first = false;
    return VisitAt(n.right, fn, last, first);
  }

  // nodes_[0] stands for the empty tree (largest size 0).
  std::vector<Node> nodes_ = std::vector<Node>(1, Node{});
  std::vector<int32_t> spare_;
  int32_t root_ = 0;
  int32_t count_ = 0;
  uint32_t seed_ = 0x9E3779B9u;
};

// The master blocks of one zone in address order, with the newest and the count as the
// zone's header had them when the index last followed it.
struct MasterIndex {
  std::vector<MAddr> blocks;
  MAddr newest = 0;
};
