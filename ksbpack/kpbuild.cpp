// Writing resource files through the resource manager: a new file from a description
// (adds, removals and write-backs chosen so that every order the description gives comes
// out as described), and the changes of --into to an existing file.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "ksbpack.h"
#include "memory/memory.h"
#include "platform/hostpath.h"
#include "resource/resource.h"
#include "resource/resource_internal.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

std::string Who(OSType type, int32_t id) {
  return KdQuote(KdTypeText(type), '\'') + " " + std::to_string(id);
}

// The Path of a host path; the caller frees it.
int32_t HostPath(const std::string& host, Path* p) {
  std::string dos;
  int32_t e = HPHostToDos(host, &dos);
  if (e == kNoErr) e = FTextToPath(dos, p);
  return e;
}

// A name as an SStr for RAdd, or null for none.
const uint8_t* NameOf(const KpResource& r, uint8_t* buf) {
  if (!r.named) return nullptr;
  buf[0] = static_cast<uint8_t>(r.name.size());
  MoveBytes(r.name.data(), buf + 1, static_cast<int32_t>(r.name.size()));
  return buf;
}

const KpResource* gUnreadData = nullptr;

// Reads the data file of r into to; a failure is remembered for the message.
int32_t ReadDataFile(const KpResource& r, uint8_t* to) {
  int32_t e = KpReadDataFile(r, to);
  if (e != kNoErr) gUnreadData = &r;
  return e;
}

// A handle holding the resource's data; a data file is read straight into it.
int32_t DataHandle(const KpResource& r, Handle* h) {
  *h = AZNewHandle(static_cast<int32_t>(KpDataSize(r)));
  if (!*h) return kMemFullErr;
  int32_t e = kNoErr;
  if (!r.dataFile.empty()) {
    e = ReadDataFile(r, AZDeref(*h));
  } else if (!r.data.empty()) {
    MoveBytes(r.data.data(), AZDeref(*h), static_cast<int32_t>(r.data.size()));
  }
  if (e != kNoErr) AZFreeHandle(*h);
  return e;
}

// Gives up the changes made to the open file: with the map marked unchanged the close
// writes nothing. A map left without resources would still cut the file to its header,
// so such a file stays open until the process ends, unwritten.
void Abandon(FileRef ref) {
  RSetFileAttrs(ref, 0);
  int32_t types = 0;
  if (RCountTypes(ref, &types) == kNoErr && types > 0) RCloseFile(ref);
}

// Adds one resource of the description with its attributes; its data is the handle h
// when given, else read now.
int32_t AddOne(FileRef ref, const KpResource& r, Handle h = Handle()) {
  int32_t e = h ? kNoErr : DataHandle(r, &h);
  if (e != kNoErr) return e;
  uint8_t name[256];
  e = RAdd(h, ref, r.type, r.id, NameOf(r, name));
  if (e != kNoErr) {
    AZFreeHandle(h);
    return e;
  }
  // The changed bit stays until the write-back, so that the entry is written as new.
  if (r.attrs != 0) e = RSetAttrs(h, r.attrs | kRsrcChanged);
  return e;
}

