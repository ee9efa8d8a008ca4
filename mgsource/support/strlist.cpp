// The StrList operations: short strings kept back to back in a handle.
#include "support/strlist.h"

#include <cstring>

#include "memory/memory.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// Entries of a list block: the count and the address of the first entry.
int32_t ListCount(const uint8_t* list) { return LStrLen(list); }

// Address of entry index of a list block (index 0 ... count; count gives the end).
uint8_t* ListEntry(uint8_t* list, int32_t index) {
  uint8_t* p = list + 4;
  // Entries have no offset table, so reaching one means stepping over each earlier length byte and
  // its bytes. The index is not checked here; callers clamp it first.
  for (int32_t i = 0; i < index; ++i) p += p[0] + 1;
  return p;
}

// The list's block; a missing handle or master pointer is a broken contract.
uint8_t* ListBlock(Handle list) {
  if (!list) MG_ASSERT("");
  Ptr p = AZDeref(list);
  if (p == nullptr) MG_ASSERT("");
  return p;
}

}  // namespace

int32_t StrListSize(const uint8_t* list) {
  // The cast only lets ListEntry be shared; nothing is written. The end address minus the start
  // gives the size, so "ab" and "c" take 4 + 3 + 2 = 9 bytes.
  uint8_t* l = const_cast<uint8_t*>(list);
  return static_cast<int32_t>(ListEntry(l, ListCount(l)) - l);
}

int32_t StrListCompare(const uint8_t* a, const uint8_t* b) {
  if (a == b) return 0;
  int32_t na = StrListSize(a);
  int32_t nb = StrListSize(b);
  // The count words are left out: equal entry bytes of equal total size split into the same number
  // of entries.
  int32_t n = (na < nb ? na : nb) - 4;
  for (int32_t i = 0; i < n; ++i) {
    // The cast wraps a negative difference, so bytes 1 and 2 give 255, not -1.
    if (a[4 + i] != b[4 + i]) return static_cast<uint8_t>(a[4 + i] - b[4 + i]);
  }
  return na - nb;
}

int32_t StrListInsert(Handle list, const uint8_t* s, int32_t index) {
  uint8_t* p = ListBlock(list);
  if (s == nullptr) MG_ASSERT("");
  int32_t count = ListCount(p);
  index = ClampInt(index, 0, count);
  int32_t oldSize = StrListSize(p);
  int32_t add = s[0] + 1;
  // s may lie inside the list itself; keep a copy across the resize.
  uint8_t entry[256];
  SStrCopy(entry, s);
  int32_t err = AZSetHandleSize(list, oldSize + add);
  if (err != kNoErr) return err;
  // The resize may move the block, so the address taken before it is stale.
  p = AZDeref(list);
  uint8_t* at = ListEntry(p, index);
  // Inserting "xyz" at index 1 of "ab", "c" moves the 2 tail bytes from offset 7 to 11. Inserting
  // at the end gives a tail of 0.
  int32_t tail = static_cast<int32_t>(p + oldSize - at);
  MoveBytes(at, at + add, tail);
  std::memcpy(at, entry, static_cast<size_t>(add));
  LStrSetLen(p, count + 1);
  return kNoErr;
}

void StrListDelete(Handle list, int32_t index) {
  uint8_t* p = ListBlock(list);
  int32_t count = ListCount(p);
  if (count <= 0) MG_ASSERT("");
  index = ClampInt(index, 0, count - 1);
  int32_t oldSize = StrListSize(p);
  uint8_t* at = ListEntry(p, index);
  int32_t gone = at[0] + 1;
  // The tail must close the gap before the handle shrinks, as shrinking cuts bytes off the end.
  MoveBytes(at + gone, at, static_cast<int32_t>(p + oldSize - (at + gone)));
  LStrSetLen(p, count - 1);
  AZSetHandleSize(list, oldSize - gone);
}

void StrListReset(Handle list) {
  ListBlock(list);
  if (AZSetHandleSize(list, 5) != kNoErr) return;
  uint8_t* p = AZDeref(list);
  LStrSetLen(p, 1);
  p[4] = 0;
}

uint8_t* StrListItem(Handle list, int32_t index) {
  uint8_t* p = ListBlock(list);
  int32_t count = ListCount(p);
  return ListEntry(p, ClampInt(index, 0, count - 1));
}

int32_t StrListReplace(Handle list, const uint8_t* s, int32_t index) {
  uint8_t* p = ListBlock(list);
  if (s == nullptr) MG_ASSERT("");
  int32_t count = ListCount(p);
  if (count <= 0) MG_ASSERT("");
  index = ClampInt(index, 0, count - 1);
  int32_t oldSize = StrListSize(p);
  uint8_t entry[256];
  SStrCopy(entry, s);
  // Kept as an offset, which stays valid if growing moves the block.
  int32_t off = static_cast<int32_t>(ListEntry(p, index) - p);
  int32_t oldLen = p[off] + 1;
  int32_t newLen = entry[0] + 1;
  int32_t delta = newLen - oldLen;
  int32_t tailOff = off + oldLen;
  int32_t tail = oldSize - tailOff;
  if (delta > 0) {
    int32_t err = AZSetHandleSize(list, oldSize + delta);
    if (err != kNoErr) return err;
    p = AZDeref(list);
    // The tail moves up before the longer entry is written, which would otherwise overwrite its
    // first bytes.
    MoveBytes(p + tailOff, p + tailOff + delta, tail);
  }
  std::memcpy(p + off, entry, static_cast<size_t>(newLen));
  if (delta < 0) {
    // When shrinking, the order is reversed: write the entry, pull the tail down, then cut the
    // handle.
    MoveBytes(p + tailOff, p + tailOff + delta, tail);
    AZSetHandleSize(list, oldSize + delta);
  }
  return kNoErr;
}

int32_t StrListFindDuplicate(const uint8_t* list) {
  uint8_t* l = const_cast<uint8_t*>(list);
  int32_t count = ListCount(l);
  const uint8_t* entry = l + 4;
  // The search starts at the second entry, so a hit is at least 1 and 0 can mean none.
  if (count > 0) entry += entry[0] + 1;
  for (int32_t i = 1; i < count; ++i) {
    const uint8_t* earlier = l + 4;
    for (int32_t k = 0; k < i; ++k) {
      if (SStrCompare(entry, earlier) == 0) return i;
      earlier += earlier[0] + 1;
    }
    entry += entry[0] + 1;
  }
  return 0;
}
