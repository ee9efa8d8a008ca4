// Strings and byte utilities: AscStr, SStr and LStr operations, ASCII classes and case
// mapping, the backslash escape codec, block moves, byte swaps and small integer helpers.
#pragma once

#include <cstdint>

// Reads one possibly escaped character at *cursor (never at or past end), advances the
// cursor past what it read and answers the decoded byte (0 to 255).
int32_t DecodeEscapedChar(const char** cursor, const char* end);

// Writes the escaped form of byte b at *cursor (when cursor is given) and advances it;
// answers the number of bytes of the form (1, 2 or 3).
int32_t EncodeEscapedChar(char** cursor, uint8_t b);

// ASCII case mapping: only the low byte is looked at; everything else, bytes 128 to 255
// included, comes back unchanged.
int32_t ToLowerChar(int32_t c);
int32_t ToUpperChar(int32_t c);

// Copies count bytes from src to dst (note the order: source first). The two ranges may
// overlap. A count of 0 or less copies nothing.
void MoveBytes(const void* src, void* dst, int32_t count);

// Sets count bytes at p to 0. A count of 0 or less clears nothing.
void ClearBytes(void* p, int32_t count);
