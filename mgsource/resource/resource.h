// The resource manager: resource files (a header, a data area and a map), the operations
// on open resource files, and the operations on their resources.
//
// A resource is a block of bytes named by a four-character type and a signed 32-bit id,
// optionally with a name. While a file is open its whole map lives in memory in one
// relocatable block, the open-file record; resource data is read only when a resource is
// fetched and written only by the write-back (RUpdateFile, RCloseFile, RWrite). An open
// resource file is named by the file manager's reference of its open file. A resource is
// named by its data handle: every operation that takes a handle finds the resource whose
// data that handle is, in whichever open file holds it.
//
// The file's layout is in resource/rsrclayout.h. In memory the open-file record is the
// map in the host's byte order.
#pragma once

#include <cstdint>

#include "../filemgr/filemgr.h"
#include "../mgtypes.h"
#include "rsrclayout.h"

// The rsrcAttr and mapAttr bits (kRsrcChanged, kMapReadOnly, ...) are in rsrclayout.h:
// they are stored in the file.

// ROpenFile modes.
inline constexpr int32_t kRsrcReadWrite = 0;
inline constexpr int32_t kRsrcReadOnly = 1;

// ---- Resource file operations ----------------------------------------------------------

// Creates a new resource file holding no resources (the 32-byte header) with the given
// file type and creator (note the order: creator first), replacing an existing file when
// overwrite is nonzero (else 10 when it exists). permissions go to the create call. The
// file is not left open. 0, or the file manager's code.
int32_t RCreateCorrectFile(Path path, int32_t overwrite, OSType creator, OSType fileType,
                           int32_t permissions);

// Opens the resource file path read-write (mode 0) or read-only (1) and reads its map.
// *fileRef is 0 first and the file's reference on success; fileType and creator (either
// may be null) receive the header's codes. 1 for another mode (the last error is kept),
// 13 for a file that fails the checks of its header and map, 2 when memory runs out, or
// the file manager's code; on failure nothing stays open.
int32_t ROpenFile(Path path, int32_t mode, FileRef* fileRef, OSType* fileType, OSType* creator);

// Writes the file's changes: the new file is written beside the old one and replaces it
// only when complete, so a failure leaves the old file, the open file and the map as they
// were. The file stays open. 0, 13, or the first failure's code.
int32_t RUpdateFile(FileRef fileRef);

// Writes the changes back, frees the map and every loaded resource's data, and closes the
// file. When the write-back fails the file stays open with its map; 13 for a reference
// that is not an open resource file.
int32_t RCloseFile(FileRef fileRef);

// The whole mapAttr word out; 0 or 13.
int32_t RGetFileAttrs(FileRef fileRef, int32_t* attrs);
// Replaces the whole mapAttr word (mapReadOnly, mapChanged); 0 or 13.
int32_t RSetFileAttrs(FileRef fileRef, int32_t attrs);

// The header's fileType and creator of a resource file that need not be open; both 0 on
// failure. A file shorter than 32 bytes gives 4, a header that fails its checks 13.
int32_t RGetFileInfo(Path path, OSType* fileType, OSType* creator);
// Rewrites fileType and creator (note the order: file type first) in the header at file
// offset 0 of a resource file that is not open; nothing else changes. 0, 4, 13 or the
// file manager's code. FSetFileInfo writes a resource file's header through this.
int32_t RSetFileInfo(Path path, OSType fileType, OSType creator);

// The code of the most recent operation of the resource manager.
int32_t RError();

// ---- Resource operations ----------------------------------------------------------------
// Names are SStr; a name output must take 256 bytes. Every fetch answers the resource's
// own data handle: the caller may change its data (and must call RChanged for the change
// to be written) but must not free it (RRelease, or RDetach to take it over).

// Adds the handle's data as a new resource (name may be null for none); the handle then
// belongs to the file. 13, 14 (no handle, a handle already a resource's data, or an id
// already used for the type: the duplicate message is printed), 8 (file open read-only),
// 2 (no memory to grow the map), or 0.
int32_t RAdd(Handle h, FileRef fileRef, OSType type, int32_t id, const uint8_t* name);