// The order of adding that gives the description's map: each type's resources in the
// reverse of their reference order, merged so that the named ones come in name order.
std::vector<int32_t> AddOrder(const KpDesc& d) {
  auto groups = KpTypeGroups(d);
  std::vector<size_t> groupOf(d.resources.size()), next(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    std::reverse(groups[g].begin(), groups[g].end());
    for (int32_t i : groups[g]) groupOf[static_cast<size_t>(i)] = g;
  }
  std::vector<int32_t> order;
  std::vector<int32_t> names = d.nameOrder.empty() ? KpDefaultNameOrder(d) : d.nameOrder;
  for (int32_t x : names) {
    size_t g = groupOf[static_cast<size_t>(x)];
    // What stands before x in its chain has no name: the reader checked the order.
    while (next[g] < groups[g].size()) {
      int32_t y = groups[g][next[g]++];
      order.push_back(y);
      if (y == x) break;
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    while (next[g] < groups[g].size()) order.push_back(groups[g][next[g]++]);
  }
  return order;
}

// An id that no resource of the type in the description uses.
int32_t FreeId(const KpDesc& d, const std::vector<int32_t>& group) {
  std::set<int32_t> used;
  for (int32_t i : group) used.insert(d.resources[static_cast<size_t>(i)].id);
  int32_t id = 0;
  while (used.count(id)) ++id;
  return id;
}

// The first write: every resource added, in one session. A placeholder per type, added
// first and removed last, fixes the type order whatever the name order asks; a named one
// leaves the name list behind when the description wants one that holds no name.
int32_t FirstSession(const KpDesc& d, Path p, KpDesc* giveUp) {
  FileRef ref = 0;
  int32_t e = ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr);
  if (e != kNoErr) return e;
  auto groups = KpTypeGroups(d);
  std::vector<Handle> placeholders;
  for (size_t g = 0; g < groups.size() && e == kNoErr; ++g) {
    Handle h = AZNewHandle(0);
    if (!h) {
      e = kMemFullErr;
      break;
    }
    static const uint8_t kName[2] = {1, '-'};
    const uint8_t* name = g == 0 && d.emptyNameList ? kName : nullptr;
    OSType type = d.resources[static_cast<size_t>(groups[g][0])].type;
    e = RAdd(h, ref, type, FreeId(d, groups[g]), name);
    if (e == kNoErr) {
      placeholders.push_back(h);
    } else {
      AZFreeHandle(h);
    }
  }
  // Data the rest of the build does not read again goes as soon as the manager has it.
  if (!d.dataOrder.empty()) giveUp = nullptr;
  for (int32_t i : AddOrder(d)) {
    if (e == kNoErr) e = AddOne(ref, d.resources[static_cast<size_t>(i)]);
    if (e == kNoErr && giveUp) std::string().swap(giveUp->resources[static_cast<size_t>(i)].data);
  }
  for (Handle h : placeholders) {
    if (e == kNoErr) e = RRemove(h, ref);
    if (e == kNoErr) AZFreeHandle(h);
  }
  if (e == kNoErr) e = RSetFileAttrs(ref, static_cast<int32_t>(d.mapAttr));
  if (e == kNoErr) e = RCloseFile(ref);
  if (e != kNoErr) Abandon(ref);
  return e;
}

// Reads exactly n bytes at offset at of the open file f (n may be 0).
int32_t ReadAt(FileRef f, int32_t at, int32_t n, void* buf) {
  int32_t e = FMSeek(f, at, kFMFromStart);
  int32_t actual = 0;
  if (e == kNoErr && n > 0) e = FMRead(f, n, &actual, buf);
  return e == kNoErr && actual != n ? kIoErr : e;
}

int32_t WriteAt(FileRef f, int32_t at, int32_t n, const void* buf) {
  int32_t e = FMSeek(f, at, kFMFromStart);
  int32_t actual = 0;
  if (e == kNoErr && n > 0) e = FMWrite(f, n, &actual, buf);
  return e == kNoErr && actual != n ? kIoErr : e;
}

// The references of the file's map in map order (type after type, each type's
// references in list order): their offsets in the map.
std::vector<int32_t> RefsInMapOrder(std::vector<uint8_t> map) {
  RFMapToHost(map.data(), static_cast<int32_t>(map.size()));
  const uint8_t* m = map.data();
  std::vector<int32_t> refs;
  for (int32_t t = 0, types = RMTypeCount(m); t < types; ++t) {
    int32_t te = RMTypeEntry(t);
    for (int32_t i = 0, n = RMTypeSize(m, te); i < n; ++i) refs.push_back(RMRefAt(m, te, i));
  }
  return refs;
}

