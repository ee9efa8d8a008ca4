// The resource file format over byte buffers: header and map checks, the conversion of a
// map between its disk form and the host's order, and lookups in a host-order map.
#include <algorithm>
#include <vector>

#include "resource/resource_internal.h"
#include "support/strutil.h"

namespace {

int32_t BE32(const uint8_t* p, int64_t off) { return static_cast<int32_t>(ReadBE32(p + off)); }

// Converts the 32-bit word at off between big-endian and the host's order.
void FlipI32(uint8_t* m, int32_t off) { WrU32(m, off, ReadBE32(m + off)); }

// A slice [off, off + len) of a file of fileSize bytes, in 64 bits: no wrap-around.
bool InFile(int64_t off, int64_t len, int64_t fileSize) {
  return off >= 0 && len >= 0 && off <= fileSize && len <= fileSize - off;
}

// A map written by the resource manager lists most of what its check collects in order
// already: a pass that finds it so spares the sort.
void SortUnlessSorted(std::vector<int64_t>& values) {
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
}

// Whether values holds one value twice; may sort them on the way. Ids and type codes of
// a real map lie close together: one bit for each value between the least and the
// largest answers without a sort.
bool HasRepeat(std::vector<int64_t>& values) {
  if (values.size() < 2) return false;
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  uint64_t span = static_cast<uint64_t>(*hi - *lo);
  if (span / 64 <= values.size()) {
    std::vector<uint64_t> bits(span / 64 + 1, 0);
    int64_t least = *lo;
    for (int64_t v : values) {
      uint64_t k = static_cast<uint64_t>(v - least);
      uint64_t bit = uint64_t{1} << (k % 64);
      if (bits[k / 64] & bit) return true;
      bits[k / 64] |= bit;
    }
    return false;
  }
  SortUnlessSorted(values);
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

// Whether two of the ranges [start, end) (none empty, all inside [0, size)) share a byte:
// each range's bytes are marked in turn, so a byte found marked already is shared.
bool RangesOverlap(const std::vector<std::pair<int32_t, int32_t>>& ranges, int64_t size) {
  std::vector<uint64_t> bits(static_cast<size_t>(size / 64 + 1), 0);
  for (const auto& [start, end] : ranges) {
    for (int64_t b = start; b < end; ++b) {
      uint64_t bit = uint64_t{1} << (b % 64);
      uint64_t& word = bits[static_cast<size_t>(b / 64)];
      if (word & bit) return true;
      word |= bit;
    }
  }
  return false;
}

}  // namespace

// ---- Header ---------------------------------------------------------------------------------

int32_t RFCheckHeader(const uint8_t* disk) {
  if (RdU32(disk, kHMagic) != kRsrcMagic) return kNotRsrcFileErr;
  uint16_t version = ReadBE16(disk + kHVersion);
  if (version == kRsrcOldVersion) return kNoErr;
  if (version == kRsrcVersion && disk[kHLineEnd] == 0x0D && disk[kHLineEnd + 1] == 0x0A)
    return kNoErr;
  return kNotRsrcFileErr;
}

bool RFHeaderInFile(const uint8_t* disk, int64_t fileSize) {
  return InFile(BE32(disk, kHMapOffset), BE32(disk, kHMapSize), fileSize) &&
         InFile(BE32(disk, kHDataAreaOffset), BE32(disk, kHDataAreaSize), fileSize);
}

void RFHeaderToHost(const uint8_t* disk, uint8_t* m) {
  MoveBytes(disk, m, kRsrcHeaderSize);
  uint16_t version = ReadBE16(disk + kHVersion);
  std::memcpy(m + kHVersion, &version, sizeof version);
  for (int32_t off : {kHMapOffset, kHMapSize, kHDataAreaOffset, kHDataAreaSize}) {
    FlipI32(m, off);
  }
}

void RFHeaderToDisk(const uint8_t* m, uint8_t* disk) {
  MoveBytes(m, disk, kRsrcHeaderSize);
  uint16_t version;
  std::memcpy(&version, m + kHVersion, sizeof version);
  WriteBE16(disk + kHVersion, version);
  for (int32_t off : {kHMapOffset, kHMapSize, kHDataAreaOffset, kHDataAreaSize}) {
    WriteBE32(disk + off, RdU32(m, off));
  }
}

void RFEmptyHeader(OSType fileType, OSType creator, uint8_t* disk) {
  WrU32(disk, kHMagic, kRsrcMagic);
  disk[kHLineEnd] = 0x0D;
  disk[kHLineEnd + 1] = 0x0A;
  WriteBE16(disk + kHVersion, kRsrcVersion);
  WrU32(disk, kHFileType, fileType);
  WrU32(disk, kHCreator, creator);
  WriteBE32(disk + kHMapOffset, kRsrcHeaderSize);
  WriteBE32(disk + kHMapSize, 0);
  WriteBE32(disk + kHDataAreaOffset, kRsrcHeaderSize);
  WriteBE32(disk + kHDataAreaSize, 0);
}

// ---- Map checks -------------------------------------------------------------------------------

// Every later operation on the map moves its parts by their offsets, so the parts must
// lie where those offsets say, in their one order, before the map is used at all.
int32_t RFCheckMap(const uint8_t* disk, int32_t size, int64_t fileSize) {
  if (size < kRsrcMinMapSize) return kNotRsrcFileErr;
  if (RFCheckHeader(disk) != kNoErr || !RFHeaderInFile(disk, fileSize)) return kNotRsrcFileErr;
  if (BE32(disk, kMTypeListOffset) != kRsrcTypeList) return kNotRsrcFileErr;

  int64_t typeCountMinusOne = BE32(disk, kRsrcTypeList);
  if (typeCountMinusOne < 0) return kNotRsrcFileErr;
  int64_t types = typeCountMinusOne + 1;
  // Each type has a reference of 20 bytes besides its 12-byte entry.
  if (kRsrcFirstTypeEntry + types * (kRsrcTypeEntrySize + kRsrcRefSize) > size)
    return kNotRsrcFileErr;
  int64_t refsStart = kRsrcFirstTypeEntry + types * kRsrcTypeEntrySize;

  std::vector<int64_t> typeCodes;
  int64_t refs = 0;
  for (int64_t t = 0; t < types; ++t) {
    int64_t te = kRsrcFirstTypeEntry + t * kRsrcTypeEntrySize;
    int64_t countMinusOne = BE32(disk, te + kTCountMinusOne);
    if (countMinusOne < 0) return kNotRsrcFileErr;
    if (BE32(disk, te + kTRefListOffset) != refsStart - kRsrcTypeList + refs * kRsrcRefSize) {
      return kNotRsrcFileErr;
    }
    refs += countMinusOne + 1;
    if (refsStart + refs * kRsrcRefSize > size) return kNotRsrcFileErr;
    typeCodes.push_back(RdU32(disk, static_cast<int32_t>(te)));
  }
  if (HasRepeat(typeCodes)) return kNotRsrcFileErr;

  int64_t refsEnd = refsStart + refs * kRsrcRefSize;
  int64_t nameList = BE32(disk, kMNameListOffset);
  if (nameList == 0 ? refsEnd != size : nameList != refsEnd) return kNotRsrcFileErr;
  int64_t namesSize = nameList == 0 ? 0 : size - nameList;

  // Offsets inside the map, which is smaller than 2^31 bytes.
  std::vector<std::pair<int32_t, int32_t>> names;
  names.reserve(static_cast<size_t>(refs));
  int64_t ref = refsStart;
  std::vector<int64_t> ids;
  for (int64_t t = 0; t < types; ++t) {
    int64_t te = kRsrcFirstTypeEntry + t * kRsrcTypeEntrySize;
    ids.clear();
    for (int64_t i = 0, n = BE32(disk, te + kTCountMinusOne) + 1; i < n; ++i, ref += kRsrcRefSize) {
      ids.push_back(BE32(disk, ref + kRId));
      int64_t nameOffset = BE32(disk, ref + kRNameOffset);
      if (nameOffset == kRsrcNoName) continue;
      if (nameList == 0 || nameOffset < 0 || nameOffset >= namesSize) return kNotRsrcFileErr;
      int64_t end = nameOffset + 1 + disk[nameList + nameOffset];
      if (end > namesSize) return kNotRsrcFileErr;
      names.emplace_back(static_cast<int32_t>(nameOffset), static_cast<int32_t>(end));
    }
    if (HasRepeat(ids)) return kNotRsrcFileErr;
  }
  // A removal takes a name's bytes out of the list: no other reference may use them.
  if (RangesOverlap(names, namesSize)) return kNotRsrcFileErr;
  return kNoErr;
}

void RFMapToHost(uint8_t* m, int32_t size) {
  uint8_t header[kRsrcHeaderSize];
  MoveBytes(m, header, kRsrcHeaderSize);
  RFHeaderToHost(header, m);
  WrU32(m, kMNext, 0);
  WrU32(m, kMFileRef, 0);
  for (int32_t off : {kMAttr, kMTypeListOffset, kMNameListOffset, kRsrcTypeList}) FlipI32(m, off);
  int32_t types = RdI32(m, kRsrcTypeList) + 1;
  for (int32_t t = 0; t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    FlipI32(m, te + kTCountMinusOne);
    FlipI32(m, te + kTRefListOffset);
    for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
      int32_t ref = RMRefAt(m, te, i);
      for (int32_t off : {kRId, kRNameOffset, kRAttr, kRDataOffset}) FlipI32(m, ref + off);
      // A reference read from disk starts unchanged; its other bits are kept.
      WrI32(m, ref + kRAttr, RdI32(m, ref + kRAttr) & ~kRsrcChanged);
      WrU32(m, ref + kRDataHdl, 0);
    }
  }
  WrI32(m, kHMapSize, size);
}

