// Internals shared by the resource manager's units: the record layouts with their
// offsets, word access to the in-memory map, the module state, the format layer over byte
// buffers, and the file-level helpers the resource operations call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "resource/resource.h"
#include "resource/rsrcindex.h"

// ---- Layouts ----------------------------------------------------------------------------
//
// The structs mirror the records for the layout asserts only: the code reads and writes
// the words at their offsets, big-endian on disk (ReadBE32/WriteBE32) and in the host's
// order in memory (RdI32/WrI32).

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
inline constexpr int32_t kHeaderSize = 32;
static_assert(sizeof(RsrcFileHeader) == kHeaderSize);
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
inline constexpr int32_t kMapHeaderSize = 52;
static_assert(sizeof(RsrcMapHeader) == kMapHeaderSize);
static_assert(offsetof(RsrcMapHeader, mapAttr) == kMAttr);
static_assert(offsetof(RsrcMapHeader, nameListOffset) == kMNameListOffset);

// The type list: typeCountMinusOne at map offset 52, then the entries from 56.
inline constexpr int32_t kTypeList = 52;
inline constexpr int32_t kFirstTypeEntry = 56;

// RsrcTypeEntry (12 bytes).
struct RsrcTypeEntry {
  uint32_t type;
  int32_t countMinusOne, refListOffset;
};
inline constexpr int32_t kTType = 0, kTCountMinusOne = 4, kTRefListOffset = 8;
inline constexpr int32_t kTypeEntrySize = 12;
static_assert(sizeof(RsrcTypeEntry) == kTypeEntrySize);
static_assert(offsetof(RsrcTypeEntry, refListOffset) == kTRefListOffset);

// RsrcRef (20 bytes).
struct RsrcRef {
  int32_t id, nameOffset, rsrcAttr, dataOffset;
  uint32_t dataHdl;
};
inline constexpr int32_t kRId = 0, kRNameOffset = 4, kRAttr = 8, kRDataOffset = 12, kRDataHdl = 16;
inline constexpr int32_t kRefSize = 20;
static_assert(sizeof(RsrcRef) == kRefSize);
static_assert(offsetof(RsrcRef, dataHdl) == kRDataHdl);

// The smallest map that holds resources: map header, one type, one reference.
inline constexpr int32_t kMinMapSize = kFirstTypeEntry + kTypeEntrySize + kRefSize;
static_assert(kMinMapSize == 88);

inline constexpr OSType kRsrcMagic = MakeOSType("RSRC");

// ---- Word access to a record in the host's order ------------------------------------------

inline int32_t RdI32(const uint8_t* m, int32_t off) {
  int32_t v;
  std::memcpy(&v, m + off, sizeof v);
  return v;
}
inline void WrI32(uint8_t* m, int32_t off, int32_t v) { std::memcpy(m + off, &v, sizeof v); }
inline uint32_t RdU32(const uint8_t* m, int32_t off) {
  uint32_t v;
  std::memcpy(&v, m + off, sizeof v);
  return v;
}
inline void WrU32(uint8_t* m, int32_t off, uint32_t v) { std::memcpy(m + off, &v, sizeof v); }

// ---- Lookups in a map in the host's order ----------------------------------------------------
// Map offsets throughout: a type entry's offset te, a reference's offset ref.

// A map holds resources when its mapSize is above 32 (it is then at least 88 bytes).
inline bool RMHasResources(const uint8_t* m) { return RdI32(m, kHMapSize) > kHeaderSize; }
inline int32_t RMTypeCount(const uint8_t* m) {
  return RMHasResources(m) ? RdI32(m, kTypeList) + 1 : 0;
}
inline int32_t RMTypeEntry(int32_t index) { return kFirstTypeEntry + kTypeEntrySize * index; }
inline int32_t RMTypeSize(const uint8_t* m, int32_t te) {
  return RdI32(m, te + kTCountMinusOne) + 1;
}
inline int32_t RMRefAt(const uint8_t* m, int32_t te, int32_t index) {
  return kTypeList + RdI32(m, te + kTRefListOffset) + kRefSize * index;
}
inline OSType RMTypeOf(const uint8_t* m, int32_t te) { return RdU32(m, te + kTType); }
inline Handle RMDataHdl(const uint8_t* m, int32_t ref) { return Handle(RdU32(m, ref + kRDataHdl)); }
// The type's entry, or -1.
int32_t RMFindType(const uint8_t* m, OSType type);
// The reference of the id in the type's list, or -1.
int32_t RMFindId(const uint8_t* m, int32_t te, int32_t id);
// Number of resources: the sum over the types of countMinusOne + 1.
int32_t RMTotalCount(const uint8_t* m);