// Puts the data entries of the file the first session wrote (entries in map order) into
// the described order. A run of write-backs that each move some entries behind the others
// ends with the entries packed in that order from offset 0 and every reference's offset
// pointing at its entry, nothing else changed; those bytes are written here in one pass,
// since such a run needs about one write-back of the whole file for every two entries of
// a shuffled order.
int32_t OrderData(const KpDesc& d, Path p) {
  if (d.dataOrder.empty()) return kNoErr;
  std::vector<int32_t> mapOrder = KpMapOrder(d);
  if (d.dataOrder == mapOrder) return kNoErr;
  FileRef f = 0;
  int32_t e = FMOpen(&f, p, kFMReadWrite, kFMShareAll);
  if (e != kNoErr) return e;
  uint8_t header[kRsrcHeaderSize];
  e = ReadAt(f, 0, kRsrcHeaderSize, header);
  int32_t areaOffset = static_cast<int32_t>(ReadBE32(header + kHDataAreaOffset));
  int32_t mapOffset = static_cast<int32_t>(ReadBE32(header + kHMapOffset));
  int32_t mapSize = static_cast<int32_t>(ReadBE32(header + kHMapSize));
  std::vector<uint8_t> map;
  if (e == kNoErr) {
    map.resize(static_cast<size_t>(std::max(mapSize, 0)));
    e = ReadAt(f, mapOffset, mapSize, map.data());
  }
  std::vector<int32_t> refOf(d.resources.size(), 0);
  if (e == kNoErr) {
    std::vector<int32_t> refs = RefsInMapOrder(map);
    if (refs.size() != mapOrder.size()) e = kIoErr;
    for (size_t k = 0; e == kNoErr && k < refs.size(); ++k) {
      refOf[static_cast<size_t>(mapOrder[k])] = refs[k];
    }
  }
  // The entries go out through one buffer of about this size.
  constexpr size_t kPiece = 256 * 1024;
  std::string area;
  int32_t pos = 0, at = areaOffset;
  auto flush = [&]() {
    int32_t r = WriteAt(f, at, static_cast<int32_t>(area.size()), area.data());
    at += static_cast<int32_t>(area.size());
    area.clear();
    return r;
  };
  for (size_t k = 0; e == kNoErr && k < d.dataOrder.size(); ++k) {
    int32_t x = d.dataOrder[k];
    const KpResource& r = d.resources[static_cast<size_t>(x)];
    std::string fromFile;
    if (!r.dataFile.empty()) {
      fromFile.resize(static_cast<size_t>(r.dataFileSize));
      e = ReadDataFile(r, reinterpret_cast<uint8_t*>(fromFile.data()));
      if (e != kNoErr) break;
    }
    const std::string& data = r.dataFile.empty() ? r.data : fromFile;
    uint8_t word[4];
    WriteBE32(word, static_cast<uint32_t>(pos));
    std::copy(word, word + 4, map.begin() + refOf[static_cast<size_t>(x)] + kRDataOffset);
    WriteBE32(word, static_cast<uint32_t>(data.size()));
    int64_t size = RFEntrySize(static_cast<int64_t>(data.size()));
    if (area.size() + static_cast<size_t>(size) > kPiece && !area.empty()) e = flush();
    if (e != kNoErr) break;
    if (static_cast<size_t>(size) > kPiece) {
      // A large entry is written from where it stands.
      e = WriteAt(f, at, 4, word);
      if (e == kNoErr) e = WriteAt(f, at + 4, static_cast<int32_t>(data.size()), data.data());
      area.assign(static_cast<size_t>(size) - 4 - data.size(), '\0');
      at += 4 + static_cast<int32_t>(data.size());
    } else {
      area.append(reinterpret_cast<const char*>(word), 4);
      area.append(data);
      area.append(static_cast<size_t>(size) - 4 - data.size(), '\0');
    }
    pos += static_cast<int32_t>(size);
  }
  if (e == kNoErr && !area.empty()) e = flush();
  if (e == kNoErr && pos != static_cast<int32_t>(ReadBE32(header + kHDataAreaSize))) e = kIoErr;
  if (e == kNoErr) e = WriteAt(f, mapOffset, mapSize, map.data());
  int32_t closeErr = FMClose(f);
  return e != kNoErr ? e : closeErr;
}

