// Resource file operations: the module state, creating and opening resource files, the
// write-back, closing, and the file-level attributes and information.
//
// The write-back never works in place: it writes the complete new file beside the old one
// in the same folder, flushes it, and renames it over the old file only when every step
// succeeded. A failure at any point leaves the old file as it was, removes the new one and
// leaves the open file and its map as they were before the write-back.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "resource/resource_internal.h"
#include "support/report.h"
#include "support/sortlist.h"
#include "support/strutil.h"

RsrcState gRsrc;

namespace {

// FSetFileInfo writes a resource file's header through RSetFileInfo.
struct HookInstaller {
  HookInstaller() { FSetRSetFileInfoHook(RSetFileInfo); }
};
HookInstaller gHookInstaller;

// The piece in which data entries are copied from the old file and the map is encoded.
constexpr int32_t kCopyPiece = 8192;

void RemoveSide(FileRef f) {
  for (size_t i = 0; i < gRsrc.sides.size(); ++i) {
    if (gRsrc.sides[i].fileRef == f) {
      gRsrc.sides.erase(gRsrc.sides.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Reads exactly n bytes: 4 when the file ends first.
int32_t ReadAll(FileRef f, void* buf, int32_t n) {
  int32_t actual = 0;
  int32_t e = FMRead(f, n, &actual, buf);
  if (e != kNoErr) return e;
  return actual == n ? kNoErr : kEofErr;
}

int32_t WriteAll(FileRef f, const void* buf, int32_t n) {
  int32_t actual = 0;
  int32_t e = FMWrite(f, n, &actual, buf);
  if (e != kNoErr) return e;
  return actual == n ? kNoErr : kIoErr;
}

const uint8_t kZeros[kRsrcHeaderSize] = {};

}  // namespace

RFileSide* RSideOf(FileRef f) {
  for (RFileSide& s : gRsrc.sides) {
    if (s.fileRef == f) return &s;
  }
  return nullptr;
}

void RNoteAdded(Handle rec, Handle h) {
  if (RFileSide* s = RSideOf(RdU32(AZDeref(rec), kMFileRef))) s->unwritten.insert(h.addr);
}

void RNoteGone(Handle rec, Handle h) {
  if (RFileSide* s = RSideOf(RdU32(AZDeref(rec), kMFileRef))) s->unwritten.erase(h.addr);
}

namespace {

// ---- The new file beside the old one ---------------------------------------------------------

// Creates, open read-write, the new file beside the old one, with the old file's
// permission bits. 0, or the code of the step that failed (nothing stays).
int32_t CreateBeside(const RFileSide& side, FBeside* b) {
  return FCreateBesideHost(side.hostPath, FDefaultPerm(0666), b);
}

// Renames the new file over the old one; the open file's token then names the new file.
// On failure the new file is discarded.
int32_t Commit(FileRef f, FBeside* b) {
  int32_t e = FCommitBeside(b);
  if (e != kNoErr) return e;
  // The file on disk is complete now: closing the old stream can lose nothing.
  FMReplaceOpenFile(f, b->file);
  b->file = 0;
  return kNoErr;
}

// ---- Write-back --------------------------------------------------------------------------------

// A map without resources is written as the 32-byte header alone. Unchanged, it is
// written only to cut a file open read-write that is longer than that header.
int32_t WriteEmpty(Handle rec, const RFileSide& side, FileRef f) {
  uint8_t* m = AZDeref(rec);
  if (!(RdI32(m, kMAttr) & kMapChanged)) {
    if (side.readOnly) return kNoErr;
    int32_t size = 0;
    int32_t e = FGetEOF(f, &size);
    if (e != kNoErr || size == kRsrcHeaderSize) return e;
  }
  if (side.readOnly) return kAccessErr;
  uint8_t saved[16];
  MoveBytes(m + kHMapOffset, saved, 16);
  WrI32(m, kHMapOffset, kRsrcHeaderSize);
  WrI32(m, kHMapSize, 0);
  WrI32(m, kHDataAreaOffset, kRsrcHeaderSize);
  WrI32(m, kHDataAreaSize, 0);
  uint8_t disk[kRsrcHeaderSize];
  RFHeaderToDisk(m, disk);
  FBeside b;
  int32_t e = CreateBeside(side, &b);
  if (e == kNoErr) {
    e = WriteAll(b.file, disk, kRsrcHeaderSize);
    if (e == kNoErr) {
      e = Commit(f, &b);
    } else {
      FDiscardBeside(&b);
    }
  }
  if (e != kNoErr) MoveBytes(saved, AZDeref(rec) + kHMapOffset, 16);
  return e;
}

// Orders the work list by the entries' old offsets.
int32_t CompareOldOffset(const void* a, const void* b) {
  int32_t x = static_cast<const RWorkItem*>(a)->dataOffset;
  int32_t y = static_cast<const RWorkItem*>(b)->dataOffset;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// True when the first n items' old offsets rise strictly.
bool StrictlyAscending(const RWorkItem* items, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    if (items[i - 1].dataOffset >= items[i].dataOffset) return false;
  }
  return true;
}

bool IsChanged(const RWorkItem& item) { return (item.attr & kRsrcChanged) != 0; }

// Moves the unchanged entries before the changed ones by the exchange procedure whose
// order the layout depends on; answers the number of unchanged entries.
int32_t PartitionUnchanged(RWorkItem* items, int32_t n) {
  if (n == 0) return 0;
  int32_t i = 0;
  int32_t j = n - 1;
  while (i < j) {
    while (i < j && !IsChanged(items[i])) ++i;
    while (i < j && IsChanged(items[j])) --j;
    if (i < j) {
      RWorkItem t = items[i];
      items[i] = items[j];
      items[j] = t;
      ++i;
      --j;
    }
  }
  return IsChanged(items[i]) ? i : i + 1;
}

// The new file is written, and the old file's entries are read, through pieces of this
// size, so that a file of many small entries costs a few host calls per piece, not a seek,
// a read and a write per entry.
constexpr size_t kStreamPiece = 256 * 1024;

// Writes the new file through one buffer. A failed write is answered by the Put or Flush
// that makes it; nothing of the new file is kept then.
class EntryWriter {
 public:
  explicit EntryWriter(FileRef to) : to_(to) {}

  int32_t Put(const void* bytes, int64_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // A large piece, such as a code image, goes out as it is, without a copy.
    if (n >= static_cast<int64_t>(kStreamPiece)) {
      int32_t e = Flush();
      return e != kNoErr ? e : Out(p, static_cast<int32_t>(n));
    }
    while (n > 0) {
      if (used_ == kStreamPiece) {
        if (int32_t e = Flush()) return e;
      }
      size_t k = std::min(static_cast<size_t>(n), kStreamPiece - used_);
      std::memcpy(buf_.get() + used_, p, k);
      used_ += k;
      p += k;
      n -= static_cast<int64_t>(k);
    }
    return kNoErr;
  }

  int32_t Flush() {
    int32_t e = used_ > 0 ? Out(buf_.get(), static_cast<int32_t>(used_)) : kNoErr;
    used_ = 0;
    return e;
  }

 private:
  // A large file goes to the disk while the rest is still being written: the sync that
  // ends the write-back then waits for the last stretch only.
  int32_t Out(const void* p, int32_t n) {
    int32_t e = WriteAll(to_, p, n);
    sinceStart_ += n;
    if (e == kNoErr && sinceStart_ >= kWriteOutEvery) {
      FMStartWriteOut(to_);
      sinceStart_ = 0;
    }
    return e;
  }

  static constexpr int64_t kWriteOutEvery = int64_t{16} << 20;
  int64_t sinceStart_ = 0;
  FileRef to_;
  // Not cleared: only the part in use is ever touched.
  std::unique_ptr<uint8_t[]> buf_{new uint8_t[kStreamPiece]};
  size_t used_ = 0;
};

// Reads the old file's data entries through a window of the file. The write-back takes
// them in ascending order of their offsets, so the window moves forward and each refill
// starts where the stream already is.
class EntryReader {
 public:
  explicit EntryReader(Handle rec) : rec_(rec) {}

  // The length word of the entry at dataOffset, checked as RReadEntryLength checks it.
  int32_t Length(int32_t dataOffset, int32_t* length) {
    const uint8_t* m = AZDeref(rec_);
    int64_t areaOffset = RdI32(m, kHDataAreaOffset);
    int64_t areaSize = RdI32(m, kHDataAreaSize);
    if (dataOffset < 0 || dataOffset > areaSize - 4) return kEofErr;
    uint8_t word[4];
    uint8_t* to = word;
    int32_t e = Copy(areaOffset + dataOffset, 4, [&to](const uint8_t* p, int64_t k) {
      std::memcpy(to, p, static_cast<size_t>(k));
      to += k;
      return kNoErr;
    });
    if (e != kNoErr) return e;
    int32_t n = static_cast<int32_t>(ReadBE32(word));
    if (n < 0 || n > areaSize - 4 - dataOffset) return kEofErr;
    *length = n;
    return kNoErr;
  }

  // Copies the n data bytes of the entry at dataOffset (its length word checked) to w.
  int32_t CopyData(int32_t dataOffset, int32_t n, EntryWriter* w) {
    int64_t at = static_cast<int64_t>(RdI32(AZDeref(rec_), kHDataAreaOffset)) + dataOffset + 4;
    return Copy(at, n, [w](const uint8_t* p, int64_t k) { return w->Put(p, k); });
  }

  // Copies n bytes of the data area from dataOffset on to w, as the file holds them.
  int32_t CopyArea(int64_t dataOffset, int64_t n, EntryWriter* w) {
    int64_t at = static_cast<int64_t>(RdI32(AZDeref(rec_), kHDataAreaOffset)) + dataOffset;
    return Copy(at, n, [w](const uint8_t* p, int64_t k) { return w->Put(p, k); });
  }

  // *zero tells whether the pad bytes behind the entry at dataOffset of the given
  // length are all 0, as the write-back writes them.
  int32_t PadIsZero(int32_t dataOffset, int32_t length, bool* zero) {
    *zero = true;
    int64_t pad = RFEntrySize(length) - 4 - length;
    if (pad == 0) return kNoErr;
    int64_t at =
        static_cast<int64_t>(RdI32(AZDeref(rec_), kHDataAreaOffset)) + dataOffset + 4 + length;
    return Copy(at, pad, [zero](const uint8_t* p, int64_t k) {
      for (int64_t i = 0; i < k; ++i) *zero = *zero && p[i] == 0;
      return kNoErr;
    });
  }

 private:
  // Hands bytes [at, at + n) of the file to sink, piece by piece.
  template <typename Sink>
  int32_t Copy(int64_t at, int64_t n, Sink sink) {
    while (n > 0) {
      if (at < start_ || at >= start_ + have_) {
        if (int32_t e = Fill(at)) return e;
      }
      int64_t k = std::min(n, start_ + have_ - at);
      if (int32_t e = sink(buf_.get() + (at - start_), k)) return e;
      at += k;
      n -= k;
    }
    return kNoErr;
  }

  // A window from at to the end of the data area at most: the end of the file may come
  // first (4 when nothing is left).
  int32_t Fill(int64_t at) {
    have_ = 0;
    const uint8_t* m = AZDeref(rec_);
    int64_t areaEnd = static_cast<int64_t>(RdI32(m, kHDataAreaOffset)) + RdI32(m, kHDataAreaSize);
    if (at > INT32_MAX || at >= areaEnd) return kEofErr;
    FileRef f = RdU32(m, kMFileRef);
    int32_t e = FMSeek(f, static_cast<int32_t>(at), kFMFromStart);
    if (e != kNoErr) return e;
    int32_t want =
        static_cast<int32_t>(std::min<int64_t>(areaEnd - at, static_cast<int64_t>(kStreamPiece)));
    // Made at the first read: a write-back whose data is all in memory needs none.
    if (!buf_) buf_.reset(new uint8_t[kStreamPiece]);
    int32_t actual = 0;
    e = FMRead(f, want, &actual, buf_.get());
    if (e != kNoErr && e != kEofErr) return e;
    if (actual == 0) return kEofErr;
    start_ = at;
    have_ = actual;
    return kNoErr;
  }

  Handle rec_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t start_ = 0;
  int64_t have_ = 0;
};

// Writes one data entry to the new file: from the data handle when the resource has its
// data in memory (a changed one always has), else copied from the old file; an entry the
// write-back keeps is always copied, so that it stays as the file holds it. *written is
// the entry's size; room is what the file may still take (its offsets are 32-bit).
int32_t WriteEntry(Handle rec, EntryReader* from, EntryWriter* to, const RWorkItem& item, bool keep,
                   int64_t room, int32_t* written) {
  Handle h = keep ? Handle() : RMDataHdl(AZDeref(rec), item.ref);
  bool fromMemory = h && (AZDeref(h) != nullptr || IsChanged(item));
  int32_t length = 0;
  int32_t e = kNoErr;
  if (fromMemory) {
    length = AZDeref(h) ? AZGetHandleSize(h) : 0;
  } else if ((e = from->Length(item.dataOffset, &length)) != kNoErr) {
    return e;
  }
  int64_t size = RFEntrySize(length);
  if (size > room) return kIoErr;
  uint8_t word[4];
  WriteBE32(word, static_cast<uint32_t>(length));
  if ((e = to->Put(word, 4)) != kNoErr) return e;
  if (fromMemory) {
    if (length > 0 && (e = to->Put(AZDeref(h), length)) != kNoErr) return e;
  } else if ((e = from->CopyData(item.dataOffset, length, to)) != kNoErr) {
    return e;
  }
  int32_t pad = static_cast<int32_t>(size) - 4 - length;
  if (pad > 0 && (e = to->Put(kZeros, pad)) != kNoErr) return e;
  *written = static_cast<int32_t>(size);
  return kNoErr;
}

// True when the data of item comes from the old file: unchanged and not in memory.
bool FromOldFile(Handle rec, const RWorkItem& item) {
  Handle h = RMDataHdl(AZDeref(rec), item.ref);
  return !IsChanged(item) && !(h && AZDeref(h) != nullptr);
}

// True when b, next to a in the work list, is the same entry of the old file, copied
// from there for both.
bool SharesEntry(Handle rec, const RWorkItem& a, const RWorkItem& b) {
  return a.dataOffset == b.dataOffset && FromOldFile(rec, a) && FromOldFile(rec, b);
}

// The new file's size, or a bound above it: header, map and every entry the write-back
// writes (an unchanged entry not in memory at its old size, read from its length word
// only when the sum of the bound passes the format's limit).
int64_t NewFileSize(Handle rec, const RWorkItem* items, int32_t n, bool exact) {
  int64_t size = kRsrcHeaderSize + AZGetHandleSize(rec);
  int64_t fromDisk = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0 && SharesEntry(rec, items[i - 1], items[i])) continue;
    Handle h = RMDataHdl(AZDeref(rec), items[i].ref);
    if (h && (AZDeref(h) != nullptr || IsChanged(items[i]))) {
      size += RFEntrySize(AZDeref(h) ? AZGetHandleSize(h) : 0);
    } else if (exact) {
      int32_t length = 0;
      // An entry that cannot be read fails the copy later, with its own code.
      if (RReadEntryLength(rec, items[i].dataOffset, &length) == kNoErr) {
        size += RFEntrySize(length);
      }
    } else {
      // Entries of the old file lie in its data area; each may gain up to 3 pad bytes.
      fromDisk += 3;
    }
  }
  if (fromDisk > 0) fromDisk += RdI32(AZDeref(rec), kHDataAreaSize);
  return size + fromDisk;
}

// Writes the whole map, encoded for the disk, at the new file's position.
int32_t WriteMap(Handle rec, EntryWriter* to) {
  uint8_t piece[kCopyPiece];
  int32_t size = AZGetHandleSize(rec);
  for (int32_t pos = 0; pos < size;) {
    int32_t n = RFEncodeMap(AZDeref(rec), size, pos, piece, kCopyPiece);
    int32_t e = to->Put(piece, n);
    if (e != kNoErr) return e;
    pos += n;
  }
  return to->Flush();
}

// Gives every entry of the work list its new offset and clears its changed bit (commit),
// or puts back the words as read (undo).
void ApplyOffsets(uint8_t* m, const std::vector<RWorkItem>& items, bool commit) {
  for (size_t i = 0; i < items.size(); ++i) {
    WrI32(m, items[i].ref + kRDataOffset, commit ? items[i].newOffset : items[i].dataOffset);
    WrI32(m, items[i].ref + kRAttr, commit ? items[i].attr & ~kRsrcChanged : items[i].attr);
  }
}

// The number of unchanged entries at the start of the (sorted) work list that lie packed
// from data-area offset 0: the write-back keeps them as the file holds them. A resource
// added since the file was read has no entry there to keep, even when a caller cleared
// its changed bit: the run ends at it.
// The first *asIs of them, whose pad bytes are 0 as well, end at data-area offset *asIsEnd:
// those bytes of the file are the new file's, copied in one piece.
int32_t KeptEntries(Handle rec, const RFileSide& side, EntryReader* reader,
                    const std::vector<RWorkItem>& items, int32_t unchanged, int32_t* kept,
                    int32_t* asIs, int64_t* asIsEnd) {
  *kept = 0;
  *asIs = 0;
  *asIsEnd = 0;
  int64_t pos = 0;
  bool padsZero = true;
  for (int32_t i = 0; i < unchanged && items[static_cast<size_t>(i)].dataOffset == pos; ++i) {
    Handle h = RMDataHdl(AZDeref(rec), items[static_cast<size_t>(i)].ref);
    if (h && side.unwritten.count(h.addr) != 0) break;
    int32_t length = 0;
    int32_t at = items[static_cast<size_t>(i)].dataOffset;
    if (int32_t e = reader->Length(at, &length)) return e;
    if (padsZero) {
      if (int32_t e = reader->PadIsZero(at, length, &padsZero)) return e;
    }
    pos += RFEntrySize(length);
    *kept = i + 1;
    if (padsZero) {
      *asIs = i + 1;
      *asIsEnd = pos;
    }
  }
  return kNoErr;
}

// The file as the layout gives it, in a new file beside the old one: header, the data
// entries packed in work-list order from data-area offset 0 (the kept ones first, where
// they were), the map behind them.
int32_t WriteBeside(Handle rec, const RFileSide& side, FileRef f, std::vector<RWorkItem>& items,
                    int32_t unchanged) {
  FBeside b;
  int32_t e = CreateBeside(side, &b);
  if (e != kNoErr) return e;
  EntryReader reader(rec);
  EntryWriter writer(b.file);
  int32_t kept = 0, asIs = 0;
  int64_t asIsEnd = 0;
  e = KeptEntries(rec, side, &reader, items, unchanged, &kept, &asIs, &asIsEnd);
  if (e == kNoErr) e = writer.Put(kZeros, kRsrcHeaderSize);  // the header goes in last
  int64_t mapSize = AZGetHandleSize(rec);
  int64_t pos = 0;
  // The kept entries stay where they were: what WriteEntry would write for each of them
  // is exactly the file's bytes.
  if (e == kNoErr && asIs > 0) {
    e = asIsEnd > INT32_MAX - kRsrcHeaderSize - mapSize ? kIoErr
                                                        : reader.CopyArea(0, asIsEnd, &writer);
    for (int32_t i = 0; i < asIs; ++i) {
      items[static_cast<size_t>(i)].newOffset = items[static_cast<size_t>(i)].dataOffset;
    }
    pos = asIsEnd;
  }
  for (size_t i = static_cast<size_t>(asIs); i < items.size() && e == kNoErr; ++i) {
    // An unchanged entry that several references share stays one entry: written once
    // for each, a small file could grow without bound.
    if (i > 0 && SharesEntry(rec, items[i - 1], items[i])) {
      items[i].newOffset = items[i - 1].newOffset;
      continue;
    }
    int32_t written = 0;
    e = WriteEntry(rec, &reader, &writer, items[i], static_cast<int32_t>(i) < kept,
                   INT32_MAX - kRsrcHeaderSize - mapSize - pos, &written);
    items[i].newOffset = static_cast<int32_t>(pos);
    pos += written;
  }
  uint8_t saved[16];
  uint8_t* m = AZDeref(rec);
  MoveBytes(m + kHMapOffset, saved, 16);
  if (e == kNoErr) {
    ApplyOffsets(m, items, true);
    WrI32(m, kHDataAreaOffset, kRsrcHeaderSize);
    WrI32(m, kHDataAreaSize, static_cast<int32_t>(pos));
    WrI32(m, kHMapOffset, static_cast<int32_t>(kRsrcHeaderSize + pos));
    WrI32(m, kHMapSize, static_cast<int32_t>(mapSize));
    e = WriteMap(rec, &writer);
    if (e == kNoErr) e = FMSeek(b.file, 0, kFMFromStart);
    uint8_t disk[kRsrcHeaderSize];
    RFHeaderToDisk(AZDeref(rec), disk);
    if (e == kNoErr) e = WriteAll(b.file, disk, kRsrcHeaderSize);
    if (e == kNoErr && (e = Commit(f, &b)) == kNoErr) return kNoErr;
    m = AZDeref(rec);
    ApplyOffsets(m, items, false);
    MoveBytes(saved, m + kHMapOffset, 16);
  }
  FDiscardBeside(&b);
  return e;
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

int32_t RFindFile(FileRef fileRef, Handle* rec, Handle* prev) {
  int32_t e = RFindFileAsIs(fileRef, rec, prev);
  if (e == kNoErr) RSettleMap(*rec);
  return e;
}

int32_t RFindFileAsIs(FileRef fileRef, Handle* rec, Handle* prev) {
  Handle before;
  for (Handle r = gRsrc.openFiles; r;) {
    const uint8_t* m = AZDeref(r);
    if (RdU32(m, kMFileRef) == fileRef) {
      *rec = r;
      if (prev) *prev = before;
      return kNoErr;
    }
    before = r;
    r = Handle(RdU32(m, kMNext));
  }
  return kNotRsrcFileErr;
}

bool RIsOpenRecord(Handle rec) {
  for (Handle r = gRsrc.openFiles; r; r = Handle(RdU32(AZDeref(r), kMNext))) {
    if (r == rec) return true;
  }
  return false;
}

int32_t RReadEntryLength(Handle rec, int32_t dataOffset, int32_t* length) {
  const uint8_t* m = AZDeref(rec);
  FileRef f = RdU32(m, kMFileRef);
  int64_t areaOffset = RdI32(m, kHDataAreaOffset);
  int64_t areaSize = RdI32(m, kHDataAreaSize);
  if (dataOffset < 0 || dataOffset > areaSize - 4) return kEofErr;
  int64_t at = areaOffset + dataOffset;
  if (at > INT32_MAX) return kEofErr;
  uint8_t word[4];
  int32_t actual = 0;
  int32_t e = FMReadAt(f, static_cast<int32_t>(at), 4, &actual, word);
  if (e != kNoErr) return e;
  int32_t n = static_cast<int32_t>(ReadBE32(word));
  if (n < 0 || n > areaSize - 4 - dataOffset) return kEofErr;
  *length = n;
  return kNoErr;
}

int32_t RGatherRefs(Handle rec, RWorkList* list, int32_t* total) {
  *list = RWorkList();
  *total = RMTotalCount(AZDeref(rec));
  int32_t n = *total > 0 ? *total : 1;
  try {
    list->items.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return kMemFullErr;
  }
  list->block = AZNewPtr(n * 4);
  if (!list->block) return kMemFullErr;
  const uint8_t* m = AZDeref(rec);
  for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    for (int32_t i = 0, k = RMTypeSize(m, te);
         i < k && list->items.size() < static_cast<size_t>(*total); ++i) {
      int32_t ref = RMRefAt(m, te, i);
      list->items.push_back(
          RWorkItem{RdI32(m, ref + kRDataOffset), ref, RdI32(m, ref + kRAttr), 0});
    }
  }
  return kNoErr;
}

void RFreeWorkList(Handle rec, RWorkList* list) {
  if (!list->block) return;
  MAddr map = MAddrOf(AZDeref(rec));
  for (size_t i = 0; i < list->items.size(); ++i) {
    uint32_t at = map + static_cast<uint32_t>(list->items[i].ref);
    std::memcpy(list->block + 4 * i, &at, 4);
  }
  AZFreePtr(list->block);
  *list = RWorkList();
}

int32_t RWriteBack(Handle rec) {
  const uint8_t* m = AZDeref(rec);
  FileRef f = RdU32(m, kMFileRef);
  RFileSide* found = RSideOf(f);
  if (!found) return kNotRsrcFileErr;
  const RFileSide& side = *found;
  if (!RMHasResources(m)) return WriteEmpty(rec, side, f);
  int32_t attr = RdI32(m, kMAttr);
  if (!(attr & kMapChanged)) {
    if (!(attr & kMapReadOnly)) MsgPrintf("read write resource file with no changes");
    return kNoErr;
  }
  // A file opened for reading cannot be written; the file stays exactly as it is.
  if (side.readOnly) return kAccessErr;
  RWorkList list;
  int32_t total = 0;
  int32_t e = RGatherRefs(rec, &list, &total);
  if (e != kNoErr) return e;
  int32_t k = static_cast<int32_t>(list.items.size());
  if (k != total) MsgPrintf("rsrc count wrong, k=%d, total=%d", k, total);
  int32_t unchanged = PartitionUnchanged(list.items.data(), k);
  // A file written back before lists its entries in map order already: with every key
  // distinct the sort could only leave them where they are, so it is spared.
  if (!StrictlyAscending(list.items.data(), unchanged)) {
    SortArray(list.items.data(), unchanged, sizeof(RWorkItem), CompareOldOffset);
  }
  // The format's offsets are signed 32-bit: a file that would pass them is refused
  // before anything is written.
  if (NewFileSize(rec, list.items.data(), k, false) > INT32_MAX &&
      NewFileSize(rec, list.items.data(), k, true) > INT32_MAX) {
    e = kIoErr;
  } else {
    e = WriteBeside(rec, side, f, list.items, unchanged);
  }
  RFreeWorkList(rec, &list);
  // Every resource has its entry in the file now.
  if (e == kNoErr) found->unwritten.clear();
  return e;
}

void RTestReset() { gRsrc = RsrcState(); }

// ---- Operations
// ----------------------------------------------------------------------------------

int32_t RCreateCorrectFile(Path path, int32_t overwrite, OSType creator, OSType fileType,
                           int32_t permissions) {
  FileRef f = 0;
  int32_t e = FMCreate(&f, path, permissions, kFMReadWrite, kFMShareAll, overwrite != 0);
  if (e != kNoErr) return RSetError(e);
  uint8_t disk[kRsrcHeaderSize];
  RFEmptyHeader(fileType, creator, disk);
  e = WriteAll(f, disk, kRsrcHeaderSize);
  // The close pushes the buffered header out: its failure is the write's failure too.
  int32_t closeErr = FMClose(f);
  if (e == kNoErr) e = closeErr;
  // Without its whole header the file is no resource file; it was made (or emptied) here.
  if (e != kNoErr) FDelete(path);
  return RSetError(e);
}

namespace {

// Reads and checks the header and the map of the file open as f and makes the open-file
// record (not yet listed). *disk receives the header as read.
int32_t ReadRecord(FileRef f, Handle* rec, uint8_t* disk) {
  int32_t actual = 0;
  int32_t e = FMRead(f, kRsrcHeaderSize, &actual, disk);
  if (e == kEofErr || (e == kNoErr && actual < kRsrcHeaderSize)) return kNotRsrcFileErr;
  if (e != kNoErr) return e;
  if ((e = RFCheckHeader(disk)) != kNoErr) return e;
  int32_t fileSize = 0;
  if ((e = FGetEOF(f, &fileSize)) != kNoErr) return e;
  if (!RFHeaderInFile(disk, fileSize)) return kNotRsrcFileErr;
  int32_t mapOffset = static_cast<int32_t>(ReadBE32(disk + kHMapOffset));
  int32_t mapSize = static_cast<int32_t>(ReadBE32(disk + kHMapSize));
  if (mapSize == 0) {
    Handle h = AZNewHandleClear(kRsrcMapHeaderSize);
    if (!h) return kMemFullErr;
    uint8_t* m = AZDeref(h);
    RFHeaderToHost(disk, m);
    WrI32(m, kMTypeListOffset, kRsrcTypeList);
    WrI32(m, kMNameListOffset, 0);
    *rec = h;
    return kNoErr;
  }
  if (mapSize < kRsrcMinMapSize) return kNotRsrcFileErr;
  Handle h = AZNewHandle(mapSize);
  if (!h) return kMemFullErr;
  e = FMSeek(f, mapOffset, kFMFromStart);
  if (e == kNoErr) e = ReadAll(f, AZDeref(h), mapSize);
  if (e == kNoErr) e = RFCheckMap(AZDeref(h), mapSize, fileSize);
  if (e != kNoErr) {
    AZFreeHandle(h);
    return e;
  }
  RFMapToHost(AZDeref(h), mapSize);
  *rec = h;
  return kNoErr;
}

}  // namespace

int32_t ROpenFile(Path path, int32_t mode, FileRef* fileRef, OSType* fileType, OSType* creator) {
  if (fileRef) *fileRef = 0;
  if (mode != kRsrcReadWrite && mode != kRsrcReadOnly) return kBadArgErr;
  FileRef f = 0;
  int32_t e = FMOpen(&f, path, mode == kRsrcReadOnly ? kFMReadOnly : kFMReadWrite, kFMShareAll);
  if (e != kNoErr) return RSetError(e);
  RFileSide side;
  side.fileRef = f;
  side.readOnly = mode == kRsrcReadOnly;
  // The write-back needs the file's name; it is kept on the host, not in the zone.
  e = FPathToHostPath(path, &side.hostPath);
  Handle rec;
  uint8_t disk[kRsrcHeaderSize];
  if (e == kNoErr) e = ReadRecord(f, &rec, disk);
  if (e != kNoErr) {
    FMClose(f);
    return RSetError(e);
  }
  uint8_t* m = AZDeref(rec);
  WrU32(m, kMFileRef, f);
  WrI32(m, kMAttr, side.readOnly ? kMapReadOnly : 0);
  WrU32(m, kMNext, gRsrc.openFiles.addr);
  gRsrc.openFiles = rec;
  gRsrc.sides.push_back(side);
  RIBuild(rec);
  RIAfterChange();
  if (fileType) *fileType = RdU32(disk, kHFileType);
  if (creator) *creator = RdU32(disk, kHCreator);
  if (fileRef) *fileRef = f;
  return RSetError(kNoErr);
}

int32_t RUpdateFile(FileRef fileRef) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e == kNoErr) e = RWriteBack(rec);
  return RSetError(e);
}

int32_t RCloseFile(FileRef fileRef) {
  Handle rec, prev;
  int32_t e = RFindFile(fileRef, &rec, &prev);
  if (e == kNoErr) e = RWriteBack(rec);
  if (e != kNoErr) return RSetError(e);
  Handle next(RdU32(AZDeref(rec), kMNext));
  if (prev) {
    WrU32(AZDeref(prev), kMNext, next.addr);
  } else {
    gRsrc.openFiles = next;
  }
  RIForget(rec);
  for (int32_t t = 0, types = RMTypeCount(AZDeref(rec)); t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    for (int32_t i = 0, n = RMTypeSize(AZDeref(rec), te); i < n; ++i) {
      int32_t ref = RMRefAt(AZDeref(rec), te, i);
      Handle h = RMDataHdl(AZDeref(rec), ref);
      if (!h) continue;
      AZFreeHandle(h);
      WrU32(AZDeref(rec), ref + kRDataHdl, 0);
    }
  }
  // The record is unlisted already: it goes whatever the close answers.
  e = FMClose(fileRef);
  AZFreeHandle(rec);
  RemoveSide(fileRef);
  RIAfterChange();
  return RSetError(e);
}

int32_t RGetFileAttrs(FileRef fileRef, int32_t* attrs) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e == kNoErr && attrs) *attrs = RdI32(AZDeref(rec), kMAttr);
  return RSetError(e);
}

