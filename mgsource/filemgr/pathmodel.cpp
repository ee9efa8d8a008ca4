// The Path model: the record, its tests and constructors, the DOS text syntax in both
// directions, normalisation of parent steps and the diagnostic print.
#include <vector>

#include "filemgr/filemgr_internal.h"
#include "platform/hostpath.h"
#include "support/report.h"
#include "support/strutil.h"

int32_t FWalkComponents(const uint8_t* comps, int32_t n, int32_t limit) {
  int32_t off = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (off >= limit) return -1;
    int32_t len = comps[off];
    if (len + 1 > limit - off) return -1;
    off += len + 1;
  }
  return off;
}

int32_t FComponentOffset(const uint8_t* d, int32_t i) {
  int32_t off = kPathHeaderSize;
  for (int32_t k = 0; k < i; ++k) off += d[off] + 1;
  return off;
}

namespace {

// The handle's data and size when h is a valid handle of the application zone with room
// for the header; nullptr otherwise.
const uint8_t* RecordData(Path h, int32_t* size) {
  if (!h || AZCheckHandle(h) != kNoErr) return nullptr;
  int32_t n = AZGetHandleSize(h);
  if (n < kPathHeaderSize) return nullptr;
  if (size) *size = n;
  return AZDeref(h);
}

// A Path of kind with no components, in p or a new handle.
Path MakeBare(Path p, int32_t kind) {
  if (!p) {
    p = AZNewHandleClear(kPathHeaderSize);
    if (!p) return Path();
  } else if (AZCheckHandle(p) != kNoErr || AZSetHandleSize(p, kPathHeaderSize) != kNoErr) {
    return Path();
  }
  FSetHeader(AZDeref(p), kind, 0);
  return p;
}

// One component found by the text scan. A parent is stored as length 0.
struct TextComp {
  const char* text;
  int32_t len;
};

// The scan of FTextToPath: fills kind and the stored components (the current drive's
// letter for an empty first one), cut to 255 characters each and stopped before a
// component that would take the record past kPathMaxSize. Answers the record size.
int32_t ScanText(const char* text, int32_t length, int32_t* kind, std::vector<TextComp>* comps) {
  static const char kDrive[1] = {kHPDriveLetter};
  int32_t size = kPathHeaderSize;
  auto store = [&](const char* s, int32_t len) {
    if (len == 1 && s[0] == '.') return;  // "." is dropped
    if (len == 2 && s[0] == '.' && s[1] == '.') len = 0;
    if (len > kSStrMaxLen) len = kSStrMaxLen;
    if (size + len + 1 > kPathMaxSize) return;
    comps->push_back({s, len});
    size += len + 1;
  };
  comps->clear();
  int32_t i = 0;
  while (i < length && text[i] != ':' && text[i] != '\\') ++i;
  *kind = kPathAbsolute;
  if (i == 0 && length == 0) return size;
  if (i > 0 && (i == length || text[i] == '\\')) *kind = kPathRelative;
  if (i == 0) {
    store(kDrive, 1);
  } else {
    store(text, i);
  }
  while (i < length && text[i] == ':') ++i;
  for (;;) {
    while (i < length && text[i] == '\\') ++i;
    int32_t start = i;
    while (i < length && text[i] != '\\') ++i;
    if (i == start) break;
    store(text + start, i - start);
  }
  return size;
}

// Length of the path's text, under the rules of FPathToText.
int32_t TextLength(const uint8_t* d) {
  int32_t kind = FKindOf(d), count = FCountOf(d);
  if (kind == kPathNotAPath) return 12;
  if (count == 0) return kind == kPathRelative ? 1 : 0;
  int32_t n = 0, off = kPathHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = d[off];
    n += (len == 0 ? 2 : len) + (i > 0 ? 1 : 0);
    off += len + 1;
  }
  if (kind == kPathAbsolute) n += count == 1 ? 2 : 1;  // ':' and a lone volume's '\'
  return n;
}

