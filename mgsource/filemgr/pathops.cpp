// Path operations that never touch the file system: last names, directories, volumes,
// joins, relative paths, comparison, and the flattened forms.
//
// Every operation copies what it keeps into host memory before it resizes a handle: a
// resize may move any block of the zone, so an argument's bytes cannot be read across it.
#include <vector>

#include "filemgr/filemgr_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packed components from index first (0-based) to the end of a checked record.
Bytes ComponentsFrom(const uint8_t* d, int32_t first) {
  int32_t count = FCountOf(d);
  int32_t from = FComponentOffset(d, first);
  int32_t to = FComponentOffset(d, count);
  return Bytes(d + from, d + to);
}

// The packed components [first, last) of a checked record.
Bytes ComponentRange(const uint8_t* d, int32_t first, int32_t last) {
  return Bytes(d + FComponentOffset(d, first), d + FComponentOffset(d, last));
}

// Resizes out to hold a record of kind with the packed components comps (count of them)
// and writes it. The resize comes first, so a failure leaves out as it was.
int32_t StoreRecord(Path out, int32_t kind, int32_t count, const Bytes& comps) {
  int32_t size = kPathHeaderSize + static_cast<int32_t>(comps.size());
  if (size > kPathMaxSize) return kMemFullErr;
  if (!out || AZCheckHandle(out) != kNoErr) return kBadArgErr;
  int32_t err = AZSetHandleSize(out, size);
  if (err != kNoErr) return err;
  uint8_t* d = AZDeref(out);
  FSetHeader(d, kind, count);
  if (!comps.empty()) std::memcpy(d + kPathHeaderSize, comps.data(), comps.size());
  return kNoErr;
}

// Number of parent components at the start of a checked record.
int32_t LeadingParents(const uint8_t* d) {
  int32_t count = FCountOf(d), off = kPathHeaderSize, u = 0;
  while (u < count && d[off] == 0) {
    ++u;
    off += 1;
  }
  return u;
}

bool SameComponent(const uint8_t* a, const uint8_t* b) { return SStrCaseCompare(a, b) == 0; }

// PTH0 in reading order.
constexpr uint8_t kFlatTag[kFlatTagSize] = {'P', 'T', 'H', '0'};

}  // namespace

// The name lands behind the record (not behind spare bytes an older flattened form left
// in the handle, which would leave a gap the walk reads as components).
int32_t FAppendName(Path p, const uint8_t* name) {
  if (!FIsPath(p) || !name) return kBadArgErr;
  int32_t end = FPathSize(p);
  uint8_t copy[256];
  SStrCopy(copy, name);
  int32_t size = end + copy[0] + 1;
  if (size > kPathMaxSize) return kMemFullErr;
  if (AZSetHandleSize(p, size) != kNoErr) return kMemFullErr;
  uint8_t* d = AZDeref(p);
  std::memcpy(d + end, copy, static_cast<size_t>(copy[0]) + 1);
  FSetHeader(d, FKindOf(d), FCountOf(d) + 1);
  return kNoErr;
}

int32_t FDirName(Path p, Path out) {
  if (!FIsPath(p) || FCountOf(AZDeref(p)) < 1) return kBadArgErr;
  const uint8_t* d = AZDeref(p);
  int32_t count = FCountOf(d);
  Bytes comps = ComponentRange(d, 0, count - 1);
  int32_t err = StoreRecord(out, FKindOf(d), count - 1, comps);
  return err == kBadArgErr ? kBadArgErr : (err == kNoErr ? kNoErr : kMemFullErr);
}

int32_t FLastName(Path p, Handle h) {
  if (!FIsPath(p) || FCountOf(AZDeref(p)) < 1) return kBadArgErr;
  if (!h || AZCheckHandle(h) != kNoErr) return kBadArgErr;
  uint8_t name[256];
  FLastNameCopy(p, name);
  if (AZSetHandleSize(h, name[0] + 1) != kNoErr) return kMemFullErr;
  std::memcpy(AZDeref(h), name, static_cast<size_t>(name[0]) + 1);
  return kNoErr;
}

