// The memory manager: zones of relocatable blocks reached through master pointers
// (handles) and fixed blocks (pointers), the public AZ/DS operations, heap checks,
// allocation shadowing and compaction.
//
// All manager memory lives in one arena obtained from the host at MInitMemory. Every
// address the manager keeps is an MAddr, a 32-bit offset from the arena's 16-aligned
// base (0 is none), so every listing prints the same addresses on every run. A Handle
// holds the MAddr of a master pointer; AZDeref turns it into the host pointer of its
// data. A Ptr (the data of a fixed block) is a host pointer into the arena.
//
// Two zones exist after MInitMemory: the application zone, which the AZ operations
// work on, and DSMemZone, carved out of it as a fixed block, which the DS operations
// work on. The M operations are the zone-level layer beneath both; they take the zone's
// address first and speak in MAddr data addresses.
#pragma once

#include <cstdint>

#include "../mgtypes.h"

// ---- Records -------------------------------------------------------------------------

// Statistics of one zone, filled by MemCheck (ten 32-bit words).
struct MemStats {
  int32_t freeTotSize;  // sum over the free blocks of size - 4
  int32_t freeMaxSize;  // the largest such value
  int32_t nFreeBlocks;
  int32_t allocTotSize;  // sum of the logical sizes of the allocated blocks
  int32_t allocMaxSize;
  int32_t nPointers;  // fixed blocks, master blocks included
  int32_t nUnlockedHdls;
  int32_t nLockedHdls;
  MAddr dsZone;
  MAddr appZone;
};
static_assert(sizeof(MemStats) == 40);

// Asked with the number of bytes wanted when a zone has no room; nonzero asks the
// operation to try again.
using OutOfMemoryProc = int32_t (*)(int32_t bytesWanted);

// A source addressed in 64 KB pieces through a segment selector (MHugeBlockMove).
// Consecutive pieces lie behind selectors that differ by 8.
struct FarAddr {
  uint32_t offset;
  uint16_t selector;
};

// ---- Set-up and addresses ------------------------------------------------------------

// Obtains the arena (size 0 means 131072; smaller sizes are tried when the host refuses),
// sets up the application zone and DSMemZone with 30 master blocks each. Answers 0, or
// kMemFullErr when the host gave nothing usable. A heap that would keep 40000 bytes or
// fewer besides DSMemZone ends the program with "App heap too small".
int32_t MInitMemory(int32_t size);

// The address of the application zone and of DSMemZone (0 before MInitMemory).
MAddr MAppZone();
MAddr MDSZone();

// Host pointer of an arena address (nullptr for 0), and the arena address of a host
// pointer (0 for nullptr or a pointer outside the arena).
Ptr MHostPtr(MAddr a);
MAddr MAddrOf(const void* p);

// The host pointer of a handle's data, for handles of either zone; valid until the next
// operation that may move blocks. nullptr for none, an empty handle (master pointer 0)
// or a free master pointer. No other check: pass handles you own.
Ptr AZDeref(Handle h);
inline Ptr DSDeref(Handle h) { return AZDeref(h); }

// ---- Zone-level operations (zone = address of its ZoneHeader) --------------------------

// Lays a new zone over size bytes at zone (size - 44 must be a multiple of 16).
int32_t MInitZone(MAddr zone, int32_t size);
// Data address of a new fixed block of n bytes, or 0 ("Memory full!" is printed).
MAddr MNewPtr(MAddr zone, int32_t n);
// A new handle of n bytes, or none.
Handle MNewHandle(MAddr zone, int32_t n);
// 0; kBadHandleErr when p is not inside the zone or its block is already free.
int32_t MFreePtr(MAddr zone, MAddr p);
// 0; kBadHandleErr when h is not a valid handle of the zone.
int32_t MFreeHandle(MAddr zone, Handle h);
// Logical size of h's block; an invalid handle ends the program with MGERR 3.
int32_t MGetHandleSize(MAddr zone, Handle h);
// 0; kMemFullErr when no room was found (h unchanged); kBadArgErr for n < 0.
int32_t MSetHandleSize(MAddr zone, Handle h, int32_t n);
// A free master pointer taken off the chain and set to 0, or 0.
MAddr MNewMasterPointer(MAddr zone);
// 0; kMemFullErr when no room was found for 64 more master pointers.
int32_t MNewMasterBlock(MAddr zone);
// 1 when h is a master pointer of the zone holding a data address, else 0.
int32_t MIsHandle(MAddr zone, Handle h);
// 1 when zone + 44 <= a < zone + zoneSize, else 0.
int32_t MIsInZone(MAddr zone, MAddr a);
// The handle whose master pointer holds data address p; 0 when p is outside the zone.
Handle BRecoverHandle(MAddr zone, MAddr p);
// The largest free block's size minus 12 (-12 with no free block).
int32_t MMaxFreeBlock(MAddr zone);
// Free master pointers of a zone set up by MInitZone.
int32_t MFreeMasterCount(MAddr zone);