void WriteText(const uint8_t* d, char* out) {
  int32_t kind = FKindOf(d), count = FCountOf(d);
  if (kind == kPathNotAPath) {
    std::memcpy(out, "<Not A Path>", 12);
    return;
  }
  if (count == 0) {
    if (kind == kPathRelative) out[0] = '.';
    return;
  }
  int32_t off = kPathHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = d[off];
    if (i > 0) *out++ = '\\';
    if (len == 0) {
      *out++ = '.';
      *out++ = '.';
    } else {
      std::memcpy(out, d + off + 1, static_cast<size_t>(len));
      out += len;
    }
    if (i == 0 && kind == kPathAbsolute) *out++ = ':';
    off += len + 1;
  }
  if (kind == kPathAbsolute && count == 1) *out = '\\';
}

// The text of p into an LStr handle through the given allocator and resizer.
int32_t PathToLStr(Path p, Handle* h, Handle (*alloc)(int32_t),
                   int32_t (*resize)(Handle, int32_t)) {
  uint8_t measure[kLStrCountSize];
  LStrSetLen(measure, -1);
  if (FPathToText(p, measure) != kNoErr) return kBadArgErr;
  int32_t len = LStrLen(measure);
  if (!*h) {
    *h = alloc(len + kLStrCountSize);
    if (!*h) return kMemFullErr;
  } else {
    int32_t err = resize(*h, len + kLStrCountSize);
    if (err != kNoErr) return err;
  }
  uint8_t* l = AZDeref(*h);
  LStrSetLen(l, 0);
  return FPathToText(p, l);
}

}  // namespace

int32_t FIsPath(Path p) {
  const uint8_t* d = RecordData(p, nullptr);
  if (!d) return 0;
  int32_t kind = FKindOf(d);
  return FCountOf(d) >= 0 && (kind == kPathAbsolute || kind == kPathRelative);
}

int32_t FIsPathRecord(Path p) {
  const uint8_t* d = RecordData(p, nullptr);
  if (!d) return 0;
  int32_t kind = FKindOf(d);
  if (kind == kPathNotAPath) return 1;
  return FCountOf(d) >= 0 && (kind == kPathAbsolute || kind == kPathRelative);
}

int32_t FIsPathOfKind(Path p, int32_t kind) { return FIsPath(p) && FKindOf(AZDeref(p)) == kind; }

int32_t FPathIsEmpty(Path p) { return FIsPath(p) && FCountOf(AZDeref(p)) == 0; }

Path FEmptyPath(Path p) { return MakeBare(p, kPathAbsolute); }

Path FMakeNotAPath(Path p) { return MakeBare(p, kPathNotAPath); }

// The components are gathered first: they may lie in p's own block, which the resize
// can move or overwrite.
Path FBuildPathList(Path p, int32_t kind, const uint8_t* const* list) {
  if (p && !FIsPathRecord(p)) return Path();
  if (kind < kPathAbsolute || kind > kPathNotAPath) return Path();
  std::vector<uint8_t> comps;
  int32_t count = 0;
  for (const uint8_t* const* c = list; *c; ++c, ++count) {
    comps.insert(comps.end(), *c, *c + (*c)[0] + 1);
    if (kPathHeaderSize + static_cast<int32_t>(comps.size()) > kPathMaxSize) return Path();
  }
  if (kind == kPathAbsolute && count > 0 && comps[0] == 0) {
    if (p) AZFreeHandle(p);
    return Path();
  }
  int32_t size = kPathHeaderSize + static_cast<int32_t>(comps.size());
  if (!p) {
    p = AZNewHandleClear(size);
    if (!p) return Path();
  } else if (AZSetHandleSize(p, size) != kNoErr) {
    return Path();
  }
  uint8_t* d = AZDeref(p);
  FSetHeader(d, kind, count);
  if (!comps.empty()) std::memcpy(d + kPathHeaderSize, comps.data(), comps.size());
  return p;
}

