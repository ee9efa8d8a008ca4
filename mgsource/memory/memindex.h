// Host-side indexes beside a zone: the free blocks by address, with the largest size in
// each stretch of the zone, and the zone's master blocks in address order. They only tell where to
// look; the zone's own list and chain stay the record, byte for byte, and the zone-level
// operations keep both in step. Only the memory manager's own files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "../mgtypes.h"

// A zero-filled array from the host's calloc, so that the pages of an index that the
// zone's blocks never reach are never touched: a large zone costs little to set up.
template <typename T>
class ZeroArray {
 public:
  ZeroArray() = default;
  // Throws std::bad_alloc when the host refuses.
  explicit ZeroArray(size_t n) : p_(static_cast<T*>(std::calloc(n, sizeof(T)))), n_(n) {
    if (p_ == nullptr && n != 0) throw std::bad_alloc();
  }
  ZeroArray(ZeroArray&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  ZeroArray& operator=(ZeroArray&& o) noexcept {
    if (this != &o) {
      std::free(p_);
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ZeroArray(const ZeroArray&) = delete;
  ZeroArray& operator=(const ZeroArray&) = delete;
  ~ZeroArray() { std::free(p_); }

  size_t size() const { return n_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
};

// The free blocks of one zone by address, each with its size: a tree of runs of up to 64
// blocks in address order, each run and each node above with the largest size below it.
// Its memory follows the number of free blocks, not the zone's size, so the few kilobytes
// a zone of a thousand free blocks needs stay in the processor's nearest caches while
// the blocks' own bytes pass through them. Finding the lowest block of at least a given
// size, the neighbours of an address or the largest size takes one pass down the one to
// four levels; the run last used is tried first, so a change at the block just found
// costs no search.
class FreeIndex {
 public:
  // Empties the index and fits it to the block starts base + 16 k for k < slots.
  void Reset(MAddr base, uint32_t slots);
  // Empties the index and gives back its memory.
  void Clear();
  int32_t Count() const { return count_; }
  // true when a is a start the index can hold.
  bool Holds(MAddr a) const {
    return a >= base_ && (a - base_) % 16 == 0 && (a - base_) / 16 < slots_;
  }
  // The largest size held (0 when empty).
  uint32_t MaxSize() const { return count_ == 0 ? 0 : max_; }

  // Adds the free block at a of the given size; false (nothing changed) when a is no
  // start the index can hold or is held already, or when the host has no memory for it
  // (the index is then to be dropped).
  bool Insert(MAddr a, uint32_t size);
  // Removes the free block at a; false when a is not held.
  bool Erase(MAddr a);
  // The block held at a now lies at to with the given size; false when a is not held or
  // to cannot be (or, as for Insert, no memory).
  bool Replace(MAddr a, MAddr to, uint32_t size);

  // The lowest block of at least raw bytes, or 0; *below receives the block held just
  // below it (0 when none). *found is false when the size in the zone of the block found
  // is not the one held (a zone written behind the manager's back).
  MAddr FirstFit(uint32_t raw, MAddr* below, bool* found);
  // The highest block at or below a (*atOrBelow) and the lowest above it (*above), 0
  // for none, with their sizes (0 for none).
  void Around(MAddr a, MAddr* atOrBelow, MAddr* above, uint32_t* belowSize, uint32_t* aboveSize);
  // The highest block below a, or 0.
  MAddr Below(MAddr a);

  // The blocks held, in address order; false when the index disagrees with itself
  // (order, links, largest sizes) or a size held is not the one in the zone.
  bool Snapshot(std::vector<MAddr>* held) const;

 private:
  static constexpr int32_t kRun = 64;
  // Unused places read as a key above every slot and a size of 0, so that the searches
  // can read a whole node without looking at its count.
  static constexpr uint32_t kNoKey = 0x7FFFFFFF;
  struct alignas(64) Leaf {
    uint32_t key[kRun];                  // block starts as slot numbers, ascending
    uint32_t size[kRun];                 // their sizes in bytes
    int32_t n, parent, pos, prev, next;  // pos: the place among the parent's children
    uint32_t max;                        // the largest size here
  };
  struct alignas(64) Node {
    uint32_t key[kRun];  // the first slot under each child
    uint32_t max[kRun];  // the largest size under each child
    int32_t child[kRun];
    int32_t n, parent, pos;
    uint32_t own;   // the largest of max
    bool leafKids;  // the children are leaves
  };

  MAddr SlotAddr(uint32_t slot) const { return base_ + slot * 16; }
  int32_t LeafFor(uint32_t k);
  bool Find(MAddr a, int32_t* leaf, int32_t* j);
  uint32_t KeyBefore(int32_t leaf, int32_t j) const;
  uint32_t KeyAfter(int32_t leaf, int32_t j) const;
  int32_t NewLeaf();
  int32_t NewNode();
  void SetParent(bool leafChild, int32_t c, int32_t parent, int32_t pos);
  void Carry(int32_t p, int32_t pos, uint32_t was, uint32_t now);
  void Refresh(bool leafChild, int32_t c);
  void SizeChanged(int32_t leaf, uint32_t was, uint32_t now);
  void FirstKeyChanged(bool leafChild, int32_t c);
  void AddChild(bool leafChild, int32_t after, int32_t c);
  void DropChild(int32_t node, int32_t pos);
  void DropLeaf(int32_t leaf);
  void EraseAt(int32_t leaf, int32_t j);
  void InsertAt(int32_t leaf, int32_t j, uint32_t key, uint32_t size);
  bool CheckNode(bool leafNode, int32_t c, int32_t parent, int32_t pos, int32_t depth,
                 std::vector<int32_t>* order) const;

  MAddr base_ = 0;
  uint32_t slots_ = 0;
  int32_t count_ = 0;
  uint32_t max_ = 0;
  int32_t root_ = -1;    // a leaf while height_ is 0, else a node
  int32_t height_ = 0;   // node levels above the leaves
  int32_t first_ = -1;   // the lowest leaf
  int32_t hint_ = -1;    // the leaf last used
  int32_t hintAt_ = -1;  // the place in it last used (-1: none)
  std::vector<Leaf> leaves_;
  std::vector<Node> nodes_;
  std::vector<int32_t> spareLeaves_, spareNodes_;
};

// The master blocks of one zone in address order, and the newest of them: while the
// zone's header names that one and their count, the index is the chain.
struct MasterIndex {
  std::vector<MAddr> blocks;
  MAddr newest = 0;
  // Each block by the 256-byte stretch of the zone above origin that it starts in: blocks
  // lie at least 272 bytes apart, so a stretch holds at most one, and the block holding
  // an address starts in the address's stretch or the one before.
  MAddr origin = 0;
  ZeroArray<MAddr> byStretch;
};
