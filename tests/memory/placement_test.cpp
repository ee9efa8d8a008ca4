// Randomized test of placement: a small model of the zones, written from the rules of
// zones, blocks, master pointers and compaction alone, runs every operation beside the
// memory manager on its own copy of the application zone (DSMemZone lies inside it), and
// the two must hold the same bytes after every step: every header, free block, master
// pointer and data byte where the rules put it.
#include <random>
#include <string>
#include <vector>

#include "memfixture.h"
#include "support/report.h"

namespace {

// The zones' rules over a byte image of the application zone. Addresses are the
// manager's: the image starts at the application zone.
class ZoneModel {
 public:
  // Takes a copy of the zone as it stands, so the model need not know how the zone was set up,
  // only how each later operation changes it.
  ZoneModel(MAddr base, const uint8_t* bytes, uint32_t size)
      : base_(base), mem_(bytes, bytes + size) {}

  const std::vector<uint8_t>& Bytes() const { return mem_; }
  // Every access is checked against the image: a wrong link ends the test, not the run.
  uint32_t Rd(MAddr a) const {
    uint32_t v;
    std::memcpy(&v, Word(a), 4);
    return v;
  }
  void Wr(MAddr a, uint32_t v) { std::memcpy(const_cast<uint8_t*>(Word(a)), &v, 4); }
  uint8_t* At(MAddr a) { return &mem_.at(a - base_); }

  // Twelve header bytes plus n, rounded up to a multiple of 16: n = 4 gives 31 & ~15 = 16, n = 5
  // gives 32.
  static uint32_t Raw(int32_t n) { return static_cast<uint32_t>(n + 27) & ~15u; }
  uint32_t BlockRawAt(MAddr b) const { return Rd(b) & ~15u; }

  // An allocated block holds its size word at +0, flags at +4, the address of its master pointer
  // at +8 and data from +12. A pointer block has flags 2 and no master pointer.
  MAddr NewPtr(MAddr z, int32_t n) {
    MAddr b = FindRoom(z, n);
    if (b == 0) {
      MemoryFull(z);
      return 0;
    }
    Wr(b + 4, 2);
    Wr(b + 8, 0);
    return b + 12;
  }

  // A failed handle gives its master pointer back to the chain, as the manager chooses.
  MAddr NewHandle(MAddr z, int32_t n) {
    // The master pointer comes first because getting one may allocate a master block, which then
    // takes the lowest fitting place ahead of the handle's own block.
    MAddr m = NewMasterPointer(z);
    if (m == 0) {
      MemoryFull(z);
      return 0;
    }
    MAddr b = FindRoom(z, n);
    if (b == 0) {
      Wr(m, Rd(z + 16) | 1);
      Wr(z + 16, m);
      MemoryFull(z);
      return 0;
    }
    Wr(b + 4, 0);
    Wr(b + 8, m);
    Wr(m, b + 12);
    return m;
  }

  // Walks the address-ordered free list to the neighbours of the block, then merges with both, one
  // or neither. The zone header serves as the list head, since its first link sits at +4 just as
  // in a free block.
  void FreePtr(MAddr z, MAddr p) {
    MAddr b = p - 12;
    uint32_t raw = BlockRawAt(b);
    Wr(z + 36, Rd(z + 36) - 1);
    MAddr prev = z, next = Rd(z + 4);
    while (next != 0 && next <= b) {
      prev = next;
      next = Rd(next + 4);
    }
    // The header can be prev without being a free block, so it is ruled out before its first word
    // could be taken for a size.
    bool prevAdj = prev != z && prev + Rd(prev) == b;
    bool nextAdj = next != 0 && b + raw == next;
    if (prevAdj && nextAdj) {
      Wr(prev, Rd(prev) + raw + Rd(next));
      Wr(prev + 4, Rd(next + 4));
    } else if (nextAdj) {
      uint32_t size = raw + Rd(next);
      Wr(b + 4, Rd(next + 4));
      Wr(b, size);
      Wr(prev + 4, b);
    } else if (prevAdj) {
      Wr(prev, Rd(prev) + raw);
    } else {
      Wr(b, raw);
      Wr(b + 4, next);
      Wr(prev + 4, b);
    }
  }

  void FreeHandle(MAddr z, MAddr h) {
    FreePtr(z, Rd(h));
    Wr(h, Rd(z + 16) | 1);
    Wr(z + 16, h);
  }

