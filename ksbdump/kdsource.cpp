// The description writer of ksbdump --source: each datum in the most readable form that
// gives its bytes back exactly ('STR ' as a string, 'STR#' as its strings, text as text,
// anything else as hex, 16 bytes a line), and the orders the file's bytes depend on.
#include "kdsource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/hostio.h"
#include "support/strutil.h"

namespace {

constexpr size_t kTextPiece = 64;  // data bytes on one text line at most
constexpr size_t kHexPiece = 16;

// The description as it is made: a file's text goes out in pieces of about kFlushAt bytes,
// so that a large file's description is never held whole.
constexpr size_t kFlushAt = 1 << 20;

struct Out {
  std::string text;
  std::FILE* file = nullptr;  // null: the text is kept whole
  bool failed = false;
  void Piece() {
    if (file && text.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (file && !text.empty()) {
      failed = failed || std::fwrite(text.data(), 1, text.size(), file) != text.size();
      text.clear();
    }
  }
};

struct Ref {
  const KdResource* res;
  const KdRawRef* raw;
  size_t type;   // index in the type list
  size_t index;  // in map order
  bool named;
};

std::string Hex8(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

std::string Hex2(uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{kHex[b >> 4], kHex[b & 15]};
}

bool IsTextByte(uint8_t b) { return (b >= 32 && b <= 126) || b == '\t' || b == '\n' || b == '\r'; }

void PutHex(Out& out, std::string_view data) {
  static const char kHex[] = "0123456789ABCDEF";
  char line[8 + 3 * kHexPiece];
  for (size_t at = 0; at < data.size(); at += kHexPiece) {
    size_t n = std::min(kHexPiece, data.size() - at), k = 5;
    std::memcpy(line, "  hex", 5);
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = static_cast<uint8_t>(data[at + i]);
      line[k++] = ' ';
      line[k++] = kHex[b >> 4];
      line[k++] = kHex[b & 15];
    }
    line[k++] = '\n';
    out.text.append(line, k);
    out.Piece();
  }
}

// Text lines end after each line feed, and are cut at kTextPiece bytes.
void PutText(Out& out, std::string_view data) {
  size_t at = 0;
  while (at < data.size()) {
    size_t nl = data.find('\n', at);
    size_t end = std::min(nl == std::string::npos ? data.size() : nl + 1, at + kTextPiece);
    out.text += "  text ";
    out.text += KdQuote(std::string(data.substr(at, end - at)));
    out.text += '\n';
    out.Piece();
    at = end;
  }
}

// The strings of a 'STR#' whose count and strings fill the data exactly.
bool StringList(std::string_view data, std::vector<std::string>* strings) {
  if (data.size() < 2) return false;
  size_t n = ReadBE16(reinterpret_cast<const uint8_t*>(data.data()));
  size_t at = 2;
  for (size_t i = 0; i < n; ++i) {
    if (at >= data.size()) return false;
    size_t len = static_cast<uint8_t>(data[at]);
    if (len > data.size() - at - 1) return false;
    strings->emplace_back(data.substr(at + 1, len));
    at += 1 + len;
  }
  return at == data.size();
}

void PutData(Out& out, const std::string& type, std::string_view data) {
  std::vector<std::string> strings;
  if (data.empty()) return;
  if (type == "STR " && static_cast<uint8_t>(data[0]) == data.size() - 1) {
    out.text += "  string " + KdQuote(std::string(data.substr(1))) + '\n';
  } else if (type == "STR#" && StringList(data, &strings)) {
    out.text += "  strings\n";
    for (const std::string& s : strings) out.text += "    " + KdQuote(s) + '\n';
    out.text += "  end\n";
  } else if (std::all_of(data.begin(), data.end(),
                         [](char c) { return IsTextByte(static_cast<uint8_t>(c)); })) {
    PutText(out, data);
  } else {
    PutHex(out, data);
  }
}

std::string Who(const Ref& r) { return KdQuote(r.res->type, '\'') + " " + KdNum(r.res->id); }

void PutOrder(Out& out, const char* keyword, const std::vector<const Ref*>& order) {
  out.text += std::string("\n") + keyword + '\n';
  for (const Ref* r : order) {
    out.text += "  " + Who(*r) + '\n';
    out.Piece();
  }
  out.text += "end\n";
}

// The names in name-list order, then each type's names put in the reverse of their
// reference order: the only order ksbpack (and any run of the resource manager on a new
// file) can give them, so that a file whose names stand otherwise comes back in one.
std::vector<const Ref*> NameOrder(const std::vector<Ref>& refs) {
  std::vector<const Ref*> named;
  std::map<size_t, std::vector<const Ref*>> ofType;
  for (const Ref& r : refs) {
    if (!r.named) continue;
    named.push_back(&r);
    ofType[r.type].push_back(&r);
  }
  std::stable_sort(named.begin(), named.end(), [](const Ref* a, const Ref* b) {
    return a->raw->nameOffset < b->raw->nameOffset;
  });
  std::map<size_t, size_t> taken;
  for (const Ref*& r : named) {
    const auto& list = ofType[r->type];
    r = list[list.size() - 1 - taken[r->type]++];
  }
  return named;
}

// Where a resource's data comes from: the copy the listing kept (tests), or the file, read
// one resource at a time.
struct DataSource {
  int fd = -1;  // -1: the kept copies
  std::string piece;
  int32_t failed = kNoErr;  // the first failed read's code
};

// Whether the raw reader found the entry where the resource manager read the data, with
// the length it gave: then the bytes behind that length word are the data.
bool InFile(const KdResource& res, const KdRawRef& raw) {
  return raw.lengthRead && raw.entryPos == res.fileOffset && raw.length == res.size;
}

std::string_view DataOf(const Ref& x, DataSource& from) {
  if (from.fd < 0 || x.res->size == 0) return x.res->data;
  from.failed = KdReadData(from.fd, x.res->fileOffset + 4, x.res->size, &from.piece);
  if (from.failed != kNoErr) return {};
  return from.piece;
}

void WriteSource(const KdReport& r, Out& out, DataSource& from) {
  const KdRaw& raw = r.raw;
  out.text += "# A resource file description: ksbpack builds the file from it.\n";
  out.text += "file-type " + KdQuote(raw.header.fileType, '\'') + '\n';
  out.text += "creator " + KdQuote(raw.header.creator, '\'') + '\n';
  out.text += "version " + KdNum(raw.header.version) + '\n';
  if (raw.header.version != 3 && raw.header.lineEnd != "\r\n") {
    out.text += "line-end " + Hex2(static_cast<uint8_t>(raw.header.lineEnd[0])) + ' ' +
                Hex2(static_cast<uint8_t>(raw.header.lineEnd[1])) + '\n';
  }
  std::vector<Ref> refs;
  for (size_t t = 0; t < r.types.size(); ++t) {
    for (size_t i = 0; i < r.types[t].resources.size(); ++i) {
      const KdResource& res = r.types[t].resources[i];
      // A name of no bytes is no name to the resource manager's add.
      refs.push_back({&res, &raw.types[t].refs[i], t, refs.size(), res.named && !res.name.empty()});
    }
  }
  if (!refs.empty()) {
    if (raw.copy.fileType != raw.header.fileType) {
      out.text += "map-file-type " + KdQuote(raw.copy.fileType, '\'') + '\n';
    }
    if (raw.copy.creator != raw.header.creator) {
      out.text += "map-creator " + KdQuote(raw.copy.creator, '\'') + '\n';
    }
    // A map is written only with its changed bit set.
    uint32_t attr = static_cast<uint32_t>(raw.mapAttr | kMapChanged);
    if (attr != kMapChanged) out.text += "map-attributes " + Hex8(attr) + '\n';
    bool anyName = std::any_of(refs.begin(), refs.end(), [](const Ref& x) { return x.named; });
    if (raw.nameListOffset != 0 && !anyName) out.text += "empty-name-list\n";
  }
  // An entry shared by several references is written out once, with the first of them.
  std::map<int32_t, const Ref*> firstOfEntry;
  for (const Ref& x : refs) {
    auto [first, fresh] = firstOfEntry.emplace(x.raw->dataOffset, &x);
    out.text += "\nresource " + Who(x);
    if (x.named) out.text += ' ' + KdQuote(x.res->name);
    // The changed bit never reaches a file the resource manager writes.
    int32_t attrs = x.res->attrs & ~kRsrcChanged;
    if (attrs & kRsrcProtected) out.text += " protected";
    if (attrs & ~kRsrcProtected) {
      out.text += " attributes " + Hex8(static_cast<uint32_t>(attrs & ~kRsrcProtected));
    }
    out.text += '\n';
    if (fresh) {
      PutData(out, x.res->type, DataOf(x, from));
      if (from.failed) return;
    } else if (x.res->size > 0) {
      out.text += "  data-of " + Who(*first->second) + '\n';
    }
    out.text += "end\n";
    out.Piece();
  }
  std::vector<const Ref*> mapOrder, dataOrder;
  for (const Ref& x : refs) mapOrder.push_back(&x);
  dataOrder = mapOrder;
  std::stable_sort(dataOrder.begin(), dataOrder.end(), [](const Ref* a, const Ref* b) {
    return a->raw->dataOffset < b->raw->dataOffset;
  });
  if (dataOrder != mapOrder) PutOrder(out, "data-order", dataOrder);
  // ksbpack's default: type after type, each type's names in reverse reference order.
  std::vector<const Ref*> byDefault;
  for (size_t t = 0; t < r.types.size(); ++t) {
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      if (it->type == t && it->named) byDefault.push_back(&*it);
    }
  }
  std::vector<const Ref*> names = NameOrder(refs);
  if (names != byDefault) PutOrder(out, "name-order", names);
}

}  // namespace