// ---- Map encoding ----------------------------------------------------------------------------

int32_t RFEncodeMap(const uint8_t* m, int32_t size, int32_t pos, uint8_t* out, int32_t cap) {
  int32_t types = size > kRsrcMapHeaderSize ? RdI32(m, kRsrcTypeList) + 1 : 0;
  int32_t refsStart = RMTypeEntry(types);
  int32_t refsEnd = refsStart + kRsrcRefSize * (types > 0 ? RMTotalCount(m) : 0);
  int32_t n = 0;
  while (pos < size) {
    uint8_t* o = out + n;
    int32_t len;
    if (pos == 0) {
      len = kRsrcMapHeaderSize;
      if (cap - n < len) break;
      RFHeaderToDisk(m, o);
      WriteBE32(o + kMNext, 0);
      WriteBE32(o + kMFileRef, 0);
      for (int32_t off : {kMAttr, kMTypeListOffset, kMNameListOffset}) {
        WriteBE32(o + off, RdU32(m, off));
      }
    } else if (pos == kRsrcTypeList) {
      len = 4;
      if (cap - n < len) break;
      WriteBE32(o, RdU32(m, pos));
    } else if (pos < refsStart) {
      len = kRsrcTypeEntrySize;
      if (cap - n < len) break;
      WrU32(o, kTType, RdU32(m, pos + kTType));
      WriteBE32(o + kTCountMinusOne, RdU32(m, pos + kTCountMinusOne));
      WriteBE32(o + kTRefListOffset, RdU32(m, pos + kTRefListOffset));
    } else if (pos < refsEnd) {
      len = kRsrcRefSize;
      if (cap - n < len) break;
      for (int32_t off : {kRId, kRNameOffset, kRAttr, kRDataOffset}) {
        WriteBE32(o + off, RdU32(m, pos + off));
      }
      WriteBE32(o + kRDataHdl, 0);
    } else {
      len = std::min(size - pos, cap - n);
      if (len == 0) break;
      MoveBytes(m + pos, o, len);
    }
    n += len;
    pos += len;
  }
  return n;
}

// ---- Lookups -----------------------------------------------------------------------------------

int32_t RMFindType(const uint8_t* m, OSType type) {
  for (int32_t t = 0, n = RMTypeCount(m); t < n; ++t) {
    if (RMTypeOf(m, RMTypeEntry(t)) == type) return RMTypeEntry(t);
  }
  return -1;
}

int32_t RMFindId(const uint8_t* m, int32_t te, int32_t id) {
  for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) {
    int32_t ref = RMRefAt(m, te, i);
    if (RdI32(m, ref + kRId) == id) return ref;
  }
  return -1;
}

int32_t RMTotalCount(const uint8_t* m) {
  int32_t total = 0;
  for (int32_t t = 0, n = RMTypeCount(m); t < n; ++t) total += RMTypeSize(m, RMTypeEntry(t));
  return total;
}
