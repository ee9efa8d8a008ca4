// The output step: the resource file that receives the code resource.
#pragma once

#include <cstdint>

#include "mgtypes.h"

// Writes the platform block, the image and the subroutine list (none when there is none)
// into a new <name>.ksb or the vi, copies the -r file's resources, and closes the file.
// Answers 0 when the file was written, else the code after its messages.
int32_t WriteResourceFile(Handle image, Handle subrList, Handle platBlock);
