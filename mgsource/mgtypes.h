// Basic types shared by every manager: result codes, manager addresses and handles.
#pragma once

#include <cstdint>

// Result codes: one list for the whole library. Every operation answers one of these.
enum : int32_t {
  kNoErr = 0,
  kBadArgErr = 1,     // bad argument, wrong path kind, mode out of range, missing directory
  kMemFullErr = 2,    // memory full
  kBadHandleErr = 3,  // not a valid handle, or an address outside the zone
  kEofErr = 4,        // end of file, or an offset outside the file
  kIoErr = 6,         // any other input/output error
  kNotFoundErr = 7,   // file or directory does not exist
  kAccessErr = 8,     // permission, sharing or lock conflict; read-only resource file
  kDiskFullErr = 9,   // disk full
  kExistsErr = 10,    // already exists
  kTooManyFilesErr = 11,
  kNotRsrcFileErr = 13,  // not a resource file, or not an open resource file
  kRsrcNotAddedErr = 14,
  kRsrcNotFoundErr = 15,
  kNoPrefErr = 20,  // no such preference
  kHeapCheckErr = 74,
};

// A manager address: an offset from the base of the memory manager's arena. 0 is none.
using MAddr = uint32_t;

// A host pointer into the arena (data of a fixed or relocatable block).
using Ptr = uint8_t*;

// A handle is the manager address of a master pointer. It is a distinct type so that
// it cannot be mixed up with a plain integer or a data address.
struct Handle {
  MAddr addr = 0;
  constexpr Handle() = default;
  constexpr explicit Handle(MAddr a) : addr(a) {}
  constexpr explicit operator bool() const { return addr != 0; }
  friend constexpr bool operator==(Handle, Handle) = default;
};
static_assert(sizeof(Handle) == 4);

// A four-character code, held as its characters in reading order.
using OSType = uint32_t;

// Builds a four-character code from text so that its bytes in memory read as the text.
constexpr OSType MakeOSType(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}
