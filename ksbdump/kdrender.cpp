// The output of ksbdump: the text listing, layout and check lines of a file, and the one
// JSON document of a run. Both show the same facts; docs/ksbdump.md describes the shapes.
#include <algorithm>

#include "ksbdump.h"

namespace {

// ---- Text --------------------------------------------------------------------------------

std::string Plural(int64_t n, const char* one, const char* many) {
  return KdNum(n) + " " + (n == 1 ? one : many);
}

std::string Hex32(uint32_t v) { return KdFormat("0x%08lx", v); }

std::string Hex64(int64_t v) {
  if (v >= 0 && v <= UINT32_MAX) return Hex32(static_cast<uint32_t>(v));
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint64_t u = static_cast<uint64_t>(v); u; u >>= 4) s.insert(s.begin(), kHex[u & 15]);
  return "0x" + s;
}

std::string PadLeft(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string PadRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string AttrText(int32_t attrs) {
  std::string s;
  auto add = [&s](const std::string& w) { s += (s.empty() ? "" : ", ") + w; };
  if (attrs & kRsrcChanged) add("changed");
  if (attrs & kRsrcProtected) add("protected");
  int32_t other = attrs & ~(kRsrcChanged | kRsrcProtected);
  if (other) add("other " + KdFormat("0x%lx", other));
  return s.empty() ? "none" : s;
}

std::string HeaderLines(const KdHeader& h, const char* indent) {
  std::string s;
  KdAppend(s, "%sfile type %s, creator %s, version %ld\n", indent,
           KdQuote(h.fileType, '\'').c_str(), KdQuote(h.creator, '\'').c_str(), h.version);
  KdAppend(s, "%sdata area at %ld, %ld bytes; map at %ld, %ld bytes\n", indent, h.dataAreaOffset,
           h.dataAreaSize, h.mapOffset, h.mapSize);
  return s;
}

bool SameHeader(const KdHeader& a, const KdHeader& b) {
  return a.fileType == b.fileType && a.creator == b.creator && a.version == b.version &&
         a.dataAreaOffset == b.dataAreaOffset && a.dataAreaSize == b.dataAreaSize &&
         a.mapOffset == b.mapOffset && a.mapSize == b.mapSize;
}

void DecodedLines(const KdDecoded& d, std::string* s) {
  const char* in = "    ";
  if (d.kind == "PLAT") {
    KdAppend(*s, "%splatform %s\n", in, KdQuote(d.text).c_str());
  } else if (d.kind == "KRSB" && d.image.decoded) {
    const KdImageInfo& img = d.image;
    KdAppend(*s, "%scode image: n %ld%s, code type %s, version %lu, size field %lu (%s)", in, img.n,
             img.nCovered ? " (the code type lies over it)" : "",
             KdQuote(img.codeType, '\'').c_str(), img.version, img.sizeField,
             img.sizeMatches ? "equals the resource's size" : "differs from the resource's size");
    if (img.zeroField != 0) KdAppend(*s, ", zero field %s", Hex32(img.zeroField).c_str());
    *s += "\n";
  } else if (d.kind == "KIsb" && d.list.hasName) {
    KdAppend(*s, "%ssubroutine list %s: count %lu, %s\n", in, KdQuote(d.list.name).c_str(),
             d.list.count,
             Plural(static_cast<int64_t>(d.list.subrs.size()), "record", "records").c_str());
    for (const KdSubr& sub : d.list.subrs) {
      std::string where = !d.hasImage   ? "no KRSB of the same name"
                          : sub.inImage ? "inside KRSB " + KdQuote(d.imageName)
                                        : "outside KRSB " + KdQuote(d.imageName) +
                                              KdFormat(" (%ld bytes)", d.imageSize);
      KdAppend(*s, "%s  %s at %s, %s\n", in, KdQuote(sub.name).c_str(), Hex32(sub.address).c_str(),
               where.c_str());
    }
  } else if (d.kind == "STR ") {
    KdAppend(*s, "%sstring %s", in, KdQuote(d.text).c_str());
    if (d.trailing > 0) KdAppend(*s, ", %ld more bytes behind it", d.trailing);
    *s += "\n";
  } else if (d.kind == "STR#" && d.hasStrCount) {
    KdAppend(*s, "%s%s", in, Plural(d.strCount, "string", "strings").c_str());
    if (d.trailing > 0) KdAppend(*s, ", %ld more bytes behind them", d.trailing);
    *s += "\n";
    for (size_t i = 0; i < d.strings.size(); ++i) {
      KdAppend(*s, "%s  %ld %s\n", in, static_cast<int32_t>(i + 1), KdQuote(d.strings[i]).c_str());
    }
  }
  for (const std::string& p : d.problems) KdAppend(*s, "%sproblem: %s\n", in, p.c_str());
}

std::string ListingText(const KdReport& r) {
  std::string s;
  const KdRaw& raw = r.raw;
  int64_t resources = 0;
  for (const KdTypeListing& t : r.types) resources += static_cast<int64_t>(t.resources.size());
  KdAppend(s, "%s: %s, %s, %s\n", r.display.c_str(), Plural(raw.fileSize, "byte", "bytes").c_str(),
           Plural(static_cast<int64_t>(r.types.size()), "type", "types").c_str(),
           Plural(resources, "resource", "resources").c_str());
  s += HeaderLines(raw.header, "  ");
  if (raw.copy.present && raw.hasMap && !SameHeader(raw.header, raw.copy)) {
    s += "  the map's copy of the header differs:\n";
    s += HeaderLines(raw.copy, "    ");
  }
  // The lines of the resources are put together directly: a file of many small resources
  // spends most of its listing on them.
  for (const KdTypeListing& t : r.types) {
    s += "type " + KdQuote(t.type, '\'') + ": " +
         Plural(static_cast<int64_t>(t.resources.size()), "resource", "resources") + "\n";
    for (const KdResource& res : t.resources) {
      s += "  id ";
      s += KdNum(res.id);
      s += ' ';
      s += res.named ? KdQuote(res.name) : "(no name)";
      s += ", attrs ";
      s += AttrText(res.attrs);
      s += ", ";
      if (res.loadErr != kNoErr) {
        KdAppend(s, "data entry at %ld (file offset %s): cannot be read: %s\n", res.dataOffset,
                 KdNum(res.fileOffset).c_str(), KdErrText(res.loadErr).c_str());
        continue;
      }
      s += Plural(res.size, "byte", "bytes");
      s += " at ";
      s += KdNum(res.dataOffset);
      s += " (file offset ";
      s += KdNum(res.fileOffset);
      s += ")\n";
      DecodedLines(res.decoded, &s);
    }
  }
  return s;
}

std::string LayoutText(const KdReport& r) {
  std::string s;
  KdAppend(s, "%s: layout of %s\n", r.display.c_str(),
           Plural(r.raw.fileSize, "byte", "bytes").c_str());
  s += PadLeft("offset", 12) + "  " + PadRight("hex", 12) + PadLeft("size", 10) + "  region\n";
  for (const KdRegion& g : r.layout) {
    s += PadLeft(KdNum(g.offset), 12) + "  " + PadRight(Hex64(g.offset), 12) +
         PadLeft(KdNum(g.size), 10) + "  " + g.what + "\n";
  }
  return s;
}

std::string CheckText(const KdReport& r) {
  std::string s;
  if (r.problems.empty()) KdAppend(s, "%s: ok\n", r.display.c_str());
  for (const std::string& p : r.problems) KdAppend(s, "%s: %s\n", r.display.c_str(), p.c_str());
  return s;
}

// ---- JSON --------------------------------------------------------------------------------

// A JSON value built up as a tree, then written with one member or element per line.
struct JVal {
  enum class K { kNull, kBool, kNum, kStr, kArr, kObj } k = K::kNull;
  bool b = false;
  int64_t n = 0;
  std::string s;
  std::vector<JVal> a;
  std::vector<const char*> keys;  // an object's members: keys[i] names a[i] (plain ASCII)

  static JVal Null() { return JVal(); }
  static JVal Bool(bool v) {
    JVal j;
    j.k = K::kBool;
    j.b = v;
    return j;
  }
  static JVal Num(int64_t v) {
    JVal j;
    j.k = K::kNum;
    j.n = v;
    return j;
  }
  static JVal Str(const std::string& v) {
    JVal j;
    j.k = K::kStr;
    j.s = v;
    return j;
  }
  static JVal Arr() {
    JVal j;
    j.k = K::kArr;
    return j;
  }
  static JVal Obj() {
    JVal j;
    j.k = K::kObj;
    return j;
  }
  JVal& Set(const char* key, JVal v) {
    keys.push_back(key);
    a.push_back(std::move(v));
    return *this;
  }
  JVal& Push(JVal v) {
    a.push_back(std::move(v));
    return *this;
  }
};

// Appends a JSON string of the bytes, as KdJsonString writes it.
void PutJsonString(const std::string& bytes, std::string* out) {
  size_t plain = 0;
  while (plain < bytes.size()) {
    uint8_t b = static_cast<uint8_t>(bytes[plain]);
    if (b < 32 || b > 126 || b == '"' || b == '\\') break;
    ++plain;
  }
  if (plain == bytes.size()) {
    out->push_back('"');
    out->append(bytes);
    out->push_back('"');
  } else {
    out->append(KdJsonString(bytes));
  }
}

void Write(const JVal& v, int depth, std::string* out) {
  size_t pad = static_cast<size_t>(2 * (depth + 1));
  switch (v.k) {
    case JVal::K::kNull:
      *out += "null";
      break;
    case JVal::K::kBool:
      *out += v.b ? "true" : "false";
      break;
    case JVal::K::kNum:
      *out += KdNum(v.n);
      break;
    case JVal::K::kStr:
      PutJsonString(v.s, out);
      break;
    case JVal::K::kArr:
      if (v.a.empty()) {
        *out += "[]";
        break;
      }
      *out += "[\n";
      for (size_t i = 0; i < v.a.size(); ++i) {
        out->append(pad, ' ');
        Write(v.a[i], depth + 1, out);
        *out += i + 1 < v.a.size() ? ",\n" : "\n";
      }
      out->append(pad - 2, ' ');
      *out += "]";
      break;
    case JVal::K::kObj:
      if (v.a.empty()) {
        *out += "{}";
        break;
      }
      *out += "{\n";
      for (size_t i = 0; i < v.a.size(); ++i) {
        out->append(pad, ' ');
        out->push_back('"');
        out->append(v.keys[i]);
        out->append("\": ");
        Write(v.a[i], depth + 1, out);
        *out += i + 1 < v.a.size() ? ",\n" : "\n";
      }
      out->append(pad - 2, ' ');
      *out += "}";
      break;
  }
}

JVal Strings(const std::vector<std::string>& list) {
  JVal a = JVal::Arr();
  for (const std::string& s : list) a.Push(JVal::Str(s));
  return a;
}

JVal HeaderJson(const KdHeader& h) {
  JVal o = JVal::Obj();
  o.Set("magic", JVal::Str(h.magic)).Set("version", JVal::Num(h.version));
  o.Set("fileType", JVal::Str(h.fileType)).Set("creator", JVal::Str(h.creator));
  o.Set("dataAreaOffset", JVal::Num(h.dataAreaOffset));
  o.Set("dataAreaSize", JVal::Num(h.dataAreaSize));
  o.Set("mapOffset", JVal::Num(h.mapOffset)).Set("mapSize", JVal::Num(h.mapSize));
  return o;
}

JVal ErrorJson(int32_t code, const std::string& text) {
  JVal o = JVal::Obj();
  o.Set("code", JVal::Num(code)).Set("text", JVal::Str(text));
  return o;
}

JVal DecodedJson(const KdDecoded& d) {
  if (d.kind.empty()) return JVal::Null();
  JVal o = JVal::Obj();
  o.Set("kind", JVal::Str(d.kind));
  if (d.kind == "PLAT") {
    o.Set("text", JVal::Str(d.text));
  } else if (d.kind == "KRSB") {
    const KdImageInfo& img = d.image;
    bool ok = img.decoded;
    o.Set("n", ok ? JVal::Num(img.n) : JVal::Null());
    o.Set("nCovered", JVal::Bool(img.nCovered));
    o.Set("codeType", ok ? JVal::Str(img.codeType) : JVal::Null());
    o.Set("version", ok ? JVal::Num(img.version) : JVal::Null());
    o.Set("sizeField", ok ? JVal::Num(img.sizeField) : JVal::Null());
    o.Set("sizeMatches", ok ? JVal::Bool(img.sizeMatches) : JVal::Null());
    o.Set("zeroField", ok ? JVal::Num(img.zeroField) : JVal::Null());
  } else if (d.kind == "KIsb") {
    const KdSubrListInfo& l = d.list;
    o.Set("name", l.hasName ? JVal::Str(l.name) : JVal::Null());
    o.Set("count", l.hasCount ? JVal::Num(l.count) : JVal::Null());
    o.Set("endTag", JVal::Bool(l.endTag));
    JVal image = JVal::Null();
    if (d.hasImage) {
      image = JVal::Obj();
      image.Set("name", JVal::Str(d.imageName)).Set("size", JVal::Num(d.imageSize));
    }
    o.Set("image", std::move(image));
    JVal subrs = JVal::Arr();
    for (const KdSubr& s : l.subrs) {
      JVal e = JVal::Obj();
      e.Set("name", JVal::Str(s.name)).Set("address", JVal::Num(s.address));
      e.Set("inImage", s.inImage < 0 ? JVal::Null() : JVal::Bool(s.inImage == 1));
      subrs.Push(std::move(e));
    }
    o.Set("subroutines", std::move(subrs));
  } else if (d.kind == "STR ") {
    o.Set("text", JVal::Str(d.text)).Set("trailing", JVal::Num(d.trailing));
  } else if (d.kind == "STR#") {
    o.Set("count", d.hasStrCount ? JVal::Num(d.strCount) : JVal::Null());
    o.Set("strings", Strings(d.strings)).Set("trailing", JVal::Num(d.trailing));
  }
  o.Set("problems", Strings(d.problems));
  return o;
}

JVal ResourceJson(const KdResource& r) {
  JVal o = JVal::Obj();
  o.Set("id", JVal::Num(r.id)).Set("name", r.named ? JVal::Str(r.name) : JVal::Null());
  o.Set("attrs", JVal::Num(r.attrs));
  o.Set("changed", JVal::Bool(r.attrs & kRsrcChanged));
  o.Set("protected", JVal::Bool(r.attrs & kRsrcProtected));
  o.Set("otherAttrs", JVal::Num(r.attrs & ~(kRsrcChanged | kRsrcProtected)));
  o.Set("size", JVal::Num(r.size)).Set("dataOffset", JVal::Num(r.dataOffset));
  o.Set("fileOffset", JVal::Num(r.fileOffset));
  o.Set("error", r.loadErr ? ErrorJson(r.loadErr, KdErrText(r.loadErr)) : JVal::Null());
  o.Set("decoded", r.loadErr ? JVal::Null() : DecodedJson(r.decoded));
  return o;
}

JVal FileJson(const KdReport& r, const KdOptions& opt) {
  JVal o = JVal::Obj();
  o.Set("file", JVal::Str(r.display));
  bool read = r.readErr == kNoErr;
  o.Set("size", read ? JVal::Num(r.raw.fileSize) : JVal::Null());
  JVal error = JVal::Null();
  if (!read) {
    error = ErrorJson(r.readErr, r.readErrText);
    error.Set("reason", JVal::Null());
  } else if (r.openErr != kNoErr) {
    error = ErrorJson(r.openErr, KdErrText(r.openErr));
    error.Set("reason", r.raw.problems.empty() ? JVal::Null() : JVal::Str(r.raw.problems[0]));
  }
  o.Set("error", std::move(error));
  bool listing = !opt.layout && !opt.check;
  if (listing) {
    bool shown = read && r.raw.header.present;
    o.Set("header", shown ? HeaderJson(r.raw.header) : JVal::Null());
    o.Set("headerCopy",
          shown && r.raw.copy.present && r.raw.hasMap ? HeaderJson(r.raw.copy) : JVal::Null());
    JVal types = JVal::Arr();
    for (const KdTypeListing& t : r.types) {
      JVal e = JVal::Obj();
      e.Set("type", JVal::Str(t.type));
      JVal list = JVal::Arr();
      for (const KdResource& res : t.resources) list.Push(ResourceJson(res));
      e.Set("resources", std::move(list));
      types.Push(std::move(e));
    }
    o.Set("types", std::move(types));
  }
  if (opt.layout) {
    JVal rows = JVal::Arr();
    for (const KdRegion& g : r.layout) {
      JVal e = JVal::Obj();
      e.Set("kind", JVal::Str(KdRegionKindName(g.kind)));
      e.Set("offset", JVal::Num(g.offset)).Set("size", JVal::Num(g.size));
      e.Set("what", JVal::Str(g.what));
      rows.Push(std::move(e));
    }
    o.Set("layout", std::move(rows));
  }
  if (opt.check) o.Set("problems", Strings(r.problems));
  return o;
}

}  // namespace

std::string KdTextReport(const KdReport& r, const KdOptions& opt) {
  std::string s;
  bool listing = !opt.layout && !opt.check;
  if (listing && r.readErr == kNoErr && r.openErr == kNoErr) s += ListingText(r);
  if (opt.layout && r.readErr == kNoErr) s += LayoutText(r);
  if (opt.check) s += CheckText(r);
  return s;
}

std::string KdJsonReport(const std::vector<KdReport>& reports, const KdOptions& opt) {
  JVal doc = JVal::Obj();
  doc.Set("ksbdump", JVal::Num(1));
  JVal files = JVal::Arr();
  for (const KdReport& r : reports) files.Push(FileJson(r, opt));
  doc.Set("files", std::move(files));
  std::string out;
  Write(doc, 0, &out);
  return out + "\n";
}
