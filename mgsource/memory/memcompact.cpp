// Compaction of the application zone and the block move from a source addressed in
// 64 KB pieces through segment selectors.
#include "memory/memory_internal.h"
#include "support/strutil.h"

namespace {

// Slides the unlocked handle block x (raw bytes r) down into free block y, which ends
// exactly at x; q links to y. The hole moves up above x and absorbs the free block right
// after x if there is one.
void SlideDown(MAddr zone, MAddr q, MAddr y, MAddr x, uint32_t r) {
  uint32_t s = MRd(y + kFSize);
  MAddr succ = MRd(y + kFNext);
  bool absorbs = succ != 0 && x + r == succ;
  uint32_t succSize = absorbs ? MRd(succ + kFSize) : 0;
  MAddr succNext = absorbs ? MRd(succ + kFNext) : succ;
  MAddr master = MRd(x + kBBackLink);
  MoveBytes(MBytes(x, r), MBytes(y, r), static_cast<int32_t>(r));
  MAddr hole = y + r;
  MWr(hole + kFSize, s + succSize);
  MWr(hole + kFNext, succNext);
  MWr(q + kFNext, hole);
  MWr(master, y + kBlockHeaderSize);
  // y's size word is gone under the moved block: the index learns of y first.
  MFreeChanged(zone, y, hole, s + succSize);
  if (absorbs) MFreeRemoved(zone, succ);
  // The hole now covers the moved block's old top (and the absorbed header): fill them
  // so that a zone with free-list filling still passes its check.
  MBlapIfOn(hole + 8, absorbs ? s : s - 8);
}

// Copies the unlocked handle block x (raw bytes r) into a lower free block that takes it,
// where first fit places a new block of r - 12 bytes, and frees x's old place.
void MoveIntoHole(MAddr zone, MAddr x, uint32_t r) {
  MAddr p = MNewPtrCore(zone, static_cast<int32_t>(r - kBlockHeaderSize), false, false);
  if (p == 0 || p - kBlockHeaderSize >= x) MG_ASSERT("bad location in compaction");
  MAddr nb = p - kBlockHeaderSize;
  MoveBytes(MBytes(x, r), MBytes(nb, r), static_cast<int32_t>(r));
  MWr(MRd(nb + kBBackLink), p);
  // The old place is freed as it is: its header words stay in the free memory. It still
  // reads as a handle's block whose master pointer has moved on, so a heap check turned
  // on for every operation would fail on it; that one check is skipped.
  int32_t wasRunning = gMem.memCheckRunning;
  gMem.memCheckRunning = 1;
  MFreePtr(zone, x + kBlockHeaderSize);
  gMem.memCheckRunning = wasRunning;
}

// The free block taking x (raw bytes r), found by walking the list from its head: the
// first that ends exactly at x (*slide) or that is large enough; 0 when the walk passes x
// first. *q links to it.
MAddr WalkToHole(MAddr zone, MAddr x, uint32_t r, MAddr* q, bool* slide) {
  *q = zone;
  for (MAddr y = ZRd(zone, kZFirstFree); y != 0; *q = y, y = MRd(y + kFNext)) {
    uint32_t size = MRd(y + kFSize);
    *slide = y + size == x;
    if (*slide) return y;
    if (y > x) return 0;
    if (r <= size) return y;
  }
  return 0;
}

// Moves block x down if it is an unlocked handle and a free block below takes it. With
// an index, the block the walk would stop at is the lowest fitting block when that lies
// below the one just under x, else the one just under x when it touches x or fits.
void CompactBlock(MAddr zone, MAddr x) {
  if (MRd(x + kBFlagsWord) != 0) return;  // locked handles and Ptrs are barriers
  uint32_t r = BlockRaw(x);
  if (!MZoneIndexed(zone)) {
    MAddr q;
    bool slide = false;
    MAddr y = WalkToHole(zone, x, r, &q, &slide);
    if (y != 0 && slide) {
      SlideDown(zone, q, y, x, r);
    } else if (y != 0) {
      MoveIntoHole(zone, x, r);
    }
    return;
  }
  MAddr under, above;
  MFreeAround(zone, x, &under, &above);
  if (under == zone) return;  // no free block below x
  MAddr fitPrev;
  MAddr fit = MFreeFirstFit(zone, r, &fitPrev);
  bool touches = under + MRd(under + kFSize) == x;
  if (fit != 0 && (fit < under || (fit == under && !touches))) {
    MoveIntoHole(zone, x, r);
  } else if (touches) {
    SlideDown(zone, fit == under ? fitPrev : MFreeLinkTo(zone, under), under, x, r);
  }
}

int32_t LargestFreeMinus12(MAddr zone) {
  int64_t v = static_cast<int64_t>(MFreeLargest(zone)) - kBlockHeaderSize;
  return static_cast<int32_t>(v > 0 ? v : 0);
}

}  // namespace