// A header of another version: its four bytes are put into the new, empty file before the
// resource manager reads it, and every write-back keeps them.
int32_t PatchVersion(const KpDesc& d, Path p) {
  if (d.version == 3) return kNoErr;
  FileRef f = 0;
  int32_t e = FMOpen(&f, p, kFMReadWrite, kFMShareAll);
  if (e != kNoErr) return e;
  uint8_t bytes[4] = {d.lineEnd[0], d.lineEnd[1], 0, 0};
  WriteBE16(bytes + 2, static_cast<uint16_t>(d.version));
  e = FMSeek(f, 4, kFMFromStart);
  int32_t actual = 0;
  if (e == kNoErr) e = FMWrite(f, 4, &actual, bytes);
  if (e == kNoErr && actual != 4) e = kIoErr;
  int32_t closeErr = FMClose(f);
  return e != kNoErr ? e : closeErr;
}

// The whole new file at host, which does not exist yet (10 when it does).
int32_t FillNew(const KpDesc& d, Path p, KpDesc* giveUp) {
  OSType mapType = d.hasMapFileType ? d.mapFileType : d.fileType;
  OSType mapCreator = d.hasMapCreator ? d.mapCreator : d.creator;
  int32_t e = RCreateCorrectFile(p, 1, mapCreator, mapType, FDefaultPerm(0666));
  if (e == kNoErr) e = PatchVersion(d, p);
  if (e == kNoErr && !d.resources.empty()) e = FirstSession(d, p, giveUp);
  if (e == kNoErr) e = OrderData(d, p);
  // The header at offset 0 alone: the map keeps its copy.
  if (e == kNoErr && (mapType != d.fileType || mapCreator != d.creator)) {
    e = RSetFileInfo(p, d.fileType, d.creator);
  }
  return e;
}

}  // namespace

// The one place that makes the output file: fill writes the new file beside it, which
// then replaces the output whole (a symbolic link is followed and an existing output's
// permission bits are kept); when fill fails the new file goes and the output stays as
// it was.
int32_t KpReplaceOutput(const std::string& outHost, const std::function<int32_t(Path)>& fill,
                        std::string* why) {
  Path target;
  int32_t e = HostPath(outHost, &target);
  FBeside b;
  if (e == kNoErr) {
    e = FCreateBeside(target, FDefaultPerm(0666), &b);
    if (e == kAccessErr && FCheckIsDir(target) == 0) *why = "is not a regular file";
    FFreePath(target);
  }
  if (e == kNoErr) {
    // The resource manager writes the file through opens of its own.
    e = FMClose(b.file);
    b.file = 0;
  }
  Path p;
  if (e == kNoErr && (e = FBesidePath(b, &p)) == kNoErr) {
    e = fill(p);
    FFreePath(p);
  }
  if (e == kNoErr) e = FCommitBeside(&b);
  if (e != kNoErr) {
    FDiscardBeside(&b);
    if (why->empty()) *why = "cannot be written: " + KdErrText(e);
  }
  return e;
}

const KpResource* KpUnreadDataFile() { return gUnreadData; }

int32_t KpWriteNew(const KpDesc& desc, const std::string& outHost, std::string* why) {
  return KpReplaceOutput(
      outHost, [&](Path p) { return FillNew(desc, p, nullptr); }, why);
}

int32_t KpWriteNewGivingUpData(KpDesc* desc, const std::string& outHost, std::string* why) {
  return KpReplaceOutput(
      outHost, [&](Path p) { return FillNew(*desc, p, desc); }, why);
}