int32_t FLastNameCopy(Path p, uint8_t* buf) {
  if (!FIsPath(p) || FCountOf(AZDeref(p)) < 1 || !buf) return kBadArgErr;
  const uint8_t* d = AZDeref(p);
  SStrCopy(buf, d + FComponentOffset(d, FCountOf(d) - 1));
  return kNoErr;
}

int32_t FVolumePath(Path p, Path out) {
  if (!FIsPathOfKind(p, kPathAbsolute) || FCountOf(AZDeref(p)) < 1) return kBadArgErr;
  Bytes vol = ComponentRange(AZDeref(p), 0, 1);
  int32_t err = StoreRecord(out, kPathAbsolute, 1, vol);
  return err == kBadArgErr ? kBadArgErr : (err == kNoErr ? kNoErr : kMemFullErr);
}

// A rel that climbs above everything base holds names nothing: out becomes not a path.
int32_t FJoinPath(Path base, Path rel, Path out) {
  if (!FIsPathOfKind(base, kPathAbsolute) || !FIsPathOfKind(rel, kPathRelative)) {
    return kBadArgErr;
  }
  const uint8_t* r = AZDeref(rel);
  int32_t rc = FCountOf(r), u = LeadingParents(r);
  Bytes relRun = ComponentsFrom(r, u);
  const uint8_t* b = AZDeref(base);
  int32_t bc = FCountOf(b);
  if (u > bc) return StoreRecord(out, kPathNotAPath, 0, Bytes());
  Bytes comps = ComponentRange(b, 0, bc - u);
  comps.insert(comps.end(), relRun.begin(), relRun.end());
  return StoreRecord(out, kPathAbsolute, bc + rc - 2 * u, comps);
}

int32_t FMakeRelative(Path base, Path target, Path out) {
  if (!FIsPathOfKind(base, kPathAbsolute) || !FIsPathOfKind(target, kPathAbsolute)) {
    return kBadArgErr;
  }
  const uint8_t* b = AZDeref(base);
  const uint8_t* t = AZDeref(target);
  int32_t bc = FCountOf(b), tc = FCountOf(t), m = 0;
  int32_t bo = kPathHeaderSize, to = kPathHeaderSize;
  while (m < bc && m < tc && SameComponent(b + bo, t + to)) {
    bo += b[bo] + 1;
    to += t[to] + 1;
    ++m;
  }
  int32_t u = bc - m;
  Bytes comps(static_cast<size_t>(u), 0);
  Bytes rest = ComponentsFrom(t, m);
  comps.insert(comps.end(), rest.begin(), rest.end());
  return StoreRecord(out, kPathRelative, u + tc - m, comps);
}

int32_t FComparePaths(Path a, Path b) {
  if (!FIsPathRecord(a) || !FIsPathRecord(b)) return -1;
  const uint8_t* da = AZDeref(a);
  const uint8_t* db = AZDeref(b);
  if (FKindOf(da) != FKindOf(db)) return -1;
  int32_t ca = FCountOf(da), cb = FCountOf(db), n = ca < cb ? ca : cb;
  int32_t oa = kPathHeaderSize, ob = kPathHeaderSize;
  for (int32_t i = 0; i < n; ++i) {
    if (!SameComponent(da + oa, db + ob)) return i + 1;
    oa += da[oa] + 1;
    ob += db[ob] + 1;
  }
  return ca == cb ? 0 : n + 1;
}