std::string KdSourceText(const KdReport& r) {
  Out out;
  DataSource kept;
  WriteSource(r, out, kept);
  return out.text;
}

namespace {

// The descriptor the data is read from, opened before the file is examined, so that a file
// renamed over it meanwhile is found and not taken for the one examined.
struct DataFile {
  int fd = -1;
  explicit DataFile(const std::string& host)
      // Not waiting on a pipe: the examination refuses anything but a file.
      : fd(HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~DataFile() {
    if (fd >= 0) HIOClose(fd);
  }
  // Whether the name still names the open file.
  bool Names(const std::string& host) const {
    struct stat a, b;
    return fd >= 0 && HIOFstat(fd, &a) == 0 && HIOStat(host.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
};

}  // namespace

int KdSource(const KdFileArg& file, std::string* err) {
  KdOptions opt;
  opt.sparse = true;
  DataFile data(file.host);
  KdReport r = KdExamine(file, opt);
  if (r.readErr != kNoErr) {
    *err = file.display + ": " + r.readErrText;
    return kKdExitFailed;
  }
  if (r.openErr != kNoErr) {
    *err = file.display + ": " + KdErrText(r.openErr) +
           (r.raw.problems.empty() ? "" : ": " + r.raw.problems[0]);
    return kKdExitFailed;
  }
  for (const KdTypeListing& t : r.types) {
    for (const KdResource& res : t.resources) {
      if (res.loadErr != kNoErr) {
        *err = file.display + ": " + KdQuote(res.type, '\'') + " " + KdNum(res.id) +
               ": its data cannot be read: " + KdErrText(res.loadErr);
        return kKdExitFailed;
      }
    }
  }
  // A file whose entries the raw reader places otherwise than the resource manager: its
  // data comes from a listing that keeps a copy of each.
  bool elsewhere = false;
  for (size_t t = 0; t < r.types.size(); ++t) {
    for (size_t i = 0; i < r.types[t].resources.size(); ++i) {
      elsewhere = elsewhere || !InFile(r.types[t].resources[i], r.raw.types[t].refs[i]);
    }
  }
  if (elsewhere) {
    opt.keepData = true;
    r = KdExamine(file, opt);
  }
  Out out;
  out.file = stdout;
  DataSource fromFile;
  if (!opt.keepData) {
    if (!data.Names(file.host)) {
      *err = file.display + ": the file changed while it was read";
      return kKdExitFailed;
    }
    fromFile.fd = data.fd;
  }
  WriteSource(r, out, fromFile);
  if (fromFile.failed != kNoErr) {
    std::fflush(stdout);
    *err = file.display + (fromFile.failed == kEofErr
                               ? ": the file changed while it was read"
                               : ": cannot be read: " + KdErrText(fromFile.failed));
    return kKdExitFailed;
  }
  out.Flush();
  if (out.failed || std::fflush(stdout) != 0) {
    *err = "the standard output cannot be written";
    return kKdExitFailed;
  }
  return kKdExitDone;
}
