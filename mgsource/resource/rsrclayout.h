// The layout of a resource file, the one place it is written down: the resource manager
// reads and writes files by it, and the independent readers (ksbdump's raw reader,
// ksbrun's loader) take its offsets, sizes and bits from here. Header only, with nothing
// but mgtypes.h below it, so that a program built without the library can include it.
//
// On disk every integer is big-endian; codes and names are never swapped.
//
// RsrcFileHeader, file offset 0:
//   OFFSET SIZE MEANING
//   0      4    magic: 'R' 'S' 'R' 'C'
//   4      2    lineEnd: 0D 0A (looked at only for version 3)
//   6      2    version: 3 as created; 2 is read too; a write-back keeps the value read
//   8      4    fileType (KRSB for codepack's files)
//   12     4    creator (KRNX for codepack's files)
//   16     4    mapOffset: file offset of the map
//   20     4    mapSize: 0 when the file holds no resources (and has no map)
//   24     4    dataAreaOffset: 32 as written
//   28     4    dataAreaSize
// A file without resources is these 32 bytes alone: mapOffset 32, mapSize 0,
// dataAreaOffset 32, dataAreaSize 0.
//
// Data entry, at dataAreaOffset + dataOffset, one per resource, packed from data-area
// offset 0 as written:
//   0      4    L: length of the data
//   4      L    the data bytes
//   4+L    0-3  zero bytes up to a multiple of 4
//
// RsrcMap, at mapOffset, the last thing in the file:
//   0      32   copy of the header (the reader takes its offsets from here)
//   32     4    next: 0 on disk (in memory: the next open-file record)
//   36     4    fileRef: 0 on disk (in memory: the file manager's reference)
//   40     4    mapAttr: the attributes when written; ignored on reading
//   44     4    typeListOffset: 52
//   48     4    nameListOffset: from the map's start; 0 while the map has no name list
//   52     4    typeCountMinusOne  (the type list starts here)
//   56     12T  RsrcTypeEntry: type, countMinusOne, refListOffset (from map offset 52)
//   ...    20N  RsrcRef, the lists of all types in type order: id, nameOffset (from the
//               name list's start, -1 for no name), rsrcAttr, dataOffset (from the data
//               area's start), dataHdl (0 on disk; in memory the data handle or 0)
//   ...         name list: SStr names, packed, to the end of the map
// The parts follow each other with no gaps in exactly this order; a map with resources
// has at least one per type, so it is at least 88 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../mgtypes.h"

// ---- Offsets and sizes --------------------------------------------------------------------
//
// The structs mirror the records for the layout asserts only: readers and writers take
// the words at their offsets, big-endian on disk (ReadBE32/WriteBE32); the resource
// manager keeps the map in the host's order in memory.

// RsrcFileHeader (32 bytes; also the first 32 bytes of every map).
struct RsrcFileHeader {
  uint8_t magic[4];
  uint8_t lineEnd[2];
  uint16_t version;
  uint32_t fileType, creator;
  int32_t mapOffset, mapSize, dataAreaOffset, dataAreaSize;
};
inline constexpr int32_t kHMagic = 0, kHLineEnd = 4, kHVersion = 6, kHFileType = 8, kHCreator = 12,
                         kHMapOffset = 16, kHMapSize = 20, kHDataAreaOffset = 24,
                         kHDataAreaSize = 28;
inline constexpr int32_t kRsrcHeaderSize = 32;
static_assert(sizeof(RsrcFileHeader) == kRsrcHeaderSize);
static_assert(offsetof(RsrcFileHeader, version) == kHVersion);
static_assert(offsetof(RsrcFileHeader, mapOffset) == kHMapOffset);
static_assert(offsetof(RsrcFileHeader, dataAreaSize) == kHDataAreaSize);

// RsrcMap's fixed part (52 bytes): the header copy, then these words.
struct RsrcMapHeader {
  RsrcFileHeader header;
  uint32_t next, fileRef, mapAttr;
  int32_t typeListOffset, nameListOffset;
};
inline constexpr int32_t kMNext = 32, kMFileRef = 36, kMAttr = 40, kMTypeListOffset = 44,
                         kMNameListOffset = 48;
inline constexpr int32_t kRsrcMapHeaderSize = 52;
static_assert(sizeof(RsrcMapHeader) == kRsrcMapHeaderSize);
static_assert(offsetof(RsrcMapHeader, mapAttr) == kMAttr);
static_assert(offsetof(RsrcMapHeader, nameListOffset) == kMNameListOffset);

// The type list: typeCountMinusOne at map offset 52, then the entries from 56.
inline constexpr int32_t kRsrcTypeList = 52;
inline constexpr int32_t kRsrcFirstTypeEntry = 56;
inline constexpr int32_t kRsrcTypeCountSize = kRsrcFirstTypeEntry - kRsrcTypeList;
static_assert(kRsrcTypeList == kRsrcMapHeaderSize, "the type list follows the map header");

// RsrcTypeEntry (12 bytes).
struct RsrcTypeEntry {
  uint32_t type;
  int32_t countMinusOne, refListOffset;
};
inline constexpr int32_t kTType = 0, kTCountMinusOne = 4, kTRefListOffset = 8;
inline constexpr int32_t kRsrcTypeEntrySize = 12;
static_assert(sizeof(RsrcTypeEntry) == kRsrcTypeEntrySize);
static_assert(offsetof(RsrcTypeEntry, refListOffset) == kTRefListOffset);

// RsrcRef (20 bytes).
struct RsrcRef {
  int32_t id, nameOffset, rsrcAttr, dataOffset;
  uint32_t dataHdl;
};
inline constexpr int32_t kRId = 0, kRNameOffset = 4, kRAttr = 8, kRDataOffset = 12, kRDataHdl = 16;
inline constexpr int32_t kRsrcRefSize = 20;
static_assert(sizeof(RsrcRef) == kRsrcRefSize);
static_assert(offsetof(RsrcRef, dataHdl) == kRDataHdl);

// The smallest map that holds resources: map header, one type, one reference.
inline constexpr int32_t kRsrcMinMapSize = kRsrcFirstTypeEntry + kRsrcTypeEntrySize + kRsrcRefSize;
static_assert(kRsrcMinMapSize == 88);

inline constexpr char kRsrcMagicText[] = "RSRC";
inline constexpr OSType kRsrcMagic = MakeOSType(kRsrcMagicText);
// The versions a reader takes; files are created with kRsrcVersion and the line end 0D 0A.
inline constexpr uint16_t kRsrcVersion = 3;
inline constexpr uint16_t kRsrcOldVersion = 2;

// A data entry: its length word, then the data, padded to a multiple of kRsrcEntryAlign.
inline constexpr int32_t kRsrcEntryLengthSize = 4;
inline constexpr int32_t kRsrcEntryAlign = 4;

// A name offset of -1: the resource has no name.
inline constexpr int32_t kRsrcNoName = -1;

// rsrcAttr bits.
inline constexpr int32_t kRsrcChanged = 0x02;    // added or changed since read: write it
inline constexpr int32_t kRsrcProtected = 0x08;  // may not be removed
// mapAttr bits.
inline constexpr int32_t kMapChanged = 0x20;
inline constexpr int32_t kMapReadOnly = 0x80;