int32_t KpInto(const std::string& fileHost, const KpDesc* desc,
               const std::vector<KpTypeId>& removes, std::string* why) {
  Path p;
  int32_t e = HostPath(fileHost, &p);
  FileRef ref = 0;
  // Held from the first read to the rename: a second update of the file waits, then
  // works on this one's result.
  FUpdateLock lock;
  if (e == kNoErr && (e = FLockForUpdate(p, &lock)) != kNoErr) {
    *why = "cannot be locked for the update: " + KdErrText(e);
    FFreePath(p);
    return e;
  }
  // The data goes into the zone before the map, so that the map, then its last block,
  // grows in place with each add instead of moving whole. A data file that cannot be
  // read here is read again where it is added: what is refused first stays the same.
  std::vector<std::vector<int32_t>> groups;
  std::vector<Handle> early(desc ? desc->resources.size() : 0);
  if (e == kNoErr && desc) {
    groups = KpTypeGroups(*desc);
    bool stop = false;
    for (const auto& g : groups) {
      for (auto it = g.rbegin(); it != g.rend() && !stop; ++it) {
        size_t i = static_cast<size_t>(*it);
        if (DataHandle(desc->resources[i], &early[i]) != kNoErr) {
          early[i] = Handle();
          gUnreadData = nullptr;
          stop = true;
        }
      }
    }
  }
  auto freeEarly = [&] {
    for (Handle& h : early) {
      if (h) AZFreeHandle(h);
      h = Handle();
    }
  };
  if (e == kNoErr) e = ROpenFile(p, kRsrcReadWrite, &ref, nullptr, nullptr);
  if (p) FFreePath(p);
  if (e != kNoErr) freeEarly();
  if (e != kNoErr) {
    FUnlock(&lock);
    *why = "cannot be opened as a resource file: " + KdErrText(e);
    return e;
  }
  // Everything that can be refused is looked at before the map changes. The resources
  // that go are found by their map offsets: none is loaded only to be removed.
  std::vector<int32_t> gone;
  std::set<int32_t> seen;
  auto take = [&](OSType type, int32_t id, bool mustExist) -> int32_t {
    int32_t at = -1, attrs = 0;
    int32_t r = RFindRef(ref, type, id, &at, &attrs);
    if (r == kRsrcNotFoundErr && !mustExist) return kNoErr;
    if (r == kRsrcNotFoundErr) *why = "there is no resource " + Who(type, id);
    // A load checks the entry before it reads: a damaged one is refused as before.
    if (r == kNoErr) r = RCheckRefEntry(ref, at);
    if (r != kNoErr && r != kRsrcNotFoundErr)
      *why = Who(type, id) + " cannot be read: " + KdErrText(r);
    if (r != kNoErr) return r;
    if (attrs & kRsrcProtected) {
      *why = Who(type, id) + " is protected";
      return static_cast<int32_t>(kRsrcNotFoundErr);
    }
    if (seen.insert(at).second) gone.push_back(at);
    return kNoErr;
  };
  for (const KpTypeId& t : removes) {
    if (e == kNoErr) e = take(t.type, t.id, true);
  }
  if (desc) {
    for (const KpResource& r : desc->resources) {
      if (e == kNoErr) e = take(r.type, r.id, false);
    }
  }
  if (e == kNoErr) e = RRemoveRefs(ref, gone.data(), static_cast<int32_t>(gone.size()));
  for (const auto& g : groups) {
    for (auto it = g.rbegin(); it != g.rend() && e == kNoErr; ++it) {
      size_t i = static_cast<size_t>(*it);
      e = AddOne(ref, desc->resources[i], std::exchange(early[i], Handle()));
    }
  }
  freeEarly();
  if (e == kNoErr) {
    e = RCloseFile(ref);
    // The write-back's rename is its commit: what fails after it (closing the file) has
    // lost nothing, since the new file was on the disk before it took the name.
    if (e != kNoErr && FLockedFileReplaced(lock)) {
      *why = "is written; closing it afterwards failed: " + KdErrText(e);
      FUnlock(&lock);
      return kNoErr;
    }
    if (e != kNoErr) *why = "cannot be written: " + KdErrText(e);
  } else if (why->empty()) {
    *why = "cannot be changed: " + KdErrText(e);
  }
  if (e != kNoErr) Abandon(ref);
  FUnlock(&lock);
  return e;
}
