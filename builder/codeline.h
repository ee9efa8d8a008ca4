// The line that follows every codepack message carrying a bare manager code: what the
// code means and which file it concerns, "  (8: access denied: /home/me/proj/demo.ksb)".
#pragma once

#include <cstdint>
#include <string>

// Prints "  (code: meaning: file)" through MsgPrintf, the meaning from the library's one
// table of result codes.
void CPPrintCodeMeaning(int32_t code, const std::string& file);

// The text of <name><ext> in the code directory, written as the user typed -d: "./demo.map"
// for "-d .", "C:\src\demo.map" for "-d C:\src".
std::string CPCodeDirFileText(const char* ext);

// The text of the output file: the vi as typed, or <name>.ksb in the code directory.
std::string CPOutputFileText();