int32_t FFreePath(Path p) { return AZFreeHandle(p); }

int32_t FDupPath(Path* p) {
  if (!p || !FIsPathRecord(*p)) return kBadArgErr;
  return AZDuplicateHandle(p);
}

// The bytes go through a host copy: resizing dst may move src's block.
int32_t FCopyPath(Path dst, Path src) {
  int32_t size = 0;
  if (!FIsPathRecord(src) || !dst || AZCheckHandle(dst) != kNoErr) return kBadArgErr;
  const uint8_t* s = RecordData(src, &size);
  std::vector<uint8_t> copy(s, s + size);
  return AZSetHandleBytes(copy.data(), dst, size);
}

Path FAssignPath(Path dst, Path src) {
  if (!dst) {
    Path q = src;
    return FDupPath(&q) == kNoErr ? q : Path();
  }
  return FCopyPath(dst, src) == kNoErr ? dst : Path();
}

int32_t FGetPathKind(Path p, int32_t* kind) {
  if (!FIsPathRecord(p)) {
    *kind = kPathNotAPath;
    return kBadArgErr;
  }
  *kind = FKindOf(AZDeref(p));
  return kNoErr;
}

int32_t FSetPathKind(Path p, int32_t kind) {
  if (!FIsPath(p) || (kind != kPathAbsolute && kind != kPathRelative)) return kBadArgErr;
  uint8_t* d = AZDeref(p);
  FSetHeader(d, kind, FCountOf(d));
  return kNoErr;
}

int32_t FPathDepth(Path p) { return FIsPath(p) ? FCountOf(AZDeref(p)) : -1; }

int32_t FPathSize(Path p) {
  int32_t size = 0;
  const uint8_t* d = FIsPathRecord(p) ? RecordData(p, &size) : nullptr;
  int32_t n = d ? FWalkComponents(d + kPathHeaderSize, FCountOf(d), size - kPathHeaderSize) : -1;
  if (n < 0) MG_ASSERT("bad path");
  return kPathHeaderSize + n;
}

int32_t FTextToPath(const char* text, int32_t length, Path* p) {
  if (length < 0 || !text) length = 0;
  int32_t kind = kPathAbsolute;
  std::vector<TextComp> comps;
  int32_t size = ScanText(text, length, &kind, &comps);
  if (!*p) {
    Path h = AZNewHandleClear(size);
    if (!h) return kMemFullErr;
    *p = h;
  } else if (AZCheckHandle(*p) != kNoErr) {
    return kBadArgErr;
  } else if (AZSetHandleSize(*p, size) != kNoErr) {
    return kMemFullErr;
  }
  uint8_t* d = AZDeref(*p);
  FSetHeader(d, kind, static_cast<int32_t>(comps.size()));
  int32_t off = kPathHeaderSize;
  for (const TextComp& c : comps) {
    d[off] = static_cast<uint8_t>(c.len);
    if (c.len > 0) std::memcpy(d + off + 1, c.text, static_cast<size_t>(c.len));
    off += c.len + 1;
  }
  FNormalizePath(*p);
  return kNoErr;
}

int32_t FTextToPath(const std::string& text, Path* p) {
  return FTextToPath(text.data(), static_cast<int32_t>(text.size()), p);
}

int32_t FLStrToPath(Handle s, Path* p) {
  if (!s || AZCheckHandle(s) != kNoErr || AZGetHandleSize(s) < kLStrCountSize) {
    return FTextToPath("", 0, p);
  }
  // The text is copied out: allocating the path may move the LStr's block.
  const uint8_t* l = AZDeref(s);
  int32_t len = LStrLen(l);
  int32_t room = AZGetHandleSize(s) - kLStrCountSize;
  if (len < 0) len = 0;
  if (len > room) len = room;
  std::string text(reinterpret_cast<const char*>(LStrBuf(l)), static_cast<size_t>(len));
  return FTextToPath(text.data(), len, p);
}