// ---- Heap checks (active only inside the explicit check operations) -------------------

// Walks the whole zone and checks every invariant; with listing, prints every block;
// with stats, fills the record. Answers 0; a failed check ends the program.
int32_t MemCheck(MAddr zone, int32_t listing, MemStats* stats);
// Checks the free master pointer chain. Answers 0; a failed check ends the program.
int32_t MCheckFreeMasters(MAddr zone);
// Fills count bytes at p with 0xFF; answers 1 when all count bytes at p are 0xFF.
void MBlapFill(void* p, int32_t count);
int32_t MIsBlapped(const void* p, int32_t count);
// Prints a report on the handle h of DSMemZone; changes nothing.
void DSDiagnose(Handle h);

// ---- Shadowing of application-zone allocations -----------------------------------------

void MStartShadowing();
void MStopShadowing();
// kind 1 for a handle (address = the Handle's MAddr), 0 for a pointer (its data MAddr).
void MShadowAlloc(uint32_t pc, int32_t kind, MAddr address);
void MShadowFree(uint32_t pc, int32_t kind, MAddr address);
void MReportLeaks();
// Index of the last record holding address (0 finds the highest free record), or -1.
int32_t MFindShadow(MAddr address);
// Fills the SStr name (256 bytes) and offset of the routine holding pc; nonzero when
// found. This program has no symbol table: it always answers 0.
int32_t MLookupSymbol(uint32_t pc, uint8_t* name, int32_t* offset);

// ---- Compaction and block moves --------------------------------------------------------

// Slides unlocked handles of the application zone down; answers the largest free block
// minus 12 afterwards (0 with no free block), -1 when the heap check fails.
int32_t MCompactZone(MAddr zone);
// Compacts the application zone and prints "Compacted Memory". Answers 0.
int32_t AZCompact();
// Copies size bytes from the far address src (advanced in place) to dst, with trace
// lines; the source pieces are read through MSetSelectorBase's table.
void MHugeBlockMove(FarAddr* src, void* dst, int32_t size);
// Makes selector sel name the 64 KB piece at base (nullptr removes it).
void MSetSelectorBase(uint16_t sel, const uint8_t* base);

// ---- Public operations: application zone (AZ) and DSMemZone (DS) -----------------------
//
// AZ operations check their handles (MGERR 3 on an invalid one, except where noted),
// record allocations while shadowing is on and, during explicit heap checks, assert
// alignment. DS operations do no checks of their own.

