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

// The free blocks of one zone by address. Blocks start at base + 16 k, so each possible
// start is one bit; 64 bits make a word, and above the words sit levels of 64-bit words
// that say which words below hold a block. Beside the bits, each word of starts has the
// largest size it holds, and above those sit levels that keep the largest of each 16
// below: 16 sizes are one cache line and a few vector compares, so a pass down or up
// these levels reads one line a level. Finding the lowest block of at least a given
// size, the neighbours of an address or the largest size takes one such pass.
//
// Sizes come from the zone: a held block's size is the first word at its address. So a
// change must be made while the size word of every block the index holds after it is
// right in the zone (a block that leaves its place may already be overwritten there).
class FreeTree {
 public:
  // Empties the index and fits it to the block starts base + 16 k for k < slots. Throws
  // std::bad_alloc when the host has no memory for it.
  void Reset(MAddr base, uint32_t slots);
  // Empties the index and gives back its memory.
  void Clear();
  int32_t Count() const { return count_; }
  // true when a is a start the index can hold.
  bool Holds(MAddr a) const {
    return a >= base_ && (a - base_) % 16 == 0 && (a - base_) / 16 < slots_;
  }
  // The largest size held (0 when empty).
  uint32_t MaxSize() const { return sizes_.empty() ? 0 : sizes_.back()[0]; }

  // Adds the free block at a of the given size; false (nothing changed) when a is no
  // start the index can hold or is held already.
  bool Insert(MAddr a, uint32_t size);
  // Removes the free block at a; false when a is not held.
  bool Erase(MAddr a);
  // The block held at a now lies at to with the given size; false when a is not held or
  // to cannot be.
  bool Replace(MAddr a, MAddr to, uint32_t size);

  // The lowest block of at least raw bytes, or 0; *below receives the block held just
  // below it (0 when none). *found is false when the sizes in the zone no longer agree
  // with the index (a zone written behind the manager's back).
  MAddr FirstFit(uint32_t raw, MAddr* below, bool* found) const;
  // The highest block at or below a (*atOrBelow) and the lowest above it (*above), 0
  // for none.
  void Around(MAddr a, MAddr* atOrBelow, MAddr* above) const;
  // The highest block below a, or 0.
  MAddr Below(MAddr a) const;

  // The blocks held, in address order; false when a word's largest size is not the
  // largest of its blocks, or an entry above is not the largest of what lies below it.
  bool Snapshot(std::vector<MAddr>* held) const;

 private:
  static constexpr size_t kFan = 16;  // sizes under one entry of a level above the words

  MAddr SlotAddr(int64_t slot) const { return base_ + static_cast<MAddr>(slot) * 16; }
  // The largest size among the blocks of word w, from their size words in the zone.
  uint32_t WordMax(size_t w) const;
  // Word w's largest size is now now: carries the change up the levels of sizes.
  void SetWordMax(size_t w, uint32_t now);
  // Sets or clears the bit of slot in the finest word, and the marks above it.
  void SetBit(uint32_t slot);
  void ClearBit(uint32_t slot);
  bool IsHeld(MAddr a) const;
  int64_t AtOrBelowSlot(int64_t slot) const;
  int64_t AboveSlot(int64_t slot) const;

  MAddr base_ = 0;
  uint32_t slots_ = 0;
  int32_t count_ = 0;
  // bits_[0]: a block starts at the slot; above: the word below holds one. The last
  // level has one word.
  std::vector<ZeroArray<uint64_t>> bits_;
  // sizes_[0]: per word of bits_[0], the largest size of its blocks; above: the largest
  // of each kFan entries below. Each level is padded with zeros to whole kFan entries;
  // the last has one entry.
  std::vector<ZeroArray<uint32_t>> sizes_;
};

// The free blocks of one zone by address, each with its size: a tree of runs of up to 64
// blocks in address order, each run and each node above with the largest size below it.
// Its memory follows the number of free blocks, not the zone's size, so the few kilobytes
// a zone of a thousand free blocks needs stay in the processor's nearest caches while
// the blocks' own bytes pass through them. Finding the lowest block of at least a given
// size, the neighbours of an address or the largest size takes one pass down the one to
// four levels; the run last used is tried first, so a change at the block just found
// costs no search.
class FreeRuns {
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
  // for none.
  void Around(MAddr a, MAddr* atOrBelow, MAddr* above);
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
  int32_t LeafFor(uint32_t k, bool tryHint = true);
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

// The free blocks of one zone by address, in the form that suits the length of its list:
// a few hundred blocks (most lists) take a few kilobytes as runs, which stay in the
// nearest caches while the blocks' own bytes pass through them; the tree's levels,
// whose place for a block follows from its address, serve the long lists.
class FreeIndex {
 public:
  // Empties the index and gives it the form asked for, for the block starts base + 16 k
  // for k < slots. Throws std::bad_alloc when the host has no memory for the tree.
  void Reset(bool runs, MAddr base, uint32_t slots) {
    runs_ = runs;
    if (runs) {
      tree_.Clear();
      small_.Reset(base, slots);
    } else {
      small_.Clear();
      tree_.Reset(base, slots);
    }
  }
  // Empties the index and gives back its memory.
  void Clear() {
    small_.Clear();
    tree_.Clear();
  }
  bool InRuns() const { return runs_; }
  int32_t Count() const { return runs_ ? small_.Count() : tree_.Count(); }
  bool Holds(MAddr a) const { return runs_ ? small_.Holds(a) : tree_.Holds(a); }
  uint32_t MaxSize() const { return runs_ ? small_.MaxSize() : tree_.MaxSize(); }
  bool Insert(MAddr a, uint32_t size) {
    return runs_ ? small_.Insert(a, size) : tree_.Insert(a, size);
  }
  bool Erase(MAddr a) { return runs_ ? small_.Erase(a) : tree_.Erase(a); }
  bool Replace(MAddr a, MAddr to, uint32_t size) {
    return runs_ ? small_.Replace(a, to, size) : tree_.Replace(a, to, size);
  }
  MAddr FirstFit(uint32_t raw, MAddr* below, bool* found) {
    return runs_ ? small_.FirstFit(raw, below, found) : tree_.FirstFit(raw, below, found);
  }
  void Around(MAddr a, MAddr* atOrBelow, MAddr* above) {
    if (runs_) {
      small_.Around(a, atOrBelow, above);
    } else {
      tree_.Around(a, atOrBelow, above);
    }
  }
  MAddr Below(MAddr a) { return runs_ ? small_.Below(a) : tree_.Below(a); }
  bool Snapshot(std::vector<MAddr>* held) const {
    return runs_ ? small_.Snapshot(held) : tree_.Snapshot(held);
  }

 private:
  bool runs_ = true;
  FreeRuns small_;
  FreeTree tree_;
};

// The master blocks of one zone in address order, and the newest of them: while the
// zone's header names that one and their count, the index is the chain.
struct MasterIndex {
  std::vector<MAddr> blocks;
  MAddr newest = 0;
  // Each block by the 256-byte stretch of the zone above origin that it starts in: blocks
  // lie at least 272 bytes apart, so a stretch holds at most one, and the block holding
  // an address starts in the address's stretch or the one before.
  static constexpr uint32_t kStretch = 256;
  MAddr origin = 0;
  ZeroArray<MAddr> byStretch;
};