int32_t FUserTextToPath(const std::string& text, Path* p) {
  std::string dos;
  int32_t err = HPUserToDos(text, &dos);
  if (err == kNoErr) err = FTextToPath(dos, p);
  if (err == kNoErr && !FIsPath(*p)) err = kBadArgErr;
  return err;
}

// Removes (named, parent) pairs as a stack does, which gives the same result as
// repeating the left-to-right pass until nothing changes.
void FNormalizePath(Path p) {
  if (!FIsPathRecord(p)) return;
  int32_t size = FPathSize(p);
  uint8_t* d = AZDeref(p);
  int32_t count = FCountOf(d);
  std::vector<int32_t> kept;  // offsets of the components kept
  int32_t off = kPathHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    if (d[off] == 0 && !kept.empty() && d[kept.back()] != 0) {
      kept.pop_back();
    } else {
      kept.push_back(off);
    }
    off += d[off] + 1;
  }
  if (static_cast<int32_t>(kept.size()) != count) {
    std::vector<uint8_t> comps;
    for (int32_t k : kept) comps.insert(comps.end(), d + k, d + k + d[k] + 1);
    if (!comps.empty()) std::memcpy(d + kPathHeaderSize, comps.data(), comps.size());
    FSetHeader(d, FKindOf(d), static_cast<int32_t>(kept.size()));
    size = kPathHeaderSize + static_cast<int32_t>(comps.size());
  }
  if (AZGetHandleSize(p) != size) AZSetHandleSize(p, size);  // a shrink cannot fail
  d = AZDeref(p);
  if (FKindOf(d) == kPathAbsolute && FCountOf(d) > 0 && d[kPathHeaderSize] == 0) {
    FMakeNotAPath(p);
  }
}

int32_t FPathToText(Path p, uint8_t* buf) {
  if (!FIsPathRecord(p)) return kBadArgErr;
  FPathSize(p);  // a record that runs past its handle ends here, before any read
  const uint8_t* d = AZDeref(p);
  int32_t len = TextLength(d);
  if (LStrLen(buf) >= 0) WriteText(d, reinterpret_cast<char*>(LStrBuf(buf)));
  LStrSetLen(buf, len);
  return kNoErr;
}

int32_t FPathToAZLStr(Path p, Handle* h) { return PathToLStr(p, h, AZNewHandle, AZSetHandleSize); }

int32_t FPathToDSLStr(Path p, Handle* h) { return PathToLStr(p, h, DSNewHandle, DSSetHandleSize); }

void FDumpPath(Path p) {
  if (!p) {
    MsgPrintf("null Path");
  } else if (FIsPath(p)) {
    Handle text;
    if (FPathToAZLStr(p, &text) == kNoErr) {
      uint8_t s[256];
      LStrToSStr(AZDeref(text), s);
      MsgPrintf("path = %p", s);
    } else {
      MsgPrintf("path = (no memory for its text)");
    }
    if (text) AZFreeHandle(text);
  } else if (FIsPathRecord(p)) {
    MsgPrintf(" not a path");
  } else {
    MsgPrintf(" bad path");
  }
}

int32_t FPathTextForFormat(MAddr addr, char* buf, int32_t capacity) {
  Path p(addr);
  if (!FIsPathRecord(p)) return -1;
  uint8_t text[kLStrCountSize + kPathTextFormatLimit];
  LStrSetLen(text, -1);  // measure first: only a text that fits is ever written
  FPathToText(p, text);
  int32_t n = LStrLen(text);
  int32_t room = capacity < kPathTextFormatLimit ? capacity : kPathTextFormatLimit;
  if (n > room) return n > capacity ? n : capacity + 1;
  LStrSetLen(text, 0);
  FPathToText(p, text);
  std::memcpy(buf, LStrBuf(text), static_cast<size_t>(LStrLen(text)));
  return LStrLen(text);
}
