// The examination of one file: its bytes read from the host for the raw reader, then the
// resource manager's read-only view of it for the listing, the decoding of each resource,
// and the problems --check reports.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "filemgr/filemgr.h"
#include "ksbdump.h"
#include "memory/memory.h"
#include "platform/hostio.h"
#include "platform/hostpath.h"
#include "resource/codecheck.h"
#include "resource/resource.h"
#include "support/decrec.h"
#include "support/strutil.h"

namespace {

// Room for the map and one resource's data at a time, whatever the file's size; the
// largest zone the manager's 32-bit words can describe bounds it.
constexpr int64_t kMinArena = 1 << 20;
constexpr int64_t kMaxArena = 0x7FFF0000;

}  // namespace

void KdAdviseLargePages(const void* p, size_t n) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

namespace {

// Opens the host file for reading: only a regular file of a size the format can have
// (a pipe or a device would block the open or never end). 0 with *fd and *size, or a
// library code with *why.
int32_t OpenForReading(const std::string& host, int* fd, int64_t* size, std::string* why) {
  struct stat st;
  if (HIOStat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    return kIoErr;
  }
  *fd = HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (*fd < 0) {
    int32_t code = errno == ENOENT || errno == ENOTDIR ? kNotFoundErr
                   : errno == EACCES                   ? kAccessErr
                                                       : kIoErr;
    *why = "cannot be opened: " + KdErrText(code);
    return code;
  }
  int32_t code = kNoErr;
  if (HIOFstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    code = kIoErr;
    *why = "cannot be read: " + KdErrText(code);
  } else if (st.st_size > INT32_MAX) {
    code = kNotRsrcFileErr;
    *why = KdFormat("is larger than %ld bytes: no resource file can be", INT32_MAX);
  }
  *size = st.st_size;
  if (code != kNoErr) HIOClose(*fd);
  return code;
}

// Reads up to n bytes at offset at into to; *got is how many were read (fewer at the
// file's end). false when a read fails: that is no end of the file.
bool ReadAt(int fd, int64_t at, size_t n, uint8_t* to, size_t* got) {
  size_t done = 0;
  bool ok = true;
  while (done < n) {
    errno = 0;
    ssize_t k =
        HIOPread(fd, to + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) ok = false;
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  *got = done;
  return ok;
}

// The file's bytes as far as the raw reader looks at them: the header, the map and the
// length word of each data entry; the rest reads as zero, from pages never touched.
class SparseFile {
 public:
  ~SparseFile() { std::free(p_); }
  int32_t Read(const std::string& host, std::string* why) {
    int fd = -1;
    int64_t size = 0;
    int32_t code = OpenForReading(host, &fd, &size, why);
    if (code != kNoErr) return code;
    size_ = size;
    p_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!p_) {
      HIOClose(fd);
      *why = "cannot be read: " + KdErrText(kMemFullErr);
      return kMemFullErr;
    }
    bool ok = Put(fd, 0, kRsrcHeaderSize);
    if (ok && size >= kRsrcHeaderSize) {
      ok = Put(fd, ReadBE32(p_ + kHMapOffset), ReadBE32(p_ + kHMapSize));
      KdRaw first;
      KdParseRaw(p_, size_, &first);
      for (const KdRawType& t : first.types) {
        for (const KdRawRef& r : t.refs) {
          if (ok && r.entryPos >= 0) ok = Put(fd, r.entryPos, kRsrcEntryLengthSize);
        }
      }
    }
    HIOClose(fd);
    if (!ok) {
      *why = "cannot be read: " + KdErrText(kIoErr);
      return kIoErr;
    }
    return kNoErr;
  }
  const uint8_t* data() const { return p_; }
  int64_t size() const { return size_; }

 private:
  bool Put(int fd, int64_t at, int64_t n) {
    if (at < 0 || at >= size_) return true;
    n = std::min(n, size_ - at);
    size_t got = 0;
    return ReadAt(fd, at, static_cast<size_t>(n), p_ + at, &got);
  }
  uint8_t* p_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace

int32_t KdReadFile(const std::string& host, std::vector<uint8_t>* bytes, std::string* why) {
  int fd = -1;
  int64_t size = 0;
  int32_t code = OpenForReading(host, &fd, &size, why);
  if (code != kNoErr) return code;
  bytes->reserve(static_cast<size_t>(size));
  KdAdviseLargePages(bytes->data(), bytes->capacity());
  bytes->resize(static_cast<size_t>(size));
  size_t got = 0;
  bool ok = ReadAt(fd, 0, bytes->size(), bytes->data(), &got);
  HIOClose(fd);
  if (!ok) {
    bytes->clear();
    *why = "cannot be read: " + KdErrText(kIoErr);
    return kIoErr;
  }
  // A file that shrank while it was read is taken as it was found.
  bytes->resize(got);
  return kNoErr;
}

int32_t KdReadData(int fd, int64_t at, int32_t n, std::string* to) {
  to->resize(static_cast<size_t>(n));
  size_t got = 0;
  if (!ReadAt(fd, at, to->size(), reinterpret_cast<uint8_t*>(to->data()), &got)) return kIoErr;
  return got == to->size() ? kNoErr : kEofErr;
}

bool KdSameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return HIOStat(a.c_str(), &x) == 0 && HIOStat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

namespace {

std::string Who(const KdResource& r) {
  std::string s = KdFormat("%s id %ld", KdQuote(r.type, '\'').c_str(), r.id);
  if (r.named) s += " " + KdQuote(r.name);
  return s;
}

std::string SStrText(const uint8_t* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// Finds the image that the subroutine list of the given name goes with, as a loader
// would: the first KRSB of that name (letters A to Z folded), and marks each subroutine
// whose 4-byte slot lies inside it.
void ResolveImage(FileRef ref, const KdResource& listRes, KdDecoded* d) {
  if (!listRes.named) return;
  uint8_t name[256];
  name[0] = static_cast<uint8_t>(listRes.name.size());
  MoveBytes(listRes.name.data(), name + 1, name[0]);
  Handle h;
  if (RGetNamed(ref, kCodeImageType, name, &h) != kNoErr) return;
  int32_t size = 0;
  int32_t id = 0;
  OSType type = 0;
  uint8_t own[256];
  if (RSize(h, &size) == kNoErr && RGetInfo(h, &id, &type, own) == kNoErr) {
    d->hasImage = true;
    d->imageName = SStrText(own);
    d->imageSize = size;
    const char* image = reinterpret_cast<const char*>(AZDeref(h));
    std::vector<CcSlot> slots;
    for (KdSubr& s : d->list.subrs) {
      s.inImage = size >= kSubrSlotSize && s.address <= uint32_t(size - kSubrSlotSize);
      if (s.inImage && image) s.slot.assign(image + s.address, kSubrSlotSize);
      slots.push_back({s.name, s.address});
    }
    const std::string_view bytes(image ? image : "", image ? static_cast<size_t>(size) : 0);
    // Slots that share bytes are a fault whether or not the image's header can be read.
    for (const CcFinding& f : CcCheckCode(bytes, slots, true)) {
      if (f.rule == CcRule::kSlotHeader || f.rule == CcRule::kSlotShared) {
        d->slotProblems.push_back(f.text);
      }
    }
  }
  RRelease(h);
}

// One resource through the resource manager: loaded, decoded and released again.
KdResource ListResource(FileRef ref, OSType type, int32_t index, const KdRaw& raw,
                        const KdRawRef& rr, bool keepData) {
  KdResource res;
  res.type = KdTypeText(type);
  res.id = rr.id;
  res.named = rr.named && rr.nameRead;
  res.name = rr.name;
  res.attrs = rr.attrs;
  res.dataOffset = rr.dataOffset;
  res.fileOffset = raw.dataAreaOffset + rr.dataOffset;
  res.size = static_cast<int32_t>(std::max<int64_t>(rr.length, 0));
  res.entryBad = rr.entryBad;
  Handle h;
  res.loadErr = RGetInd(ref, type, index, &h);
  if (res.loadErr != kNoErr) return res;
  uint8_t name[256];
  OSType got = 0;
  RGetInfo(h, &res.id, &got, name);
  res.named = rr.named;
  res.name = SStrText(name);
  // The data is in memory: its size is the handle's (what RSize answers for it).
  res.size = AZGetHandleSize(h);
  const uint8_t* data = AZDeref(h);
  if (keepData && data) res.data.assign(reinterpret_cast<const char*>(data), res.size);
  KdDecode(res.type, data, res.size, &res.decoded);
  // The data handle may move from here on: nothing of it is read after the decode.
  if (res.type == "KIsb") ResolveImage(ref, res, &res.decoded);
  RRelease(h);
  return res;
}

// The listing through the resource manager, which walks the map in the order the raw
// reader did. Answers false when the two disagree (the file changed in between).
bool ListFile(FileRef ref, const KdRaw& raw, const KdOptions& opt, KdReport* r) {
  int32_t types = 0;
  RCountTypes(ref, &types);
  if (types != static_cast<int32_t>(raw.types.size())) return false;
  // The data of an entry that several references share is kept once, with the first of
  // them in map order: kept for each, a small file could fill the memory.
  std::set<int32_t> kept;
  for (int32_t t = 1; t <= types; ++t) {
    OSType type = 0;
    int32_t count = 0;
    const KdRawType& rt = raw.types[static_cast<size_t>(t - 1)];
    if (RGetIndType(ref, &type, t) != kNoErr || KdTypeText(type) != rt.type) return false;
    RCount(ref, type, &count);
    if (count != static_cast<int32_t>(rt.refs.size())) return false;
    KdTypeListing listing;
    listing.type = rt.type;
    listing.resources.reserve(static_cast<size_t>(count));
    KdAdviseLargePages(listing.resources.data(), listing.resources.capacity() * sizeof(KdResource));
    for (int32_t i = 1; i <= count; ++i) {
      const KdRawRef& rr = rt.refs[static_cast<size_t>(i - 1)];
      bool keep = opt.keepData && kept.insert(rr.dataOffset).second;
      listing.resources.push_back(ListResource(ref, type, i, raw, rr, keep));
      if (listing.resources.back().id != rr.id) return false;
    }
    r->types.push_back(std::move(listing));
  }
  return true;
}

// Names as the resource manager compares them: ASCII letters without case.
std::string FoldedName(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(ToLowerChar(static_cast<uint8_t>(c)));
  return key;
}

// The subroutine list's own records: every name present and given once (compared as
// names are), and every slot inside the image holding the glue's initial value.
void CheckSubroutines(const std::string& who, const KdSubrListInfo& list,
                      std::vector<std::string>* problems) {
  std::map<std::string, size_t> first;  // folded name -> record number
  for (size_t i = 0; i < list.subrs.size(); ++i) {
    const KdSubr& s = list.subrs[i];
    const int32_t num = static_cast<int32_t>(i + 1);
    if (s.name.empty()) {
      problems->push_back(
          KdFormat("%s: subroutine %ld at 0x%08lx has no name", who.c_str(), num, s.address));
    } else if (auto [it, fresh] = first.emplace(FoldedName(s.name), i + 1); !fresh) {
      problems->push_back(KdFormat("%s: subroutines %ld and %ld share the name %s", who.c_str(),
                                   static_cast<int32_t>(it->second), num, KdQuote(s.name).c_str()));
    }
    if (s.inImage == 1 && s.slot != kCodeMark) {
      problems->push_back(KdFormat("%s: subroutine %s at 0x%08lx: the slot holds %s, not \"KRSB\"",
                                   who.c_str(), KdQuote(s.name).c_str(), s.address,
                                   KdQuote(s.slot).c_str()));
    }
  }
}

// The checks beyond the reader's: the contents of the known types, the subroutine lists
// against their images and platform resources, one platform resource per name, and no two
// regions sharing bytes.
void CheckContents(KdReport* r) {
  std::map<std::string, std::vector<int32_t>> plats;
  std::vector<const KdResource*> lists;  // named KIsb, checked for a PLAT at the end
  for (const KdTypeListing& t : r->types) {
    for (const KdResource& res : t.resources) {
      // Named only for a resource that has something to report.
      bool quiet = res.loadErr == kNoErr && res.decoded.problems.empty() && res.type != "KIsb" &&
                   res.type != "KRSB";
      if (quiet) {
        if (res.type == "PLAT" && res.named) plats[FoldedName(res.name)].push_back(res.id);
        continue;
      }
      std::string who = Who(res);
      if (res.loadErr != kNoErr) {
        // An entry outside the data area is told already, with its offsets.
        if (!res.entryBad) {
          r->problems.push_back(who + ": its data cannot be loaded: " + KdErrText(res.loadErr));
        }
        continue;
      }
      for (const std::string& p : res.decoded.problems) r->problems.push_back(who + ": " + p);
      if (res.type == "KIsb") {
        const KdDecoded& d = res.decoded;
        if (!res.named) {
          r->problems.push_back(who + ": the list has no name, so no KRSB goes with it");
        } else if (!d.hasImage) {
          r->problems.push_back(who + ": there is no KRSB named " + KdQuote(res.name));
        }
        if (res.named) lists.push_back(&res);
        CheckSubroutines(who, d.list, &r->problems);
        for (const std::string& p : d.slotProblems) r->problems.push_back(who + ": " + p);
        for (const KdSubr& s : d.list.subrs) {
          if (s.inImage != 0) continue;
          r->problems.push_back(
              KdFormat("%s: subroutine %s at 0x%08lx lies outside KRSB %s "
                       "(%ld bytes)",
                       who.c_str(), KdQuote(s.name).c_str(), s.address,
                       KdQuote(d.imageName).c_str(), d.imageSize));
        }
      }
      if (res.type == "KRSB" && res.decoded.image.decoded &&
          !CcKnownCodeType(res.decoded.image.codeType)) {
        r->problems.push_back(KdFormat("%s: the code type %s is not 'KRSB', 'CIN ' or 'DRVR'",
                                       who.c_str(),
                                       KdQuote(res.decoded.image.codeType, '\'').c_str()));
      }
      if (res.type == "KRSB" && res.decoded.image.decoded) {
        const std::string memory =
            CcMemoryProblem(static_cast<uint64_t>(res.size), res.decoded.image.memEnd);
        if (!memory.empty()) r->problems.push_back(who + ": " + memory);
      }
      if (res.type == "PLAT" && res.named) plats[FoldedName(res.name)].push_back(res.id);
    }
  }
  for (const KdResource* list : lists) {
    if (plats.count(FoldedName(list->name)) == 0) {
      r->problems.push_back(Who(*list) + ": there is no PLAT named " + KdQuote(list->name));
    }
  }
  for (const auto& [key, ids] : plats) {
    if (ids.size() < 2) continue;
    std::string list;
    for (int32_t id : ids) list += (list.empty() ? "" : ", ") + KdNum(id);
    r->problems.push_back(KdFormat("%ld PLAT resources share the name %s (ids %s)",
                                   static_cast<int32_t>(ids.size()), KdQuote(key).c_str(),
                                   list.c_str()));
  }
}

// Everything --check reports, in file order as far as it goes: the reader's findings on
// the header and the map, then (for a file the resource manager opens) the data entries,
// the contents and the overlaps.
void CheckFile(const std::vector<uint8_t>& bytes, KdReport* r) {
  const KdRaw& raw = r->raw;
  r->problems.insert(r->problems.end(), raw.problems.begin(), raw.problems.end());
  if (r->openErr != kNoErr) {
    if (raw.problems.empty()) {
      r->problems.push_back(KdFormat("the resource manager does not open it: %s (%ld)",
                                     KdErrText(r->openErr).c_str(), r->openErr));
    }
    return;
  }
  r->problems.insert(r->problems.end(), raw.entryProblems.begin(), raw.entryProblems.end());
  CheckContents(r);
  if (!KdLayoutOverlaps(raw)) return;
  for (const KdRegion& g : KdLayout(raw)) {
    if (g.kind == KdRegionKind::kOverlap && !g.refused) r->problems.push_back(g.what);
  }
  // Whatever the loader refuses is a problem, told in the loader's words when nothing
  // above tells it; a file without a code image is no loader's concern.
  if (!r->problems.empty()) return;
  CcSource src;
  src.size = bytes.size();
  src.read = [&bytes](uint64_t off, uint64_t len, std::string* out) {
    if (off > bytes.size() || len > bytes.size() - off) return false;
    out->assign(reinterpret_cast<const char*>(bytes.data()) + off, static_cast<size_t>(len));
    return true;
  };
  CcCode code;
  const std::string why = CcReadCode(src, &code);
  if (!why.empty() && why != "no 'KRSB' resource")
    r->problems.push_back("the loader refuses it: " + why);
}

}  // namespace

KdFileArg KdMakeFileArg(const std::string& text) {
  KdFileArg a;
  a.display = text;
  a.nameErr = HPUserToDos(text, &a.dos);
  if (a.nameErr == kNoErr) a.nameErr = HPDosToHost(a.dos, &a.host);
  return a;
}

int32_t KdInitManagers(int64_t largest) {
  int64_t arena = std::clamp<int64_t>(3 * largest + kMinArena, kMinArena, kMaxArena);
  int32_t e = MInitMemory(static_cast<int32_t>(arena));
  if (e != kNoErr) return e;
  SupportInit();
  FInit();
  return kNoErr;
}

KdReport KdExamine(const KdFileArg& arg, const KdOptions& opt) {
  KdReport r;
  r.display = arg.display;
  std::vector<uint8_t> bytes;
  SparseFile sparse;
  if (arg.nameErr != kNoErr) {
    r.readErr = arg.nameErr;
    r.readErrText = "names no file on drive C: " + KdErrText(arg.nameErr);
  } else if (opt.sparse) {
    r.readErr = sparse.Read(arg.host, &r.readErrText);
  } else {
    r.readErr = KdReadFile(arg.host, &bytes, &r.readErrText);
  }
  if (r.readErr != kNoErr) {
    r.failed = true;
    if (opt.check) r.problems.push_back(r.readErrText);
    return r;
  }
  if (opt.sparse) {
    KdParseRaw(sparse.data(), sparse.size(), &r.raw);
  } else {
    KdParseRaw(bytes.data(), static_cast<int64_t>(bytes.size()), &r.raw);
  }
  if (opt.layout) r.layout = KdLayout(r.raw);

  Path p;
  int32_t e = FTextToPath(arg.dos, &p);
  FileRef ref = 0;
  r.openErr = e != kNoErr ? e : ROpenFile(p, kRsrcReadOnly, &ref, nullptr, nullptr);
  if (r.openErr == kNoErr) {
    bool listing = !opt.layout || opt.check;
    if (listing && !ListFile(ref, r.raw, opt, &r)) {
      r.types.clear();
      r.openErr = kIoErr;
      r.raw.problems.push_back("the file changed while it was read");
    }
    RCloseFile(ref);
  }
  if (p) FFreePath(p);
  for (const KdTypeListing& t : r.types) {
    for (const KdResource& res : t.resources) r.failed = r.failed || res.loadErr != kNoErr;
  }
  r.failed = r.failed || r.openErr != kNoErr;
  if (opt.check) {
    CheckFile(bytes, &r);
    r.failed = r.failed || !r.problems.empty();
  }
  return r;
}
