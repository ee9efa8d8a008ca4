// The output step: the resource file that receives the code resource.
#pragma once

#include <cstdint>

#include "filemgr/filemgr.h"
#include "mgtypes.h"

// Writes the platform block, the image and the subroutine list (none when there is none)
// into a new <name>.ksb or the vi, copies the -r file's resources, and closes the file.
// Answers 0 when the file was written, else the code after its messages.
int32_t WriteResourceFile(Handle image, Handle subrList, Handle platBlock);

// Copies every resource of the -r file into the open output from the kept position on
// (type index and resource index, both 1-based), keeping the position up to date. 0, 2
// when memory ran out (the position names the resource that failed), or another code.
int32_t CopyExtraResources(FileRef out, int32_t* typeIndex, int32_t* rsrcIndex);