  // 0, or 2 with everything as it was (but zoneError).
  int32_t SetHandleSize(MAddr z, MAddr h, int32_t n) {
    MAddr b = Rd(h) - 12;
    uint32_t old = BlockRawAt(b), want = Raw(n);
    // The low four bits keep the slack, so the exact size can be recovered: n = 17 gives want 32
    // and slack 3, hence the word 35.
    uint32_t word = want | (want - static_cast<uint32_t>(n) - 12);
    if (want == old) {
      Wr(b, word);
      return 0;
    }
    MAddr prev = z, next = Rd(z + 4);
    while (next != 0 && next <= b) {
      prev = next;
      next = Rd(next + 4);
    }
    // follow is the size of a free block directly above, or 0, and after is the list link once
    // that block is absorbed. Both are read before any write changes the list.
    int64_t follow = 0;
    MAddr after = next;
    if (next != 0 && b + old == next) {
      follow = Rd(next);
      after = Rd(next + 4);
    }
    // Signed and 64 bits wide because it goes negative when the block and the hole above it are
    // too small. With old 32, follow 112 and want 64, room is 80 and becomes a free block at b +
    // 64.
    int64_t room = int64_t{old} + follow - want;
    if (room >= 0) {
      Wr(b, word);
      if (room >= 16) {
        Wr(b + want, static_cast<uint32_t>(room));
        Wr(b + want + 4, after);
        Wr(prev + 4, b + want);
      } else if (follow != 0) {
        Wr(prev + 4, after);
      }
      return 0;
    }
    if (prev != z && prev + Rd(prev) == b) {
      // Tries again with the hole below included. For a hole of 112, old 64, no hole above and
      // want 96, total is 80: the hole keeps 80 bytes and the block starts right after them,
      // ending where it ended before.
      int64_t total = int64_t{Rd(prev)} + old + follow - want;
      if (total >= 0) {
        MAddr dst;
        if (total >= 16) {
          dst = prev + static_cast<uint32_t>(total);
          Wr(prev, static_cast<uint32_t>(total));
          Wr(prev + 4, after);
        } else {
          dst = prev;
          // The lower hole is used up and must leave the list. Links run upwards only, so its
          // predecessor is found by a second walk from the header.
          MAddr q = z;
          while (Rd(q + 4) != prev) q = Rd(q + 4);
          Wr(q + 4, after);
        }
        // Source and target may overlap, hence memmove. The first word is left out because the
        // size changes, while flags and back link travel with the data.
        std::memmove(At(dst + 4), At(b + 4), old - 4);
        Wr(dst, word);
        Wr(h, dst + 12);
        return 0;
      }
    }
    MAddr p = NewPtr(z, n);
    if (p == 0) return 2;
    // Only a growing block gets here, so the old contents fit. The copy also replaces the pointer
    // flags and zero back link that NewPtr wrote with those of the handle.
    std::memmove(At(p - 12 + 4), At(b + 4), old - 4);
    Wr(h, p);
    // This matters to the comparison even though the block is freed next: when it merges into a
    // free block below, FreePtr leaves this word untouched and it stays in the image.
    Wr(b + 4, Rd(b + 4) | 2);
    FreePtr(z, b + 12);
    return 0;
  }

  // Region by region, each bounded by a free block and its successor as they are when the
  // region is reached; the next region begins at the free block holding the old successor.
  void Compact(MAddr z) {
    MAddr f = Rd(z + 4);
    while (f != 0) {
      MAddr g = Rd(f + 4);
      if (g == 0) return;
      for (MAddr x = f + Rd(f); x < g;) {
        // Taken before the call, since moving x can overwrite its size word.
        MAddr next = x + BlockRawAt(x);
        CompactOne(z, x);
        x = next;
      }
      // By now g may have been merged into a free block that starts lower, so the list is searched
      // for the block whose range contains g.
      MAddr holder = 0;
      for (MAddr y = Rd(z + 4); y != 0 && y <= g; y = Rd(y + 4)) {
        if (g < y + Rd(y)) holder = y;
      }
      f = holder;
    }
  }

  void SetFlags(MAddr h, uint32_t flags) { Wr(Rd(h) - 12 + 4, flags); }

 private:
  // First fit in address order. A remainder of 16 or more takes the hole's place in the list,
  // which keeps the list sorted: a request for 20 bytes (raw 32) from a hole of 112 leaves 80 at f
  // + 32.
  MAddr FindRoom(MAddr z, int32_t n) {
    uint32_t raw = Raw(n);
    MAddr prev = z;
    for (MAddr f = Rd(z + 4); f != 0; prev = f, f = Rd(f + 4)) {
      uint32_t size = Rd(f);
      if (size < raw) continue;
      MAddr link = Rd(f + 4);
      if (size - raw >= 16) {
        Wr(f + raw, size - raw);
        Wr(f + raw + 4, link);
        Wr(prev + 4, f + raw);
      } else {
        Wr(prev + 4, link);
      }
      Wr(f, raw | (raw - static_cast<uint32_t>(n) - 12));
      Wr(z + 36, Rd(z + 36) + 1);
      return f;
    }
    return 0;
  }

