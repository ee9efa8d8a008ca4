// Host-side index of the open maps: per map its types, per type its ids and names, and over
// all maps the data handles. The maps themselves stay the only record of the files; the
// index only says where in a map to look, so every answer is the one a scan of the map
// gives. Every operation that changes a map's types, ids, names or data handles tells the
// index in the same step.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "../memory/memory.h"
#include "resource.h"

// One type of a map. A new resource becomes index 1 of its type, so slots count from the
// end of the list: adding is a push_back, and list index i is slot count - 1 - i. A
// removal moves every later slot down by one; so that it need not renumber them, the
// resources are known by a stamp that never changes (given in slot order, so the stamps
// by slot ascend) and a slot is found from its stamp by a binary search. The ids and the
// names of a type are gathered from the map the first time a lookup needs them (a file is
// often opened only to be copied or written back), and kept up to date from then on.
struct RIdxType {
  OSType type = 0;
  bool idsBuilt = false;
  std::vector<int32_t> ids;                      // by slot
  std::vector<int32_t> stamps;                   // by slot, ascending
  std::unordered_map<int32_t, int32_t> stampOf;  // id -> stamp
  int32_t nextStamp = 0;
  // Gathered only with the ids. Name folded to lower case -> the stamps of the resources
  // of that name, ascending, so the first in list order is the last.
  bool namesBuilt = false;
  std::unordered_map<std::string, std::vector<int32_t>> byName;
};

struct RIdxMap {
  std::vector<RIdxType> types;                 // type-list order
  std::unordered_map<OSType, int32_t> typeAt;  // type -> position in types
};

// Where a data handle is: its record, type and id (the id is unique within the type).
struct RIdxLoc {
  MAddr rec = 0;
  OSType type = 0;
  int32_t id = 0;
};

struct RIndexState {
  std::unordered_map<MAddr, RIdxMap> maps;  // by record handle
  // A handle normally is at most one reference's data; a caller that freed a resource's
  // handle behind the manager's back can make it two, and then the scan decides.
  std::unordered_multimap<MAddr, RIdxLoc> handles;
  // Checks the whole index against a scan of the maps after every change (tests).
  bool verify = false;
};

// Builds the index of a map just read (no data handles set).
void RIBuild(Handle rec);
// Forgets a record being closed, and every data handle of its map.
void RIForget(Handle rec);

// The type's entry in rec's map, or -1 (as RMFindType).
int32_t RIFindType(Handle rec, OSType type);
// The reference of the id in the type whose entry is te, or -1 (as RMFindId).
int32_t RIFindId(Handle rec, int32_t te, int32_t id);
// The first reference in list order of the type whose name equals name with ASCII case
// ignored, or -1; references without a name never match.
int32_t RIFindName(Handle rec, int32_t te, const uint8_t* name);
// Where data handle h is: 1 with *rec, *te, *ref set; 0 when no map holds it; -1 when it
// is more than one reference's data, which only the ordered scan can answer.
int32_t RIFindHandle(Handle h, Handle* rec, int32_t* te, int32_t* ref);

// A resource was added to rec's map (name: an SStr, empty for none; h its data handle).
void RIAdded(Handle rec, OSType type, int32_t id, const uint8_t* name, Handle h);
// A resource is about to be taken out of rec's map: called while its reference (at ref)
// and its name are still in the map.
void RIRemoving(Handle rec, int32_t te, int32_t ref);
// rec's map changed in more places than one call of the above tells (several removals
// at once): its index is made again from the map, with the map's loaded data handles.
void RIRebuild(Handle rec);
// The reference's data handle goes from old to now (loading, releasing, detaching).
void RIHandleChanged(Handle rec, int32_t te, int32_t ref, Handle old, Handle now);

// Whether the index says exactly what a scan of every open map says. With verify set,
// RIAfterChange checks it and ends the program with an assertion report when it does not.
bool RICheck();
void RIAfterChange();