// Removes the resource whose data h is; the handle is the caller's again and the data
// entry is dropped by the next write-back. fileRef is not consulted. 14 for no handle,
// 15 when h is no resource's data or the resource is protected.
int32_t RRemove(Handle h, FileRef fileRef);
// Removes the resources whose data the count handles are, as RRemove of each in turn, but
// with one pass over the map. Nothing is removed when one of them fails RRemove's checks
// (its code is answered) or a handle is given twice (14).
int32_t RRemoveMany(const Handle* hs, int32_t count, FileRef fileRef);

// Number of distinct types (0 for a file without resources); 0 or 13.
int32_t RCountTypes(FileRef fileRef, int32_t* count);
// The index-th type (1-based) in type-list order; *type 0 and 15 when there is none.
int32_t RGetIndType(FileRef fileRef, OSType* type, int32_t index);
// Number of resources of the type (0, result 0, for a type not in the file).
int32_t RCount(FileRef fileRef, OSType type, int32_t* count);
// The index-th resource (1-based) of the type, loaded; *h none on failure.
int32_t RGetInd(FileRef fileRef, OSType type, int32_t index, Handle* h);
// The resource of the type and id, loaded; *h none on failure.
int32_t RGetByID(FileRef fileRef, OSType type, int32_t id, Handle* h);
// The first resource of the type whose name equals name (ASCII letters A to Z fold),
// loaded; a resource without a name never matches. *h none on failure.
int32_t RGetNamed(FileRef fileRef, OSType type, const uint8_t* name, Handle* h);

// The resource's id, type and name (empty for none); 0, 0 and empty with 15 when h is no
// resource's data.
int32_t RGetInfo(Handle h, int32_t* id, OSType* type, uint8_t* name);
// The whole rsrcAttr word.
int32_t RGetAttrs(Handle h, int32_t* attrs);
// Replaces the whole rsrcAttr word and marks the map changed.
int32_t RSetAttrs(Handle h, int32_t attrs);
// Marks the resource changed (its data is written by the next write-back) and the map.
int32_t RChanged(Handle h);
// The size of the resource's data: the handle's, or the length word in the file when the
// handle's block is empty. *size -1 first.
int32_t RSize(Handle h, int32_t* size);
// 0 when h is a resource's data, else 15.
int32_t RIsResource(Handle h);
// The write-back of the file that holds the resource.
int32_t RWrite(Handle h);
// Frees the resource's data; the resource stays, not loaded. A changed resource may not be
// released (the program ends with the assertion report).
int32_t RRelease(Handle h);
// The resource forgets its data handle, which becomes the caller's; a later fetch loads a
// new copy. A changed resource may not be detached (assertion report).
int32_t RDetach(Handle h);
// Sets the loading flag (low 16 bits) and gives the old one, sign-extended, in *oldFlag
// (which must be given). The flag only decides whether RGetByID and RGetInd print
// "RLoadable is unsupported, loading anyway." before they load.
int32_t RLoadable(int32_t flag, int32_t* oldFlag);
// An id that no resource of the type in the file uses, from the module's counter; 0 for a
// file that is not open or when every id up to 2^27 - 1 is taken. No result code.
int32_t RUniqueID(FileRef fileRef, OSType type);
// RGetByID with the type 'STR '.
int32_t RGetString(FileRef fileRef, int32_t id, Handle* h);
// Copies the index-th string (1-based) of the 'STR#' resource with the id into str
// (empty first). 15 for an index outside the list (or a list that ends early).
int32_t RGetIndString(FileRef fileRef, uint8_t* str, int32_t id, int32_t index);
// Number of resources marked changed, or -1 (file not open), -2 (no resources), -3 (no
// memory for the work list). No result code.
int32_t RNumChanged(FileRef fileRef);
