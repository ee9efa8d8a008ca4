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
class FreeIndex {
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