int32_t RSetFileAttrs(FileRef fileRef, int32_t attrs) {
  Handle rec;
  int32_t e = RFindFile(fileRef, &rec, nullptr);
  if (e == kNoErr) WrI32(AZDeref(rec), kMAttr, attrs);
  return RSetError(e);
}

int32_t RGetFileInfo(Path path, OSType* fileType, OSType* creator) {
  if (fileType) *fileType = 0;
  if (creator) *creator = 0;
  FileRef f = 0;
  int32_t e = FMOpen(&f, path, kFMReadOnly, kFMShareAll);
  if (e != kNoErr) return RSetError(e);
  uint8_t disk[kRsrcHeaderSize];
  e = ReadAll(f, disk, kRsrcHeaderSize);
  if (e == kNoErr) e = RFCheckHeader(disk);
  if (e == kNoErr) {
    if (fileType) *fileType = RdU32(disk, kHFileType);
    if (creator) *creator = RdU32(disk, kHCreator);
  }
  int32_t closeErr = FMClose(f);
  return RSetError(e != kNoErr ? e : closeErr);
}

int32_t RSetFileInfo(Path path, OSType fileType, OSType creator) {
  FileRef f = 0;
  int32_t e = FMOpen(&f, path, kFMReadWrite, kFMShareAll);
  if (e != kNoErr) return RSetError(e);
  uint8_t disk[kRsrcHeaderSize];
  e = ReadAll(f, disk, kRsrcHeaderSize);
  if (e == kNoErr) e = RFCheckHeader(disk);
  if (e == kNoErr) {
    WrU32(disk, kHFileType, fileType);
    WrU32(disk, kHCreator, creator);
    e = FMSeek(f, 0, kFMFromStart);
  }
  if (e == kNoErr) e = WriteAll(f, disk, kRsrcHeaderSize);
  int32_t closeErr = FMClose(f);
  return RSetError(e != kNoErr ? e : closeErr);
}

int32_t RError() { return gRsrc.lastError; }
