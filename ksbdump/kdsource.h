// ksbdump --source: a resource file as the text description that ksbpack builds it from.
#pragma once

#include <string>

#include "ksbdump.h"

// The description of the file that the report holds (KdExamine with keepData, listing
// only). The text carries every byte the resource manager's write-back makes of the file:
// the header's fields and the map's copy of them, the map attributes, whether an empty
// name list is there, every resource in type-list and reference-list order with its id,
// name, attributes and data, and the order of the data entries and of the names when it
// is not the one ksbpack makes by default.
std::string KdSourceText(const KdReport& r);

// Writes the description of file to standard output; answers the exit status and, on
// failure, *err says why.
int KdSource(const KdFileArg& file, std::string* err);