// A new handle of n bytes, or none (memory full).
Handle AZNewHandle(int32_t n);
// As AZNewHandle, the n data bytes set to 0.
Handle AZNewHandleClear(int32_t n);
// The data of a new fixed block of n bytes, or nullptr (memory full).
Ptr AZNewPtr(int32_t n);
// As AZNewPtr, the n bytes set to 0.
Ptr AZNewPtrClear(int32_t n);
// Frees h and its block: 0, or 3 for an invalid handle (no report).
int32_t AZFreeHandle(Handle h);
// Frees the fixed block whose data is p: 0, or 3 when p is no live block of the zone.
int32_t AZFreePtr(Ptr p);
// The logical size of h's data.
int32_t AZGetHandleSize(Handle h);
// Resizes h's data to n bytes (the block may move): 0, 1 for n < 0, 2 memory full.
int32_t AZSetHandleSize(Handle h, int32_t n);
// As AZSetHandleSize; bytes added past the old size are set to 0.
int32_t AZSetHandleSizeClear(Handle h, int32_t n);
// Puts a new copy of *hVar's handle into *hVar (the old one stays allocated): 0 or 2.
int32_t AZDuplicateHandle(Handle* hVar);
// Appends a copy of src's bytes (as they were before the call) to dst: 0 or 2.
int32_t AZAppendHandle(Handle src, Handle dst);
// Appends n bytes to h's data: 0 or 2 (h unchanged).
int32_t AZAppendBytes(const void* bytes, Handle h, int32_t n);
// A new handle holding a copy of n bytes into *hVar (none on failure): 0 or 2.
int32_t AZNewHandleFromBytes(const void* bytes, Handle* hVar, int32_t n);
// Makes h's data exactly the n bytes given: 0 or 2 (h unchanged).
int32_t AZSetHandleBytes(const void* bytes, Handle h, int32_t n);
// Resizes h to n bytes: 0, 1 when h's data lies outside the zone, 2 memory full.
int32_t AZReallocHandle(Handle h, int32_t n);
// Frees h's block and leaves h allocated and empty (master pointer 0): 0 or a code.
int32_t AZFreeHandleBlock(Handle h);
// The handle whose data is p, or none; p outside the zone is MGERR 3.
Handle AZRecoverHandle(Ptr p);
// Adds 64 free master pointers: 0 or 2.
int32_t AZNewMasterBlock();
// 0 when h is a valid handle of the zone, else 3 (no report).
int32_t AZCheckHandle(Handle h);
// 0 when p lies inside the zone, else 3.
int32_t AZCheckPtr(const void* p);
// The largest free block's size minus 12.
int32_t AZMaxFreeBlock();
// An explicit heap check of the zone, every block listed when listing is nonzero: 0.
int32_t AZMemCheck(int32_t listing);
// An explicit heap check of the zone filling *stats: 0.
int32_t AZMemStats(MemStats* stats);
// Stores the callback asked for room when the zone is full (nullptr: none).
void AZSetOutOfMemoryProc(OutOfMemoryProc proc);
// Locks h's block against moves: 0, or 3 for an invalid handle (no report).
int32_t AZLockHandle(Handle h);
// Unlocks h's block: 0, or 3 for an invalid handle (no report, nothing changed).
int32_t AZUnlockHandle(Handle h);
// The flags word of h's block.
uint32_t AZGetHandleFlags(Handle h);
// Stores flags into the flags word of h's block.
void AZSetHandleFlags(Handle h, uint32_t flags);
// Reserved operations of a larger host: they check h and do nothing else.
void AZReservedHandleOp1(Handle h);
void AZReservedHandleOp2(Handle h);

// The DS operations: each does in DSMemZone what its AZ twin does in the application
// zone, with no checks, shadowing or assertions of its own (an invalid handle is caught
// only where the zone-level operation checks).
Handle DSNewHandle(int32_t n);                                  // as AZNewHandle
Handle DSNewHandleClear(int32_t n);                             // as AZNewHandleClear
Ptr DSNewPtr(int32_t n);                                        // as AZNewPtr
Ptr DSNewPtrClear(int32_t n);                                   // as AZNewPtrClear
int32_t DSFreeHandle(Handle h);                                 // as AZFreeHandle
int32_t DSFreePtr(Ptr p);                                       // as AZFreePtr
int32_t DSGetHandleSize(Handle h);                              // as AZGetHandleSize
int32_t DSSetHandleSize(Handle h, int32_t n);                   // as AZSetHandleSize
int32_t DSSetHandleSizeClear(Handle h, int32_t n);              // as AZSetHandleSizeClear
int32_t DSDuplicateHandle(Handle* hVar);                        // as AZDuplicateHandle
int32_t DSAppendHandle(Handle src, Handle dst);                 // as AZAppendHandle
int32_t DSAppendBytes(const void* bytes, Handle h, int32_t n);  // as AZAppendBytes
// as AZNewHandleFromBytes
int32_t DSNewHandleFromBytes(const void* bytes, Handle* hVar, int32_t n);
int32_t DSSetHandleBytes(const void* bytes, Handle h, int32_t n);  // as AZSetHandleBytes
int32_t DSReallocHandle(Handle h, int32_t n);                      // as AZReallocHandle
int32_t DSFreeHandleBlock(Handle h);                               // as AZFreeHandleBlock
Handle DSRecoverHandle(Ptr p);                                     // as AZRecoverHandle
int32_t DSNewMasterBlock();                                        // as AZNewMasterBlock
int32_t DSCheckHandle(Handle h);                                   // as AZCheckHandle
int32_t DSCheckPtr(const void* p);                                 // as AZCheckPtr
int32_t DSMaxFreeBlock();                                          // as AZMaxFreeBlock
int32_t DSMemCheck(int32_t listing);                               // as AZMemCheck
int32_t DSMemStats(MemStats* stats);                               // as AZMemStats
void DSSetOutOfMemoryProc(OutOfMemoryProc proc);                   // as AZSetOutOfMemoryProc
