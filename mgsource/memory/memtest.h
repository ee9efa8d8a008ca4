// Test support of the memory manager: not part of its public operations.
//
// Tests start and stop the manager many times in one process, simulate a host that
// refuses memory and make chosen allocations fail, so that every out-of-memory path of
// the managers above can be driven.
#pragma once

#include <cstdint>

#include "mgtypes.h"

// Returns the arena to the host and forgets every zone, the shadow table and every test
// switch, so that MInitMemory can run again.
void MTestTeardown();

// Replaces the host allocator MInitMemory asks for its one block (alloc answers nullptr
// to refuse; release gives the block back at teardown). nullptr restores the default,
// which refuses sizes of 0 or less.
void MTestSetHostAllocator(void* (*alloc)(int32_t size), void (*release)(void* p));
// Makes the default host allocator refuse every request above maxSize (0: refuse none).
void MTestRefuseHostAbove(int32_t maxSize);

// Turns free-list filling on for the next MInitMemory, whatever the preference says.
void MTestSetFreeListBlapping(int32_t on);

// Makes the Nth counted allocation from now fail as if its zone had no room (0: none).
// Counted are the zone-level MNewPtr (so also every AZ/DS pointer and master block),
// MNewHandle (every AZ/DS handle) and every MSetHandleSize that grows a block, in either
// zone. MInitMemory's own allocations and compaction's moves are not counted. A failed
// allocation behaves as a real one: the out-of-memory callback is asked, "Memory full!"
// is printed where the zone prints it, zoneError becomes 2.
void MTestFailNthAlloc(int32_t n);
// Counted allocations since the last MTestFailNthAlloc or teardown.
int32_t MTestAllocCount();

// Turns the checks inside the zone-level operations on or off outside an explicit check
// (they are normally on only during AZMemCheck and its kin). Answers the old value.
int32_t MTestSetHeapCheck(int32_t on);

// Zones set up from now on (on 0: the default) keep no index beside them and find their
// free blocks and master blocks by walking the zone's own list and chain: the reference
// that the indexed answers must equal.
void MTestUseLinearWalk(int32_t on);
// Builds the free index of every zone however short its free list (on 0: only once the
// list is long enough to gain from it).
void MTestIndexAlways(int32_t on);
// Keeps every free index built from now on as runs (form 1) or as the tree (2) whatever
// the list's length; 0: the form that suits the length.
void MTestIndexForm(int32_t form);
// The form of the zone's free index now: 0 not built, 1 runs, 2 the tree.
int32_t MTestIndexFormOf(MAddr zone);
// 1 when the zone keeps its index (it has not fallen back to the walk for good).
int32_t MTestZoneIndexed(MAddr zone);
// 1 when the zone's free index is built now.
int32_t MTestIndexBuilt(MAddr zone);
// 1 when the zone's indexes agree with the zone: the free index holds exactly the blocks
// of the free list in order with every largest size right (or, while not built, nothing),
// the count of free blocks is the list's length and the master index holds the chain's
// blocks; also 1 when the zone keeps no index. Else 0.
int32_t MTestIndexAgrees(MAddr zone);