  // When the chain is empty, a block of 260 bytes is added: a link to the previous master block,
  // then 64 master pointers. Each free one holds the address of the next with bit 0 set, and the
  // last holds 1.
  MAddr NewMasterPointer(MAddr z) {
    if (Rd(z + 16) == 0) {
      MAddr p = NewPtr(z, 260);
      if (p == 0) return 0;
      MAddr first = p + 4;
      for (uint32_t i = 0; i < 63; ++i) Wr(first + 4 * i, (first + 4 * (i + 1)) | 1);
      Wr(first + 4 * 63, Rd(z + 16) | 1);
      Wr(p, Rd(z + 12));
      Wr(z + 12, p);
      Wr(z + 16, first);
      Wr(z + 40, Rd(z + 40) + 1);
    }
    MAddr m = Rd(z + 16);
    Wr(z + 16, Rd(m) & ~1u);
    Wr(m, 0);
    return m;
  }

  // Writes two bytes only, so the other half of that word keeps its value.
  void MemoryFull(MAddr z) {
    uint16_t e = 2;
    std::memcpy(At(z + 24), &e, 2);
  }

  // Moves one block down if it can. Walking up the free list, it slides the block if the free
  // block touches it from below, otherwise copies it into the first lower hole that is big enough.
  // Blocks with any flag set, such as pointers, stay put.
  void CompactOne(MAddr z, MAddr x) {
    if (Rd(x + 4) != 0) return;
    uint32_t r = BlockRawAt(x);
    MAddr q = z;
    for (MAddr y = Rd(z + 4); y != 0; q = y, y = Rd(y + 4)) {
      uint32_t s = Rd(y);
      if (y + s == x) {
        MAddr succ = Rd(y + 4);
        bool absorbs = x + r == succ;
        uint32_t size = absorbs ? s + Rd(succ) : s;
        MAddr link = absorbs ? Rd(succ + 4) : succ;
        Wr(q + 4, y + r);
        // The back link is read through x, so this has to come before the memmove, which may
        // overwrite x's header.
        Wr(Rd(x + 8), y + 12);
        std::memmove(At(y), At(x), r);
        // Written after the move because y + r lies inside the old block when r > s, and writing
        // earlier would damage data not yet copied.
        Wr(y + r, size);
        Wr(y + r + 4, link);
        return;
      }
      if (y > x) return;
      if (r <= s) {
        // Raw(r - 12) is r again, so the search ends at this same hole. The copy then brings the
        // whole header along, and NewPtr and FreePtr together leave the block count unchanged.
        MAddr p = NewPtr(z, static_cast<int32_t>(r - 12));
        EXPECT_TRUE(p != 0 && p - 12 < x) << "bad location in compaction";
        std::memmove(At(p - 12), At(x), r);
        Wr(Rd(p - 12 + 8), p);
        FreePtr(z, x + 12);
        return;
      }
    }
  }

  // The last byte is checked as well as the first, so a word running over the end of the image
  // throws instead of being read.
  const uint8_t* Word(MAddr a) const {
    (void)mem_.at(a - base_ + 3);
    return &mem_.at(a - base_);
  }

