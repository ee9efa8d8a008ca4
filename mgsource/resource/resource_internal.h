// Internals shared by the resource manager's units: word access to the in-memory map, the module
// state, the format layer over byte buffers, and the file-level helpers the resource operations
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "resource/resource.h"
#include "resource/rsrcindex.h"
#include "support/strutil.h"

// ---- Word access to a record in the host's order ------------------------------------------

inline int32_t RdI32(const uint8_t* m, int32_t off) { return LoadHost<int32_t>(m + off); }
inline void WrI32(uint8_t* m, int32_t off, int32_t v) { StoreHost(m + off, v); }
inline uint32_t RdU32(const uint8_t* m, int32_t off) { return LoadHost<uint32_t>(m + off); }
inline void WrU32(uint8_t* m, int32_t off, uint32_t v) { StoreHost(m + off, v); }

// ---- Lookups in a map in the host's order ----------------------------------------------------
// Map offsets throughout: a type entry's offset te, a reference's offset ref.

// A map holds resources when its mapSize is above 32 (it is then at least 88 bytes).
inline bool RMHasResources(const uint8_t* m) { return RdI32(m, kHMapSize) > kRsrcHeaderSize; }
inline int32_t RMTypeCount(const uint8_t* m) {
  return RMHasResources(m) ? RdI32(m, kRsrcTypeList) + 1 : 0;
}
inline int32_t RMTypeEntry(int32_t index) {
  return kRsrcFirstTypeEntry + kRsrcTypeEntrySize * index;
}
inline int32_t RMTypeSize(const uint8_t* m, int32_t te) {
  return RdI32(m, te + kTCountMinusOne) + 1;
}
inline int32_t RMRefAt(const uint8_t* m, int32_t te, int32_t index) {
  return kRsrcTypeList + RdI32(m, te + kTRefListOffset) + kRsrcRefSize * index;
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

// What the write-back needs of an open file beside its record: the Path it replaces (a
// copy of the one it was opened by, freed at the close) and the mode it was opened in.
struct RFileSide {
  FileRef fileRef = 0;
  int32_t readOnly = 0;
  std::string hostPath;  // the file's host path, for the write-back beside it
  // Data handles of the resources added since the file was last read or written: their
  // data is in no entry of the file, whatever their attributes say.
  std::unordered_set<uint32_t> unwritten;
};
// The file's record beside the open file f, or nullptr.
RFileSide* RSideOf(FileRef f);
// A resource of rec's file now holds its data in h (added), or no longer holds h.
void RNoteAdded(Handle rec, Handle h);
void RNoteGone(Handle rec, Handle h);

// The resource most recently added or fetched; checked against the maps before use.
struct RsrcCache {
  Handle rec;
  OSType type = 0;
  Handle h;
  int32_t id = 0;
};

// Resources added to one type of one map whose bytes have not been moved into place yet.
// A new reference goes to the front of its type's list and its name to the end of the map,
// so each add would move everything behind the list; a run of adds to one type instead
// keeps the map's header and type list up to date at once, grows the record by each add's
// size as before, and moves the bytes once, when anything next reads the map.
struct RPendingAdds {
  Handle rec;                  // none when nothing waits
  int32_t te = 0;              // the type's entry
  int32_t first = 0;           // the type's first reference when the run began
  int32_t refsEnd = 0;         // the end of all references then
  int32_t size = 0;            // the map's size then
  std::vector<uint8_t> refs;   // the new references in the order added
  std::vector<uint8_t> names;  // their names (SStr, empty ones left out) in the same order
};

struct RsrcState {
  Handle openFiles;  // the most recently opened record; the rest through next
  int32_t lastError = 0;
  int16_t loading = 1;
  RsrcCache cache;
  int32_t uniqueCounter = 128;
  std::vector<RFileSide> sides;
  RIndexState index;
  RPendingAdds pending;
  // Off in tests only: every add then moves the map's bytes at once, the reference the
  // waiting adds are checked against.
  bool deferAdds = true;
};
extern RsrcState gRsrc;

// Moves the waiting adds into rec's map (when they are rec's), or into whichever map they
// belong to. Everything that reads a map's references or names calls one of them first.
void RSettleMap(Handle rec);
void RSettleAll();

// Stores e as the last error and answers it.
inline int32_t RSetError(int32_t e) {
  gRsrc.lastError = e;
  return e;
}

// ---- Removal by type and id (resource.cpp) -----------------------------------------------------
//
// For a tool that takes resources out of a file without needing their data: the lookups
// and the removal work on map offsets, so no resource is loaded on the way.

// The map offset of fileRef's reference of type and id and its attributes. 0, 13, or 15
// when the file has no such resource.
int32_t RFindRef(FileRef fileRef, OSType type, int32_t id, int32_t* ref, int32_t* attrs);
// The check a load makes of the reference's data entry before it reads it (see
// RReadEntryLength): 0 when the entry lies in the data area.
int32_t RCheckRefEntry(FileRef fileRef, int32_t ref);
// Takes the references at the given offsets out of fileRef's map in one pass, as
// RRemoveMany does for handles: 14 when one is given twice, 15 when one is protected
// (nothing removed then). The data handle of a loaded one is the caller's afterwards.
int32_t RRemoveRefs(FileRef fileRef, const int32_t* refs, int32_t count);

// ---- File-level helpers (rsrcfile.cpp) ---------------------------------------------------------

// The open-file record of fileRef and the one before it in the list (none for the head),
// with the waiting adds of its map settled. 0 or 13.
int32_t RFindFile(FileRef fileRef, Handle* rec, Handle* prev);
// The same without settling: only the header and the type list may be read then.
int32_t RFindFileAsIs(FileRef fileRef, Handle* rec, Handle* prev);
// Whether rec is in the list of open resource files.
bool RIsOpenRecord(Handle rec);
// Reads the length word of the data entry at dataOffset of rec's file. 4 when the length word or
// the data would lie outside the data area; else the file manager's code.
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
// The work list: in the zone, a fixed block of one 4-byte pointer per reference (the
// address of the reference in the map), as the write-back's memory use is laid down;
// beside it, on the host, what the write-back needs of each reference.
struct RWorkList {
  Ptr block = nullptr;
  std::vector<RWorkItem> items;
};
// Gathers every reference of rec's map in map order into a new work list; items.size()
// the number gathered, *total the number the type list counts. 2 when the block (or the
// host's list) cannot be allocated.
int32_t RGatherRefs(Handle rec, RWorkList* list, int32_t* total);
// Writes the list's pointers in the items' present order into its block and frees it.
void RFreeWorkList(Handle rec, RWorkList* list);

// For tests: forgets every open file and puts the module state back to its start, without
// freeing anything (the memory manager is torn down beside it).
void RTestReset();