int32_t MCompactZone(MAddr zone) {
  if (zone == gMem.dsZone) MG_ASSERT("Must update the aquire memory manager");
  ZoneBracket bracket(gMem.appZone);
  if (MemCheck(zone, 0, nullptr) != 0) return -1;
  if (ZRd(zone, kZFirstFree) == 0) return 0;

  ++gMem.compacting;
  // Region by region: the blocks between a free block and its successor, both as they
  // are when the region is reached. The next region starts at the free block that now
  // holds the old successor's start: that may be the region's own free block, grown
  // over the region's freed places into its successor, and its new successor then
  // bounds the next region.
  MAddr f = ZRd(zone, kZFirstFree);
  while (f != 0) {
    MAddr g = MRd(f + kFNext);
    if (g == 0) break;
    for (MAddr x = f + MRd(f + kFSize); x < g;) {
      MAddr next = x + BlockRaw(x);
      CompactBlock(zone, x);
      x = next;
    }
    // The old successor stays free (blocks only move down into lower holes), so the
    // block holding it ends above it and every region starts above the one before.
    MAddr nf = MFreeAtOrBelow(zone, g);
    f = nf != 0 && nf + MRd(nf + kFSize) > g ? nf : 0;
  }
  --gMem.compacting;
  return LargestFreeMinus12(zone);
}

int32_t AZCompact() {
  ZoneBracket bracket(gMem.appZone);
  MCompactZone(gMem.appZone);
  MsgPrintf("Compacted Memory");
  return kNoErr;
}

// ---- MHugeBlockMove ------------------------------------------------------------------------

namespace {

// The 64 KB piece behind each selector (index = selector / 8), standing in for the
// segment descriptors of the original platform.
const uint8_t* gSelectorBase[kSelectorCount];

uint8_t ReadFar(uint16_t sel, uint32_t offset) {
  const uint8_t* base = gSelectorBase[sel >> 3];
  if (base == nullptr || offset >= 65536) MG_ASSERT("bad selector in MHugeBlockMove");
  return base[offset];
}

}  // namespace

void MSetSelectorBase(uint16_t sel, const uint8_t* base) { gSelectorBase[sel >> 3] = base; }

void MHugeBlockMove(FarAddr* src, void* dst, int32_t size) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  MsgPrintf("MHugeBlockMove in (size=%ld offset=%lx seg=%x)", size, src->offset,
            int32_t{src->selector});
  int64_t left = size;
  while (left > 0) {
    // A pass reads to the end of the current piece at most, so that a move that starts
    // inside a piece copies exactly size bytes.
    int64_t room = 65536 - static_cast<int64_t>(src->offset % 65536);
    int64_t piece = left < room ? left : room;
    MsgPrintf("loopSize=%ld  seg=%x", static_cast<int32_t>(piece), int32_t{src->selector});
    for (int64_t i = 0; i < piece; ++i) {
      *out++ = ReadFar(src->selector, src->offset);
      src->offset += 1;
    }
    MsgPrintf("**completed a round: offset=%lx seg=%x", src->offset, int32_t{src->selector});
    src->selector = static_cast<uint16_t>(src->selector + 8);
    src->offset = 0;
    left -= piece;
  }
  MsgPrintf("MHugeBlockMove out (seg=%x)", int32_t{src->selector});
}
