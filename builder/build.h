// The build: code image and map file in, the three blocks of the code resource out.
#pragma once

#include <cstdint>

#include "filemgr/filemgr.h"
#include "mgtypes.h"
#include "resource/codelayout.h"

// The layouts of the image header and the subroutine list are in resource/codelayout.h.

// The whole build for the version; 0 on success, else nonzero after printing why.
int32_t BuildCodeResource(int32_t version);

// Reads <name>.tmp from the code directory into a new handle; none after a message.
// heldBytes (the map text the build keeps) counts in the -m size named when memory fails.
Handle ReadCodeImage(int32_t heldBytes = 0);

// Stamps type, version and size into the image's header. 0, or 1 after a message when
// the image cannot hold the fields n selects.
int32_t PatchImageHeader(Handle image, int32_t version);

// A new subroutine list holding its header; none when memory fails.
Handle NewSubrList();
// Appends the record of the marker whose name starts at name (map text ends at end).
// Answers the list, or none when it could not grow.
Handle AddSubrRecord(const char* name, const char* end, const char* mapStart, Handle list);
// Appends the end tag and writes the record count; none after a message.
Handle TackOnKIsbEnd(Handle list);
