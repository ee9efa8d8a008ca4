// ksbpack: builds resource files from a text description (the text `ksbdump --source`
// writes), adds described resources to an existing file, or removes resources from it.
//
// A description is read whole into a KpDesc first (KpParse), so that nothing is created or
// changed before every line, every data file and every limit of the format has been
// checked (a data file that is a resource's whole data is opened then and read when the
// resource is added). The files are written by the resource manager: RAdd into an open
// file and its write-back, so that everything written has the manager's layout; only a
// data order other than map order is put in afterwards (below).
//
// How the bytes of a written file follow from the order of the manager's operations:
//   - a new type goes to the end of the type list; a new resource of a known type becomes
//     the first of its type's references; so the types stand in the order in which their
//     first resource was added, and a type's references in the reverse of adding;
//   - names are appended to the name list in the order of adding (and taken out again on
//     removal), so the names of one type always stand in the reverse of their reference
//     order, and only the interleaving of the types in the name list is free;
//   - a write-back puts the unchanged data entries first, by their old offsets, then the
//     changed ones in the order its partition leaves them (for an all-new file: map order).
// The builder chooses the adds, removals and write-backs that give the described orders;
// a data order other than map order is then put in by rewriting the data area and the
// references' offsets exactly as a run of write-backs that move entries would leave them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filemgr/filemgr.h"
#include "mgtypes.h"
#include "resource/codelayout.h"

inline constexpr int kKpExitDone = 0;
inline constexpr int kKpExitFatal = 1;   // the fatal reports of the manager library
inline constexpr int kKpExitFailed = 2;  // a refused description or command line, a failed write

// A place in the description: line and column from 1 (the column counts bytes).
struct KpPos {
  int32_t line = 0, column = 0;
};

struct KpResource {
  OSType type = 0;
  int32_t id = 0;
  bool named = false;
  std::string name;   // 1 to 255 bytes when named
  int32_t attrs = 0;  // as stored in the file; never the changed bit
  std::string data;
  // Data that is exactly one data file's bytes stays in the file until the resource is
  // added, so that it is copied once, into its handle: the file's host path and the size
  // it had when the description was read (data is then empty).
  std::string dataFile;
  int64_t dataFileSize = 0;
  KpPos dataFilePos;          // where the data file is named, for a read that fails later
  std::string dataFileShown;  // its name as the description quotes it
  KpPos pos;                  // of its type on the resource line
};

struct KpDesc {
  OSType fileType = kCodeFileType, creator = kCodeFileCreator;
  // The map's copy of the header, when it differs from the header at offset 0.
  OSType mapFileType = 0, mapCreator = 0;
  bool hasMapFileType = false, hasMapCreator = false;
  int32_t version = 3;
  uint8_t lineEnd[2] = {0x0D, 0x0A};
  uint32_t mapAttr = 0x20;
  bool emptyNameList = false;  // the map has a name list that holds no name
  // In description order; types stand in the order of their first resource, a type's
  // references in the order of its resources.
  std::vector<KpResource> resources;
  // Indices into resources; empty for the default (data entries in map order, names type
  // after type, each type's names in the reverse of its reference order).
  std::vector<int32_t> dataOrder, nameOrder;
  // Every data file read (host path) with the place that names it.
  std::vector<std::pair<std::string, KpPos>> dataFiles;
};

struct KpError {
  KpPos pos;
  std::string message;
};

// Reads the description text. Data files named by `file` are read from dir (a host folder)
// unless their name is absolute. false with *err at the first fault; nothing is written.
bool KpParse(const std::string& text, const std::string& dir, KpDesc* desc, KpError* err);

// The number of data bytes of the resource.
int64_t KpDataSize(const KpResource& r);
// Reads the bytes of a resource's data file into to (KpDataSize bytes): 0, or 6 (i/o
// error) when the file cannot be read or no longer has the size it had.
int32_t KpReadDataFile(const KpResource& r, uint8_t* to);

// The resources as the map holds them: the indices of each type, types in order.
std::vector<std::vector<int32_t>> KpTypeGroups(const KpDesc& desc);
// The indices in map order (type after type).
std::vector<int32_t> KpMapOrder(const KpDesc& desc);
// The named resources in the order of the default name list.
std::vector<int32_t> KpDefaultNameOrder(const KpDesc& desc);

// Bytes of memory the builder asks of the memory manager for the description and an
// existing file of fileSize bytes.
int64_t KpArenaSize(const KpDesc& desc, int64_t fileSize);

// Writes the file of the description to outHost (a host path) through a new file beside it
// that replaces it only when complete. The memory manager must be set up. 0, or a
// library code with *why saying what failed; outHost is then as it was.
int32_t KpWriteNew(const KpDesc& desc, const std::string& outHost, std::string* why);
// The resource whose data file could not be read whole when it was added, by the last
// write that failed for it; null when none did.
const KpResource* KpUnreadDataFile();
// As KpWriteNew, but each resource's data is given up (emptied in *desc) once the resource
// manager holds its own copy, so that large data is in memory once; with a data order the
// data is kept to the end.
int32_t KpWriteNewGivingUpData(KpDesc* desc, const std::string& outHost, std::string* why);

// The one place that makes an output file: fill(p) writes the new file at the Path p, made
// empty beside outHost, which then replaces outHost whole, keeping an existing file's
// permission bits; when fill fails the new file is removed and outHost stays as it was.
// A symbolic link is followed.
int32_t KpReplaceOutput(const std::string& outHost, const std::function<int32_t(Path)>& fill,
                        std::string* why);

struct KpTypeId {
  OSType type = 0;
  int32_t id = 0;
};

// Opens the resource file fileHost read-write, removes the resources of removes, adds the
// resources of desc (when given) in place of any of the same type and id, and writes it
// back: the file changes only when every step succeeded. 0, or a library code (15 for a
// resource that is not there or is protected) with *why. The file is locked for the
// whole update (FLockForUpdate). 0 with *why set: the file is the new one, but a step
// after its rename failed (*why says which), which is worth a line and loses nothing.
int32_t KpInto(const std::string& fileHost, const KpDesc* desc,
               const std::vector<KpTypeId>& removes, std::string* why);

// The whole program; answers the exit status.
int KpMain(int argc, char** argv);
