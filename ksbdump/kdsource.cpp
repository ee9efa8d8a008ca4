// The description writer of ksbdump --source: each datum in the most readable form that
// gives its bytes back exactly ('STR ' as a string, 'STR#' as its strings, text as text,
// anything else as hex, 16 bytes a line), and the orders the file's bytes depend on.
#include "kdsource.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "support/strutil.h"

namespace {

constexpr size_t kTextPiece = 64;  // data bytes on one text line at most
constexpr size_t kHexPiece = 16;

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

void PutHex(std::string& out, const std::string& data) {
  for (size_t at = 0; at < data.size(); at += kHexPiece) {
    out += "  hex";
    for (size_t i = at; i < data.size() && i < at + kHexPiece; ++i) {
      out += ' ' + Hex2(static_cast<uint8_t>(data[i]));
    }
    out += '\n';
  }
}

// Text lines end after each line feed, and are cut at kTextPiece bytes.
void PutText(std::string& out, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    size_t nl = data.find('\n', at);
    size_t end = std::min(nl == std::string::npos ? data.size() : nl + 1, at + kTextPiece);
    out += "  text " + KdQuote(data.substr(at, end - at)) + '\n';
    at = end;
  }
}

// The strings of a 'STR#' whose count and strings fill the data exactly.
bool StringList(const std::string& data, std::vector<std::string>* strings) {
  if (data.size() < 2) return false;
  size_t n = ReadBE16(reinterpret_cast<const uint8_t*>(data.data()));
  size_t at = 2;
  for (size_t i = 0; i < n; ++i) {
    if (at >= data.size()) return false;
    size_t len = static_cast<uint8_t>(data[at]);
    if (len > data.size() - at - 1) return false;
    strings->push_back(data.substr(at + 1, len));
    at += 1 + len;
  }
  return at == data.size();
}

void PutData(std::string& out, const std::string& type, const std::string& data) {
  std::vector<std::string> strings;
  if (data.empty()) return;
  if (type == "STR " && static_cast<uint8_t>(data[0]) == data.size() - 1) {
    out += "  string " + KdQuote(data.substr(1)) + '\n';
  } else if (type == "STR#" && StringList(data, &strings)) {
    out += "  strings\n";
    for (const std::string& s : strings) out += "    " + KdQuote(s) + '\n';
    out += "  end\n";
  } else if (std::all_of(data.begin(), data.end(),
                         [](char c) { return IsTextByte(static_cast<uint8_t>(c)); })) {
    PutText(out, data);
  } else {
    PutHex(out, data);
  }
}

std::string Who(const Ref& r) { return KdQuote(r.res->type, '\'') + " " + KdNum(r.res->id); }

void PutOrder(std::string& out, const char* keyword, const std::vector<const Ref*>& order) {
  out += std::string("\n") + keyword + '\n';
  for (const Ref* r : order) out += "  " + Who(*r) + '\n';
  out += "end\n";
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

}  // namespace

std::string KdSourceText(const KdReport& r) {
  const KdRaw& raw = r.raw;
  std::string out = "# A resource file description: ksbpack builds the file from it.\n";
  out += "file-type " + KdQuote(raw.header.fileType, '\'') + '\n';
  out += "creator " + KdQuote(raw.header.creator, '\'') + '\n';
  out += "version " + KdNum(raw.header.version) + '\n';
  if (raw.header.version != 3 && raw.header.lineEnd != "\r\n") {
    out += "line-end " + Hex2(static_cast<uint8_t>(raw.header.lineEnd[0])) + ' ' +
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
      out += "map-file-type " + KdQuote(raw.copy.fileType, '\'') + '\n';
    }
    if (raw.copy.creator != raw.header.creator) {
      out += "map-creator " + KdQuote(raw.copy.creator, '\'') + '\n';
    }
    // A map is written only with its changed bit set.
    uint32_t attr = static_cast<uint32_t>(raw.mapAttr | kMapChanged);
    if (attr != kMapChanged) out += "map-attributes " + Hex8(attr) + '\n';
    bool anyName = std::any_of(refs.begin(), refs.end(), [](const Ref& x) { return x.named; });
    if (raw.nameListOffset != 0 && !anyName) out += "empty-name-list\n";
  }
  // An entry shared by several references is written out once, with the first of them.
  std::map<int32_t, const Ref*> firstOfEntry;
  for (const Ref& x : refs) {
    auto [first, fresh] = firstOfEntry.emplace(x.raw->dataOffset, &x);
    out += "\nresource " + Who(x);
    if (x.named) out += ' ' + KdQuote(x.res->name);
    // The changed bit never reaches a file the resource manager writes.
    int32_t attrs = x.res->attrs & ~kRsrcChanged;
    if (attrs & kRsrcProtected) out += " protected";
    if (attrs & ~kRsrcProtected) {
      out += " attributes " + Hex8(static_cast<uint32_t>(attrs & ~kRsrcProtected));
    }
    out += '\n';
    if (fresh) {
      PutData(out, x.res->type, x.res->data);
    } else if (x.res->size > 0) {
      out += "  data-of " + Who(*first->second) + '\n';
    }
    out += "end\n";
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
  return out;
}

int KdSource(const KdFileArg& file, std::string* err) {
  KdOptions opt;
  opt.keepData = true;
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
  std::string text = KdSourceText(r);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    *err = "the standard output cannot be written";
    return kKdExitFailed;
  }
  return kKdExitDone;
}
