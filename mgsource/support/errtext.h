// Result codes in words: the one table of the library's codes, for messages that tell a
// user what a code means ("8: access denied").
#pragma once

#include <cstdint>

// The words for a result code of the library ("not found", "access denied"), or none for
// a code that is not one of the library's.
const char* ResultCodeText(int32_t code);

// The words a meaning line gives for a result code: those of ResultCodeText, except that an
// input/output error (6) says which host error it stands for ("read-only file system")
// when the file manager noted one.
const char* ResultMeaningText(int32_t code);
