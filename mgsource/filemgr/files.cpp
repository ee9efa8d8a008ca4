// Whole files, directories and volumes: information and permissions, listings, volume
// space, delete, make, move and copy, and the current, temporary and program directories.
#include <cerrno>
#include <climits>
#include <vector>

#include "filemgr/filemgr_internal.h"
#include "hooks.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"
#include "support/report.h"
#include "support/sortlist.h"
#include "support/strutil.h"

namespace {

// Stands in for both codes wherever a type is not known: directories, the volume list, and files
// whose extension has no entry in the type table.
constexpr OSType kUnknownType = MakeOSType("????");
constexpr OSType kCreatorKRNX = MakeOSType("KRNX");

// Used while no hook is installed. FSetFileInfo passes over this code, so permissions and times
// are still set.
int32_t DefaultRSetFileInfo(Path, OSType, OSType) { return kNotRsrcFileErr; }

bool IsAbsolute(Path p) { return FIsPathOfKind(p, kPathAbsolute) != 0; }
int32_t CountOf(Path p) { return FCountOf(AZDeref(p)); }

// A lone volume whose name is one letter.
bool IsLetterVolume(Path p) {
  // A component is a length byte followed by its characters, so "C:\" is count 1, length 1, letter
  // 'C'.
  const uint8_t* d = AZDeref(p);
  return FCountOf(d) == 1 && d[kPathHeaderSize] == 1 && IsLetterChar(d[kPathHeaderSize + 1]);
}

// The host answers the free-space query for the volume: only drive C is present.
bool VolumeAnswers(Path p) {
  const uint8_t* d = AZDeref(p);
  if (d[kPathHeaderSize] != 1 || ToUpperChar(d[kPathHeaderSize + 1]) != kHPDriveLetter) {
    return false;
  }
  // Drive C stands for the host's root, so the query goes to "/" whatever else p holds.
  struct statvfs sv;
  return HIOStatvfs("/", &sv) == 0;
}

// The host path of p in *host and, when st is given, the host's status of it (links
// followed). 0, the conversion's code, or the host's code when it cannot tell the status.
int32_t HostStat(Path p, std::string* host, struct stat* st) {
  // FFailure translates errno, so a value left by an earlier call must not be taken for this
  // one's.
  errno = 0;
  int32_t err = FPathToHostText(p, host);
  // Without st the host is not asked at all, so a path that does not exist still converts.
  if (err != kNoErr || !st) return err;
  return HIOStat(host->c_str(), st) != 0 ? FFailure(0) : kNoErr;
}

bool IsDotName(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Whether the directory entry is a directory (links followed), asking the host for the
// status when the search does not tell.
bool EntryIsDir(const std::string& dir, const struct dirent* e) {
#ifdef DT_DIR
  if (e->d_type == DT_DIR) return true;
  // A link or an untyped entry goes on to the status call; a link to a directory thus counts as a
  // directory.
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
#endif
  struct stat st;
  std::string full = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
  // When the status fails, as for a link with no target, the answer is false and the entry is
  // listed as a file.
  return HIOStat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a NameList handle, checked against its size; false when they do not fit.
bool ReadNameList(Handle names, std::vector<std::vector<uint8_t>>* out) {
  // A NameList is a 4-byte count followed by that many names, each a length byte and its
  // characters.
  if (!names || AZCheckHandle(names) != kNoErr) return false;
  int32_t size = AZGetHandleSize(names);
  if (size < 4) return false;
  const uint8_t* d = AZDeref(names);
  int32_t count = 0;
  std::memcpy(&count, d, sizeof count);
  // This walk proves that the names lie inside the handle; the loop below reads them with no
  // further check.
  if (count < 0 || FWalkComponents(d + 4, count, size - 4) < 0) return false;
  out->clear();
  int32_t off = 4;
  for (int32_t i = 0; i < count; ++i) {
    // The length byte is copied too, so data() of an element can go straight to the SStr
    // comparisons.
    out->emplace_back(d + off, d + off + d[off] + 1);
    off += d[off] + 1;
  }
  return true;
}

// The names SortDirIndices compares; SortArray allows no context of its own.
const std::vector<std::vector<uint8_t>>* gSortNames = nullptr;

// Ascending with ASCII case ignored; names that differ only in case go by their bytes,
// so that a listing comes out the same on every run.
int32_t CompareIndices(const void* a, const void* b) {
  int32_t ia, ib;
  std::memcpy(&ia, a, sizeof ia);
  std::memcpy(&ib, b, sizeof ib);
  const uint8_t* na = (*gSortNames)[static_cast<size_t>(ia)].data();
  const uint8_t* nb = (*gSortNames)[static_cast<size_t>(ib)].data();
  int32_t d = SStrCaseCompare(na, nb);
  return d != 0 ? d : SStrCompare(na, nb);
}

int32_t ToInt32Capped(uint64_t v) {
  return v > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

// Copies the open file src into the open file dst through one chunk-sized buffer.
int32_t CopyContents(FileRef src, FileRef dst, int32_t length, uint8_t* buf) {
  // The loop makes full + 1 passes, the last for the remainder. A length of two and a half chunks
  // gives full = 2 and passes of one chunk, one chunk and half a chunk; an exact multiple ends
  // with a pass of 0 bytes.
  int32_t full = length / kCopyChunk;
  for (int32_t i = 0; i <= full; ++i) {
    int32_t n = i < full ? kCopyChunk : length % kCopyChunk;
    int32_t got = 0, put = 0;
    int32_t err = FMRead(src, n, &got, buf);
    if (err != kNoErr) return err;
    err = FMWrite(dst, got, &put, buf);
    if (err != kNoErr) return err;
    // A write that takes fewer bytes than it was given without an error is reported as a full
    // disk.
    if (put != got) return kDiskFullErr;
  }
  return kNoErr;
}

}  // namespace

uint32_t FHostToManagerTime(int64_t t) {
  // The sum is made in 64 unsigned bits and then cut to 32, so a host time before its epoch also
  // works: t = -1 gives one less than the offset.
  return static_cast<uint32_t>(static_cast<uint64_t>(t) + kManagerTimeOffset);
}

int64_t FManagerToHostTime(uint32_t t) {
  // Both sides are widened to signed 64 bits first, so a manager time below the offset becomes a
  // negative host time instead of wrapping.
  return static_cast<int64_t>(t) - static_cast<int64_t>(kManagerTimeOffset);
}

// Passing nullptr brings DefaultRSetFileInfo back, as FSetFileInfo chooses between them at each
// call.
void FSetRSetFileInfoHook(FRSetFileInfoHook hook) { FState().rsetFileInfo = hook; }

int32_t FGetFileInfo(Path p, FileInfo* info) {
  if (!IsAbsolute(p) || !info) return kBadArgErr;
  info->owner[0] = 0;
  info->group[0] = 0;
  info->reserved2 = 0;
  info->reserved3 = 0;
  // An absolute path with no components stands for the list of volumes. It is described as a
  // directory whose size is the number of volumes.
  if (CountOf(p) == 0) {
    Handle names = AZNewHandle(0);
    if (!names) return kMemFullErr;
    int32_t err = FListVolumes(names, Handle());
    if (err == kNoErr) {
      info->fileType = info->creator = kUnknownType;
      // The list starts with its count, so these bytes are the size wanted.
      std::memcpy(&info->size, AZDeref(names), sizeof info->size);
      info->isDirectory = 1;
      info->permissions = info->reserved1 = 0;
      info->created = info->modified = 0;
    }
    AZFreeHandle(names);
    return err;
  }
  std::string host;
  struct stat st;
  int32_t err = HostStat(p, &host, &st);
  if (err != kNoErr) return err;
  if (S_ISDIR(st.st_mode)) {
    info->fileType = info->creator = kUnknownType;
    DIR* dir = HIOOpendir(host.c_str());
    int32_t entries = 0;
    if (dir) {
      // "." and ".." are not entries, wherever the host's search yields them.
      while (struct dirent* e = HIOReaddir(dir)) entries += !IsDotName(e->d_name);
      HIOClosedir(dir);
    } else if (!(IsLetterVolume(p) && VolumeAnswers(p))) {
      return kNotFoundErr;
    }
    info->size = entries;
    info->isDirectory = 1;
  } else {
    // The type comes from the extension alone; the file's contents are not looked at.
    OSType type = FTypeOfPath(p);
    info->fileType = type ? type : kUnknownType;
    info->creator = type ? kCreatorKRNX : kUnknownType;
    info->size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    info->isDirectory = 0;
  }
  err = FGetPermissions(p, info->owner, info->group, &info->permissions);
  if (err != kNoErr) return err;
  // One host time, that of the last modification, serves for both fields.
  info->created = info->modified = FHostToManagerTime(st.st_mtime);
  return kNoErr;
}

int32_t FSetFileInfo(Path p, const FileInfo* info) {
  if (!IsAbsolute(p) || !info) return kBadArgErr;
  std::string host;
  int32_t err = FPathToHostText(p, &host);
  if (err != kNoErr) return err;
  // For a directory nothing is changed, and the call succeeds once the path has converted.
  if (info->isDirectory != 0) return kNoErr;
  FRSetFileInfoHook hook = FState().rsetFileInfo ? FState().rsetFileInfo : DefaultRSetFileInfo;
  err = hook(p, info->fileType, info->creator);
  // kEofErr and kNotRsrcFileErr from the hook only mean that no type was stored; they do not keep
  // the permissions and times from being set.
  if (err != kNoErr && err != kEofErr && err != kNotRsrcFileErr) return err;
  err = FSetPermissions(p, nullptr, nullptr, &info->permissions);
  if (err != kNoErr) return err;
  // The times go last, since a hook that writes to the file would otherwise move its modification
  // time on. Access and modification time both take info->modified; info->created is not used.
  struct timeval tv[2] = {};
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(FManagerToHostTime(info->modified));
  errno = 0;
  return HIOUtimes(host.c_str(), tv) != 0 ? FFailure(0) : kNoErr;
}

// Answers 0 for nothing there, 1 for a file and 2 for a directory or the volume list. A failed
// conversion or status call also reads as 0.
int32_t FPathExists(Path p) {
  if (!IsAbsolute(p)) return 0;
  if (CountOf(p) == 0) return 2;
  std::string host;
  struct stat st;
  if (HostStat(p, &host, &st) != kNoErr) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

int32_t FGetPermissions(Path p, uint8_t* owner, uint8_t* group, int32_t* permissions) {
  if (!owner || !group || !permissions || !IsAbsolute(p)) return kBadArgErr;
  if (CountOf(p) == 0) {
    owner[0] = group[0] = 0;
    *permissions = 0;
    return kNoErr;
  }
  std::string host;
  struct stat st;
  int32_t err = HostStat(p, &host, &st);
  if (err != kNoErr) return err;
  // Owner and group come back as empty names. Only the nine permission bits of a file are passed
  // on, and a directory answers 0.
  owner[0] = group[0] = 0;
  *permissions = S_ISDIR(st.st_mode) ? 0 : static_cast<int32_t>(st.st_mode & 0777);
  return kNoErr;
}

int32_t FSetPermissions(Path p, const uint8_t* owner, const uint8_t* group,
                        const int32_t* permissions) {
  if (!owner && !group && !permissions) return kNoErr;
  std::string host;
  struct stat st;
  // The status is fetched only when there are permissions to set. With just an owner or group the
  // call checks that the path converts and changes nothing.
  int32_t err = HostStat(p, &host, permissions ? &st : nullptr);
  if (err != kNoErr || !permissions) return err;
  if (S_ISDIR(st.st_mode)) return kNoErr;
  // The caller sets the low nine bits, while set-id and sticky bits stay as the file has them:
  // 0644 on a file of mode 04755 gives 04644.
  mode_t mode = static_cast<mode_t>(*permissions & 0777) | (st.st_mode & 07000);
  return HIOChmod(host.c_str(), mode) != 0 ? FFailure(0) : kNoErr;
}

// The host's search yields "." and ".." anywhere, not only first: both are left out
// wherever they come. A search that ends with a host error answers it rather than a
// listing cut short.
int32_t FReadDirectory(Path p, Handle names, Handle infos) {
  if (!IsAbsolute(p)) return kBadArgErr;
  if (CountOf(p) == 0) return FListVolumes(names, infos);
  if (!names || AZCheckHandle(names) != kNoErr) return kBadArgErr;
  if (infos && AZCheckHandle(infos) != kNoErr) return kBadArgErr;
  errno = 0;
  std::string host;
  int32_t err = FPathToHostText(p, &host);
  if (err != kNoErr) return err;
  int32_t capacity = 512;
  if (AZSetHandleSize(names, capacity) != kNoErr) return kMemFullErr;
  DIR* dir = HIOOpendir(host.c_str());
  if (!dir) {
    if (!(IsLetterVolume(p) && VolumeAnswers(p))) return kNotFoundErr;
    // Leaves a well-formed empty list: just the 4-byte count, holding 0.
    AZSetHandleSize(names, 4);
    std::memset(AZDeref(names), 0, 4);
    if (infos) AZSetHandleSize(infos, 0);
    errno = 0;
    return kNoErr;
  }
  int32_t count = 0, used = 4;
  err = kNoErr;
  for (;;) {
    // The host's search answers null both at its end and on an error. Only errno tells them apart,
    // so it is cleared before each read.
    errno = 0;
    struct dirent* e = HIOReaddir(dir);
    if (!e) {
      if (errno != 0) err = FFailure(0);
      break;
    }
    if (IsDotName(e->d_name)) continue;
    int32_t len = AscStrLen(e->d_name);
    if (len > kSStrMaxLen) len = kSStrMaxLen;
    // Names without a '.' pass this pattern as well, because FNameMatches adds one to them before
    // matching.
    if (!FNameMatches("*.*", e->d_name, 3, len)) continue;
    // A name takes at most 256 bytes with its length byte, so one step of 512 is enough. With used
    // = 500 and len = 20, 521 bytes are needed and the capacity goes from 512 to 1024.
    if (used + len + 1 > capacity) {
      capacity += 512;
      if (AZSetHandleSize(names, capacity) != kNoErr) {
        err = kMemFullErr;
        break;
      }
    }
    // Fetched anew for each entry, as a resize may have moved the block.
    uint8_t* d = AZDeref(names);
    d[used] = static_cast<uint8_t>(len);
    std::memcpy(d + used + 1, e->d_name, static_cast<size_t>(len));
    used += len + 1;
    if (infos) {
      // The records are 8 bytes each and grow eight at a time: 64 bytes at count 0, 128 at count
      // 8.
      if (count % 8 == 0 && AZSetHandleSize(infos, 8 * count + 64) != kNoErr) {
        err = kMemFullErr;
        break;
      }
      int32_t flags = 0;
      OSType type = 0;
      // The flags come out as 0 for a directory, 1 for a file of unknown type and 3 for a file
      // whose type is known.
      if (!EntryIsDir(host, e)) {
        flags = 1;
        // The caller's path serves as scratch space: the name just stored is appended, the type
        // looked up, and FDirName takes the name off again before the next entry.
        if (FAppendName(p, d + used - len - 1) != kNoErr) {
          err = kMemFullErr;
          break;
        }
        type = FTypeOfPath(p);
        if (type) flags += 2;
        FDirName(p, p);
      }
      uint8_t* rec = AZDeref(infos) + 8 * count;
      std::memcpy(rec, &flags, 4);
      std::memcpy(rec + 4, &type, 4);
    }
    ++count;
    std::memcpy(AZDeref(names), &count, 4);
  }
  HIOClosedir(dir);
  if (err != kNoErr) return err;
  errno = 0;
  // The spare capacity is cut off before sorting, so both handles end exactly at their last entry.
  AZSetHandleSize(names, used);
  if (infos) AZSetHandleSize(infos, 8 * count);
  std::memcpy(AZDeref(names), &count, 4);
  FSortDirList(names, infos);
  return kNoErr;
}

// Sorts an array of indices rather than the names, so that one order can be applied to both
// handles. For names "b", "A" the order is 1, 0, and record 1 moves to the front along with "A".
int32_t FSortDirList(Handle names, Handle infos) {
  std::vector<std::vector<uint8_t>> list;
  if (!ReadNameList(names, &list)) return kBadArgErr;
  int32_t count = static_cast<int32_t>(list.size());
  std::vector<uint8_t> recs;
  if (infos) {
    if (AZCheckHandle(infos) != kNoErr || AZGetHandleSize(infos) < 8 * count) return kBadArgErr;
    const uint8_t* r = AZDeref(infos);
    recs.assign(r, r + 8 * count);
  }
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  // The comparison reads this global, so it is set only while SortArray runs and a second sort
  // must not start meanwhile. It points to a local and is cleared before that goes away.
  gSortNames = &list;
  SortArray(order.data(), count, sizeof(int32_t), CompareIndices);
  gSortNames = nullptr;
  // Writing over the handle is possible because list and recs hold copies. The same names in
  // another order take the same bytes, so no resize is needed.
  uint8_t* d = AZDeref(names) + 4;
  for (int32_t i : order) {
    const std::vector<uint8_t>& n = list[static_cast<size_t>(i)];
    std::memcpy(d, n.data(), n.size());
    d += n.size();
  }
  if (infos) {
    uint8_t* r = AZDeref(infos);
    for (int32_t k = 0; k < count; ++k) {
      std::memcpy(r + 8 * k, recs.data() + 8 * order[static_cast<size_t>(k)], 8);
    }
  }
  return kNoErr;
}

// The DOS view has one drive, C.
int32_t FListVolumes(Handle names, Handle infos) {
  if (!names || AZCheckHandle(names) != kNoErr) return kBadArgErr;
  if (infos && AZCheckHandle(infos) != kNoErr) return kBadArgErr;
  // Makes room for 26 one-letter names of 2 bytes each, then cuts the handle to what is used: 4 +
  // 2 = 6 bytes for the single drive.
  int32_t err = AZSetHandleSize(names, 4 + 26 * 2);
  if (err != kNoErr) return err;
  int32_t count = 1;
  uint8_t* d = AZDeref(names);
  std::memcpy(d, &count, 4);
  d[4] = 1;
  d[5] = static_cast<uint8_t>(kHPDriveLetter);
  AZSetHandleSize(names, 4 + 2 * count);
  if (infos) {
    if ((err = AZSetHandleSize(infos, 8 * count)) != kNoErr) return err;
    // All zero bytes are flags 0 and type 0, the record FReadDirectory writes for a directory.
    std::memset(AZDeref(infos), 0, 8 * static_cast<size_t>(count));
  }
  return kNoErr;
}

int32_t FGetVolumeSpace(Path p, VolumeSpace* space) {
  if (!IsAbsolute(p) || CountOf(p) < 1 || !space) return kBadArgErr;
  const uint8_t* d = AZDeref(p);
  if (d[kPathHeaderSize] != 1) return kBadArgErr;
  // The caller's own path is changed: it comes back cut down to its volume.
  FVolumePath(p, p);  // a shrink: it cannot fail
  int32_t letter = ToUpperChar(AZDeref(p)[kPathHeaderSize + 1]);
  if (letter < 'A' || letter > 'Z') return kBadArgErr;
  if (letter != kHPDriveLetter) return kNotFoundErr;
  errno = 0;
  struct statvfs sv;
  if (HIOStatvfs("/", &sv) != 0) return FFailure(0);
  // Block counts are in units of the fragment size; the block size is used where the host gives
  // none.
  uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  uint64_t total = static_cast<uint64_t>(sv.f_blocks) * unit;
  uint64_t avail = static_cast<uint64_t>(sv.f_bavail) * unit;
  space->total = ToInt32Capped(total);
  space->free = ToInt32Capped(avail);
  // Space is free only if ordinary users may have it, so blocks the host reserves count as used.
  // Each figure is capped separately: 10 GB in total with 4 GB available gives INT32_MAX for all
  // three, and used plus free need not equal the total.
  space->used = ToInt32Capped(total > avail ? total - avail : 0);
  return kNoErr;
}

// A file is opened for appending first, as the test that it may be written: a read-only
// or locked file is never deleted.
int32_t FDelete(Path p) {
  if (!IsAbsolute(p)) return kBadArgErr;
  std::string host;
  struct stat st;
  int32_t err = HostStat(p, &host, &st);
  if (err != kNoErr) return err;
  // The host removes a directory only when it is empty, so nothing below it is lost.
  if (S_ISDIR(st.st_mode)) return HIORmdir(host.c_str()) != 0 ? FFailure(0) : kNoErr;
  // Unlinking asks for write permission on the directory, not on the file, so the host alone would
  // let a read-only file go. The open neither creates nor truncates.
  int fd = HIOOpen(host.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0);
  if (fd < 0) return FFailure(0);
  HIOClose(fd);
  errno = 0;
  return HIOUnlink(host.c_str()) != 0 ? FFailure(0) : kNoErr;
}

int32_t FMakeDir(Path p) {
  if (!IsAbsolute(p)) return kBadArgErr;
  errno = 0;
  std::string host;
  int32_t err = FPathToHostText(p, &host);
  if (err != kNoErr) return err;
  // Makes the last component only, so its parent must exist. The host's umask takes its bits away
  // from 0777.
  return HIOMkdir(host.c_str(), 0777) != 0 ? FFailure(0) : kNoErr;
}

// Within the volume the move is a rename of the whole host paths: the host has no
// 60-character limit, a rename keeps the file whole where a copy would not, and no
// current directory changes under the caller.
int32_t FMoveFile(Path src, Path dst) {
  if (!IsAbsolute(src) || !IsAbsolute(dst) || CountOf(src) < 2 || CountOf(dst) < 2) {
    return kBadArgErr;
  }
  const uint8_t* s = AZDeref(src);
  const uint8_t* t = AZDeref(dst);
  if (SStrCaseCompare(s + kPathHeaderSize, t + kPathHeaderSize) != 0) {
    int32_t err = FCopyFile(src, dst);
    // The source is deleted only after a complete copy. If that deletion fails, both files remain
    // and its code is the answer.
    return err != kNoErr ? err : FDelete(src);
  }
  int32_t sc = FCountOf(s), tc = FCountOf(t), k = 1;
  int32_t so = FComponentOffset(s, 1), to = FComponentOffset(t, 1);
  // Counts in k the leading components that agree, case ignored, starting after the volume. For
  // C:\A\B and C:\A\D it stops at 2, short of both ends, and the move goes ahead.
  while (k < sc && k < tc && SStrCaseCompare(s + so, t + to) == 0) {
    so += s[so] + 1;
    to += t[to] + 1;
    ++k;
  }
  // Both paths used up means they are the same, which includes a change of case alone. Only one
  // used up means that one lies inside the other, as when C:\A would move to C:\A\B.
  if (k == sc || k == tc) return k == sc && k == tc ? kExistsErr : kBadArgErr;
  std::string from, to_;
  int32_t err = kNoErr;
  errno = 0;
  if ((err = FPathToHostText(src, &from)) != kNoErr) return err;
  if ((err = FPathToHostText(dst, &to_)) != kNoErr) return err;
  struct stat st;
  // A host rename silently replaces an existing file, so the destination must be looked for first.
  if (HIOStat(to_.c_str(), &st) == 0) return kExistsErr;
  errno = 0;
  return HIORename(from.c_str(), to_.c_str()) != 0 ? FFailure(0) : kNoErr;
}

// A copy that fails part-way removes the destination it made, so that no cut-short file
// stands under the destination's name.
int32_t FCopyFile(Path src, Path dst) {
  if (!IsAbsolute(src) || !IsAbsolute(dst)) return kBadArgErr;
  // A lone volume is refused once its name has converted, before any host call.
  std::string host;
  struct stat st;
  int32_t err = HostStat(src, &host, CountOf(src) == 1 ? nullptr : &st);
  if (err != kNoErr) return err;
  // Must come before st is read: for a lone volume HostStat was given no status to fill.
  if (CountOf(src) == 1) return kBadArgErr;
  if (S_ISDIR(st.st_mode)) return kBadArgErr;
  FileRef in = 0, out = 0;
  int32_t length = 0;
  if ((err = FMOpen(&in, src, kFMReadWrite, kFMShareAll)) != kNoErr) return err;
  if ((err = FGetEOF(in, &length)) != kNoErr) {
    FMClose(in);
    return err;
  }
  std::string hostDst;
  err = FPathToHostText(dst, &hostDst);
  // From here each step runs only while err is still kNoErr, so a single exit below releases the
  // buffer and closes the source.
  if (err == kNoErr && CountOf(dst) == 1) err = kBadArgErr;
  if (err == kNoErr && HIOStat(hostDst.c_str(), &st) == 0) err = kExistsErr;
  Handle buf;
  if (err == kNoErr && !(buf = AZNewHandle(kCopyChunk))) err = kMemFullErr;
  if (err == kNoErr) err = FMCreate(&out, dst, 0600, kFMWriteOnly, kFMShareAll, 0);
  if (err != kNoErr) {
    if (buf) AZFreeHandle(buf);
    FMClose(in);
    return err;
  }
  err = CopyContents(in, out, length, AZDeref(buf));
  AZFreeHandle(buf);
  int32_t closeErr = FMClose(out);
  // A buffered stream may write its last bytes only on closing, so a failed close fails the copy.
  // An earlier error takes precedence.
  if (err == kNoErr) err = closeErr;
  if (err != kNoErr) FDelete(dst);
  FMClose(in);
  return err;
}

int32_t FCurrentDir(Path* p) {
  std::vector<char> buf(4096);
  errno = 0;
  while (!HIOGetcwd(buf.data(), buf.size())) {
    // Only a buffer that is too small is worth another try. The size doubles from 4096, and the
    // last attempt is made with 2 MB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return kNotFoundErr;
    buf.resize(buf.size() * 2);
  }
  if (buf[0] == 0) return kNotFoundErr;
  std::string dos;
  int32_t err = HPHostToDos(buf.data(), "/", &dos);
  if (err != kNoErr) return err;
  return FTextToPath(dos, p);
}

int32_t FTempDir(Path* p) {
  for (const char* var : {"TMP", "TEMP"}) {
    const char* value = HIOGetenv(var);
    std::string dos;
    // A variable that is unset, empty or not convertible is passed over, and TEMP gets its turn
    // after TMP.
    if (!value || !*value || HPUserToDos(value, &dos) != kNoErr) continue;
    int32_t err = FTextToPath(dos, p);
    if (err != kNoErr) return err;
    // When this is no directory, *p keeps its handle and the next pass writes its path into the
    // same one.
    if (FCheckIsDir(*p) == 0) return kNoErr;
  }
  return kNotFoundErr;
}

// The sense is inverted: 0 means a directory, 1 something else, and other values are error codes.
// Callers therefore compare with 0.
int32_t FCheckIsDir(Path p) {
  FileInfo info;
  int32_t err = FGetFileInfo(p, &info);
  if (err != kNoErr) return err;
  return info.isDirectory ? 0 : 1;
}

int32_t FProgramPath(Path p) {
  if (!p || AZCheckHandle(p) != kNoErr) return kBadArgErr;
  std::vector<char> buf(4096);
  errno = 0;
  ssize_t n = HIOProgramPath(buf.data(), buf.size());
  if (n <= 0) return FFailure(0);
  if (static_cast<size_t>(n) >= buf.size()) return kIoErr;  // cut by the host: unusable
  std::string dos;
  // The string is built from the length n, without relying on a closing zero byte.
  int32_t err = HPHostToDos(std::string(buf.data(), static_cast<size_t>(n)), "/", &dos);
  if (err != kNoErr) return err;
  // FTextToPath fills an existing handle in place, so the result reaches the caller through p
  // although only the copy q is passed.
  Path q = p;
  if ((err = FTextToPath(dos, &q)) != kNoErr) {
    return err;
  }
  FNormalizePath(p);
  return kNoErr;
}

int32_t FProgramDir(Path p) {
  int32_t err = FProgramPath(p);
  return err != kNoErr ? err : FDirName(p, p);
}

// The lookup's kPrefGiveUpErr ends the operation; the path made for it is freed first.
int32_t FFindDirectory(const uint8_t* key, FDirFallback fallback, Path* p) {
  // Tries the preference, then the fallback, then the program's directory, all in the one path q.
  // On success the caller receives q and must free it; on failure q is freed here and *p is left
  // as it was.
  Path q = FEmptyPath(Path());
  if (!q) return kMemFullErr;
  int32_t err = PrefLookup(kPrefPath, key, &q);
  if (err == kPrefGiveUpErr) {
    FFreePath(q);
    return kMemFullErr;
  }
  // A preference counts only if it names a directory that exists; otherwise the search goes on.
  if (err == kNoErr && FCheckIsDir(q) == 0) {
    *p = q;
    return kNoErr;
  }
  if (fallback && (err = fallback(q)) == kNoErr) {
    *p = q;
    return kNoErr;
  }
  if ((err = FProgramDir(q)) == kNoErr) {
    *p = q;
    return kNoErr;
  }
  FFreePath(q);
  return err;
}