// ---- Format layer over byte buffers (rsrcformat.cpp) -------------------------------------------

// Checks the 32 big-endian header bytes: magic RSRC, and version 3 with line end 0D 0A or
// version 2 with any. 0 or 13.
int32_t RFCheckHeader(const uint8_t* disk);
// Whether the big-endian header's map and data area lie inside a file of fileSize bytes.
bool RFHeaderInFile(const uint8_t* disk, int64_t fileSize);
// Checks a big-endian map of size bytes read from a file of fileSize bytes before it is
// trusted: its header copy as RFCheckHeader and RFHeaderInFile; typeListOffset 52; at
// least one type and one reference; the type list, the reference lists (type order, no
// gap) and the name list in that order and to the map's end; no type twice, no id twice
// in a type; every nameOffset -1, or (with a name list) a name that ends inside it, and
// no two names sharing bytes. 0 or 13.
int32_t RFCheckMap(const uint8_t* disk, int32_t size, int64_t fileSize);
// Converts a map checked by RFCheckMap to the host's order in place: dataHdl, next and
// fileRef 0, every rsrcChanged bit clear, mapSize the map's size.
void RFMapToHost(uint8_t* m, int32_t size);
// The header's 32 bytes, big-endian to the host's order and back.
void RFHeaderToHost(const uint8_t* disk, uint8_t* m);
void RFHeaderToDisk(const uint8_t* m, uint8_t* disk);
// Encodes whole fields of the host-order map m (size bytes) from offset pos (a field
// boundary) into out, at most cap bytes (cap >= 52), as they go on disk: big-endian, the
// reserved words next, fileRef and every dataHdl 0. Answers the bytes written.
int32_t RFEncodeMap(const uint8_t* m, int32_t size, int32_t pos, uint8_t* out, int32_t cap);
// Bytes a data entry of length bytes of data takes: 4 + length + pad to a multiple of 4.
inline int64_t RFEntrySize(int64_t length) { return 4 + length + ((4 - length % 4) % 4); }
// The 32 header bytes of a new file that holds no resources.
void RFEmptyHeader(OSType fileType, OSType creator, uint8_t* disk);

// ---- Module state ------------------------------------------------------------------------------

// What the write-back needs of an open file beside its record: the host path it replaces
// and the mode it was opened in.
struct RFileSide {
  FileRef fileRef = 0;
  int32_t readOnly = 0;
  std::string hostPath;
};

// The resource most recently added or fetched; checked against the maps before use.
struct RsrcCache {
  Handle rec;
  OSType type = 0;
  Handle h;
  int32_t id = 0;
};

struct RsrcState {
  Handle openFiles;  // the most recently opened record; the rest through next
  int32_t lastError = 0;
  int16_t loading = 1;
  RsrcCache cache;
  int32_t uniqueCounter = 128;
  std::vector<RFileSide> sides;
  RIndexState index;
};
extern RsrcState gRsrc;

// Stores e as the last error and answers it.
inline int32_t RSetError(int32_t e) {
  gRsrc.lastError = e;
  return e;
}

// ---- File-level helpers (rsrcfile.cpp) ---------------------------------------------------------

// The open-file record of fileRef and the one before it in the list (none for the head).
// 0 or 13.
int32_t RFindFile(FileRef fileRef, Handle* rec, Handle* prev);
// Whether rec is in the list of open resource files.
bool RIsOpenRecord(Handle rec);
// Seeks to the data entry at dataOffset of rec's file and reads its length word; the file
// is then at the entry's data. 4 when the length word or the data would lie outside the
// data area; else the file manager's code.
int32_t RReadEntryLength(Handle rec, int32_t dataOffset, int32_t* length);
// The write-back of one open file (RUpdateFile without the lookup).
int32_t RWriteBack(Handle rec);

// One reference of the work list: its map offset and the words the write-back changes.
struct RWorkItem {
  int32_t dataOffset;  // as read; the sort key
  int32_t ref;         // the reference's map offset
  int32_t attr;        // rsrcAttr as read
  int32_t newOffset;   // where the write-back puts the entry
};
static_assert(sizeof(RWorkItem) == 16);
// Gathers every reference of rec's map in map order into a new fixed block (*items, which
// the caller frees with AZFreePtr); *k the number gathered, *total the number the type
// list counts. 2 when the block cannot be allocated.
int32_t RGatherRefs(Handle rec, RWorkItem** items, int32_t* k, int32_t* total);

// For tests: forgets every open file and puts the module state back to its start, without
// freeing anything (the memory manager is torn down beside it).
void RTestReset();