// A handle that is no Path record is flattened as no path, rather than read.
int32_t FPathToFlat(Path p, uint8_t* buf) {
  int32_t n = FIsPathRecord(p) ? AZGetHandleSize(p) : 0;
  if (buf) {
    std::memcpy(buf, kFlatTag, kFlatTagSize);
    WriteBE32(buf + kFlatTagSize, static_cast<uint32_t>(n));
    if (n > 0) {
      const uint8_t* d = AZDeref(p);
      std::memcpy(buf + kFlatHeaderSize, d, static_cast<size_t>(n));
      WriteBE16(buf + kFlatHeaderSize, static_cast<uint16_t>(FKindOf(d)));
      WriteBE16(buf + kFlatHeaderSize + 2, static_cast<uint16_t>(FCountOf(d)));
    } else {
      std::memset(buf + kFlatHeaderSize, 0, 4);
    }
  }
  return n > 0 ? kFlatHeaderSize + n : kFlatNoPathSize;
}

int32_t FFlatToPath(const uint8_t* buf, int32_t length, Path* p) {
  *p = Path();
  if (!buf || length < kFlatTagSize) return 0;
  if (std::memcmp(buf, kFlatTag, kFlatTagSize) != 0) return FOldFlatToPath(buf, length, p);
  if (length < kFlatHeaderSize) return 0;
  uint32_t n = ReadBE32(buf + kFlatTagSize);
  int32_t room = length - kFlatHeaderSize;
  if (n == 0) return length >= kFlatNoPathSize ? kFlatNoPathSize : 0;
  if (n > static_cast<uint32_t>(room)) return 0;
  int32_t size = static_cast<int32_t>(n);
  if (size < kPathHeaderSize) return kFlatHeaderSize + size;
  const uint8_t* rec = buf + kFlatHeaderSize;
  int32_t kind = static_cast<int16_t>(ReadBE16(rec));
  int32_t count = static_cast<int16_t>(ReadBE16(rec + 2));
  if (kind < kPathAbsolute || kind > kPathNotAPath || count < 0) return 0;
  if (FWalkComponents(rec + kPathHeaderSize, count, size - kPathHeaderSize) < 0) return 0;
  Handle h = AZNewHandleClear(size);
  if (h) {
    uint8_t* d = AZDeref(h);
    std::memcpy(d, rec, static_cast<size_t>(size));
    FSetHeader(d, kind, count);
  }
  *p = h;
  return kFlatHeaderSize + size;
}

int32_t FOldFlatToPath(const uint8_t* buf, int32_t length, Path* p) {
  *p = Path();
  MsgPrintf("unflattening oldstyle flattened path");
  if (!buf || length < 8) return 0;
  int32_t s = static_cast<int32_t>(ReadBE32(buf));
  if (s < kPathHeaderSize) return 8;
  uint32_t k = ReadBE32(buf + 4);
  // Walk the stored components within length before anything is allocated.
  int32_t off = 8, kept = kPathHeaderSize;
  bool relative = false;
  for (uint32_t i = 0; i < k; ++i) {
    if (off >= length) return 0;
    int32_t c = buf[off];
    int32_t padded = c + 1 + ((c + 1) & 1);
    if (padded > length - off) return 0;
    if (i == 0 && c == 0) {
      relative = true;
    } else {
      kept += c + 1;
    }
    if (kept > s) return 0;
    off += padded;
  }
  int32_t count = static_cast<int32_t>(k) - (relative ? 1 : 0);
  if (count > kPathMaxSize) return 0;
  Handle h = AZNewHandleClear(s);
  if (!h) return 4;
  uint8_t* d = AZDeref(h);
  FSetHeader(d, relative ? kPathRelative : kPathAbsolute, count);
  int32_t in = 8, outOff = kPathHeaderSize;
  for (uint32_t i = 0; i < k; ++i) {
    int32_t c = buf[in];
    if (!(i == 0 && relative)) {
      std::memcpy(d + outOff, buf + in, static_cast<size_t>(c) + 1);
      outOff += c + 1;
    }
    in += c + 1 + ((c + 1) & 1);
  }
  *p = h;
  return off;
}