  MAddr base_;
  std::vector<uint8_t> mem_;
};

class PlacementTest : public memfix::MemTest, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
    gMsg.msgEnabled = 0;  // "Memory full!" is expected here
    rng_.seed(GetParam());
  }
  void TearDown() override {
    // gMsg outlives the fixture, so messages are switched back on for the tests that follow.
    gMsg.msgEnabled = 1;
    MemTest::TearDown();
  }

  // The seed fixes the sequence for one standard library only, since the algorithm of
  // uniform_int_distribution is left to the implementation. A failing seed may not fail under
  // another.
  int32_t Rand(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }
  // Sizes from 0 bytes to 24 KB, small ones most often.
  int32_t RandSize() {
    int32_t k = Rand(0, 99);
    if (k < 55) return Rand(0, 40);
    if (k < 90) return Rand(41, 1000);
    return Rand(1001, 24000);
  }

  struct Live {
    MAddr addr;  // a handle's master pointer or a pointer's data address
    bool handle, inApp, locked;
  };

  // One draw goes to both sides, so that a block later moved wrongly shows up as differing data.
  void Fill(MAddr data, int32_t n, ZoneModel& model) {
    for (int32_t i = 0; i < n; ++i) {
      uint8_t v = static_cast<uint8_t>(rng_());
      MBytes(data + static_cast<uint32_t>(i), 1)[0] = v;
      model.At(data + static_cast<uint32_t>(i))[0] = v;
    }
  }

  // One random operation on both; a text naming it.
  std::string Step(ZoneModel& model, std::vector<Live>& live) {
    bool inApp = Rand(0, 3) != 0;
    MAddr z = inApp ? MAppZone() : MDSZone();
    int32_t k = Rand(0, 99);
    // With more than 150 live blocks, draws that would allocate are shifted to 45 to 89, so they
    // free, resize or lock instead: 10 becomes 55, a free, and 30 becomes 75, a resize.
    if (live.size() > 150 && k < 45) k += 45;
    if (k < 28) {
      int32_t n = RandSize();
      Handle h = inApp ? AZNewHandle(n) : DSNewHandle(n);
      MAddr m = model.NewHandle(z, n);
      EXPECT_EQ(h.addr, m) << "new handle of " << n;
      if (h) {
        live.push_back({h.addr, true, inApp, false});
        Fill(MRd(h.addr), n, model);
      }
      return "new handle " + std::to_string(n);
    }
    if (k < 40) {
      int32_t n = RandSize() / 2;
      Ptr p = inApp ? AZNewPtr(n) : DSNewPtr(n);
      MAddr q = model.NewPtr(z, n);
      EXPECT_EQ(MAddrOf(p), q) << "new pointer of " << n;
      if (p) {
        live.push_back({q, false, inApp, false});
        Fill(q, n, model);
      }
      return "new pointer " + std::to_string(n);
    }
    if (live.empty()) return "nothing";
    size_t i = static_cast<size_t>(Rand(0, static_cast<int32_t>(live.size()) - 1));
    Live l = live[i];
    // The zone drawn above is for new blocks; an existing one must be handled in the zone it came
    // from.
    z = l.inApp ? MAppZone() : MDSZone();
    if (k < 65) {
      if (l.handle) {
        EXPECT_EQ(l.inApp ? AZFreeHandle(Handle(l.addr)) : DSFreeHandle(Handle(l.addr)), 0);
        model.FreeHandle(z, l.addr);
      } else {
        Ptr p = MHostPtr(l.addr);
        EXPECT_EQ(l.inApp ? AZFreePtr(p) : DSFreePtr(p), 0);
        model.FreePtr(z, l.addr);
      }
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      return "free";
    }
    if (!l.handle) return "nothing";
    if (k < 88) {
      Handle h(l.addr);
      int32_t old = l.inApp ? AZGetHandleSize(h) : DSGetHandleSize(h);
      // One third each: halve, grow by 1 to 64 bytes, which often fits beside the block, or take a
      // fresh random size.
      int32_t n = Rand(0, 2) == 0 ? old / 2 : (Rand(0, 1) ? old + Rand(1, 64) : RandSize());
      int32_t r = l.inApp ? AZSetHandleSize(h, n) : DSSetHandleSize(h, n);
      EXPECT_EQ(r, model.SetHandleSize(z, l.addr, n)) << "resize " << old << " to " << n;
      // Only the added tail is filled. The first old bytes are left alone so that the comparison
      // proves they survived the resize.
      if (r == 0 && n > old) Fill(MRd(h.addr) + static_cast<uint32_t>(old), n - old, model);
      return "resize " + std::to_string(old) + " to " + std::to_string(n);
    }
    if (k < 96) {
      if (!l.inApp) return "nothing";
      live[i].locked = !l.locked;
      Handle h(l.addr);
      EXPECT_EQ(live[i].locked ? AZLockHandle(h) : AZUnlockHandle(h), 0);
      model.SetFlags(l.addr, live[i].locked ? kBlockLocked : 0);
      return live[i].locked ? "lock" : "unlock";
    }
    MCompactZone(MAppZone());
    model.Compact(MAppZone());
    return "compact";
  }

  std::mt19937 rng_;
};

TEST_P(PlacementTest, EveryStepLeavesTheZoneAsTheRulesDo) {
  MAddr app = MAppZone();
  uint32_t size = ZRd(app, kZZoneSize);
  ZoneModel model(app, MBytes(app, size), size);
  std::vector<Live> live;
  const int32_t kSteps = 1500;
  for (int32_t step = 1; step <= kSteps; ++step) {
    std::string what = Step(model, live);
    const uint8_t* zone = MBytes(app, size);
    // A failed expectation inside Step ends the run even if the bytes agree. In that case the scan
    // below reaches size, and the address printed is the end of the image, not a difference.
    if (testing::Test::HasFailure() || std::memcmp(zone, model.Bytes().data(), size) != 0) {
      uint32_t at = 0;
      while (at < size && zone[at] == model.Bytes()[at]) ++at;
      FAIL() << "step " << step << " (" << what << "): the zones first differ at " << std::hex
             << app + at;
    }
  }
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

// The upper bound is exclusive: seeds 1 to 40, each a separate test of up to 1500 steps.
INSTANTIATE_TEST_SUITE_P(Seeds, PlacementTest, testing::Range(1u, 41u));

}  // namespace
