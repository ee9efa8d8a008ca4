// The output of ksbdump: the text listing, layout and check lines of a file, and the one
// JSON document of a run. Both show the same facts; docs/ksbdump.md describes the shapes.
#include <algorithm>

#include "ksbdump.h"

namespace {

// ---- Text --------------------------------------------------------------------------------

std::string Plural(int64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so zero reads as "0 bytes" and "0 resources".
  return KdNum(n) + " " + (n == 1 ? one : many);
}

std::string Hex32(uint32_t v) { return KdFormat("0x%08lx", v); }

// Values that fit 32 bits, zero included, go through Hex32 and keep its eight-digit form. Larger
// ones get as many digits as they need, so 0x123456789 gives nine. A negative value is shown as
// its 64-bit two's complement: -1 gives sixteen F digits.
std::string Hex64(int64_t v) {
  if (v >= 0 && v <= UINT32_MAX) return Hex32(static_cast<uint32_t>(v));
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  // Digits come out lowest first, so each goes in at the front. The loop yields nothing for zero,
  // which the 32-bit branch has already taken. The unsigned type makes the shift bring in zeros,
  // so that a negative value ends the loop too.
  for (uint64_t u = static_cast<uint64_t>(v); u; u >>= 4) s.insert(s.begin(), kHex[u & 15]);
  return "0x" + s;
}

std::string PadLeft(const std::string& s, size_t width) {
  // Text as wide as the column or wider is returned whole, never cut. The test also keeps the
  // unsigned subtraction from wrapping round to a huge count.
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string PadRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string AttrText(int32_t attrs) {
  std::string s;
  // The separator goes before every word but the first, so two set bits read "changed, protected".
  auto add = [&s](const std::string& w) { s += (s.empty() ? "" : ", ") + w; };
  if (attrs & kRsrcChanged) add("changed");
  if (attrs & kRsrcProtected) add("protected");
  // Bits without a word of their own are gathered and shown as one hex number, so no set bit goes
  // unmentioned; "none" means that all of them are clear.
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

// Compares the seven fields that HeaderLines prints, so whenever the listing says that the copy
// differs, the two printed blocks show where. A field added to one of these functions belongs in
// the other as well. The magic is in neither; HeaderJson does write it.
bool SameHeader(const KdHeader& a, const KdHeader& b) {
  return a.fileType == b.fileType && a.creator == b.creator && a.version == b.version &&
         a.dataAreaOffset == b.dataAreaOffset && a.dataAreaSize == b.dataAreaSize &&
         a.mapOffset == b.mapOffset && a.mapSize == b.mapSize;
}

// Appends the indented lines below a resource's own line, chosen by the decoded kind. A kind
// without a branch, or one whose condition fails such as a KRSB that was not decoded, adds no
// facts but still reaches the problem lines at the end.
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
    // The line is still open here: the field is added only when it is not zero, and the line feed
    // follows in either case.
    if (img.zeroField != 0) KdAppend(*s, ", zero field %s", Hex32(img.zeroField).c_str());
    *s += "\n";
    // Images linked before the field was written hold 0 there: they have no line.
    if (img.memEnd != 0) {
      KdAppend(*s, "%szeroed data %s bytes (memory end %s)\n", in,
               KdNum(static_cast<int64_t>(img.zeroedSize)).c_str(), Hex32(img.memEnd).c_str());
    }
  } else if (d.kind == "KIsb" && d.list.hasName) {
    // The count stored in the list and the number of records held are printed side by side, so a
    // list whose count does not match its records can be seen as such.
    KdAppend(*s, "%ssubroutine list %s: count %lu, %s\n", in, KdQuote(d.list.name).c_str(),
             d.list.count,
             Plural(static_cast<int64_t>(d.list.subrs.size()), "record", "records").c_str());
    for (const KdSubr& sub : d.list.subrs) {
      // Whether there is an image is asked first, because inImage says something about an address
      // only when there is one to compare with.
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
      // Strings are numbered from 1 in the text, while the vector counts from 0.
      KdAppend(*s, "%s  %ld %s\n", in, static_cast<int32_t>(i + 1), KdQuote(d.strings[i]).c_str());
    }
  }
  // Runs for every kind, after the facts, so that what could be decoded is shown together with
  // what was wrong with it.
  for (const std::string& p : d.problems) KdAppend(*s, "%sproblem: %s\n", in, p.c_str());
}

std::string ListingText(const KdReport& r) {
  std::string s;
  const KdRaw& raw = r.raw;
  int64_t resources = 0;
  // Counted before any text is made, since both the reservation and the total in the first line
  // need it.
  for (const KdTypeListing& t : r.types) resources += static_cast<int64_t>(t.resources.size());
  // Room for a resource line of the usual length each, backed by large pages.
  s.reserve(static_cast<size_t>(resources) * 96 + 4096);
  // Has to come after the reserve, which settles the buffer's address and capacity. Text that
  // outgrows the estimate moves to another buffer, which this advice does not cover. For 1000
  // resources the estimate is 96 * 1000 + 4096 = 100096 bytes.
  KdAdviseLargePages(s.data(), s.capacity());
  KdAppend(s, "%s: %s, %s, %s\n", r.display.c_str(), Plural(raw.fileSize, "byte", "bytes").c_str(),
           Plural(static_cast<int64_t>(r.types.size()), "type", "types").c_str(),
           Plural(resources, "resource", "resources").c_str());
  s += HeaderLines(raw.header, "  ");
  // The copy is compared only when one is present and the file has a map; a matching copy is left
  // out of the text.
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
      // An unreadable resource gets its place and the error in one line that ends here. The
      // continue skips the size and the decoded lines, which need the data.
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
  // The headings use the same widths and gaps as the rows below, so a change to one needs the same
  // change in the other. For offset 256 the hex column holds "0x00000100", ten characters filled
  // up to 12.
  s += PadLeft("offset", 12) + "  " + PadRight("hex", 12) + PadLeft("size", 10) + "  region\n";
  for (const KdRegion& g : r.layout) {
    s += PadLeft(KdNum(g.offset), 12) + "  " + PadRight(Hex64(g.offset), 12) +
         PadLeft(KdNum(g.size), 10) + "  " + g.what + "\n";
  }
  return s;
}

std::string CheckText(const KdReport& r) {
  std::string s;
  // "ok" appears only when the problem list is empty. Otherwise each problem has its own line,
  // with the file's name in front so that lines of several files can be told apart.
  if (r.problems.empty()) KdAppend(s, "%s: ok\n", r.display.c_str());
  for (const std::string& p : r.problems) KdAppend(s, "%s: %s\n", r.display.c_str(), p.c_str());
  return s;
}

// ---- JSON --------------------------------------------------------------------------------

// Writes a JSON document as it goes, one member or element per line: an empty array or
// object stays on its line ("[]", "{}"), every other one closes on a line of its own.
class JsonOut {
 public:
  // Keeps only the pointer: the string belongs to the caller and must outlive the writer.
  explicit JsonOut(std::string* out) : out_(out) {}

  // The next member of the object being written; its value follows.
  JsonOut& Key(const char* key) {
    Item();
    out_->push_back('"');
    out_->append(key);
    out_->append("\": ");
    keyed_ = true;
    return *this;
  }
  void Null() { Value("null"); }
  void Bool(bool v) { Value(v ? "true" : "false"); }
  void Num(int64_t v) { Value(KdNum(v).c_str()); }
  void Str(const std::string& v) {
    Start();
    PutJsonString(v);
  }
  void Begin(char open) {
    // Start has to run before the new container is pushed, so that the container is counted and
    // indented as an element of its parent. The 0 pushed afterwards is its own count of members.
    Start();
    out_->push_back(open);
    open_.push_back(0);
  }
  void End(char close) {
    // The container is still on the stack here, hence the indent of one level less, which lines
    // the bracket up with the line that opened it. An object whose member "a" is the array 1, 2
    // has its numbers indented by 4, the array's bracket by 2 and the object's by 0. Each End
    // needs its Begin: back() on an empty stack is undefined.
    if (open_.back() != 0) {
      out_->push_back('\n');
      out_->append(2 * (open_.size() - 1), ' ');
    }
    out_->push_back(close);
    open_.pop_back();
  }
  void Strings(const std::vector<std::string>& list) {
    Begin('[');
    for (const std::string& s : list) Str(s);
    End(']');
  }

 private:
  // Before a member or element: the separator and the indent of its container.
  void Item() {
    // The outermost value has no container, so it gets neither separator nor indent.
    if (open_.empty()) return;
    // The post-increment tests the old count: the first member gets only a line feed, later ones a
    // comma before it. The same count later tells End whether the container stayed empty.
    out_->append(open_.back()++ ? ",\n" : "\n");
    out_->append(2 * open_.size(), ' ');
  }
  void Start() {
    // After a key the value stays on the key's line, as Key has already written the separator.
    // Clearing the flag makes the next value, such as an array element, write its own.
    if (!keyed_) Item();
    keyed_ = false;
  }
  void Value(const char* text) {
    Start();
    out_->append(text);
  }
  // A JSON string of the bytes, as KdJsonString writes it.
  void PutJsonString(const std::string& bytes) {
    for (char ch : bytes) {
      uint8_t b = static_cast<uint8_t>(ch);
      // Nothing has been appended when this is reached, so handing the whole string to
      // KdJsonString and returning cannot write part of it twice. Strings of plain printable ASCII
      // pass the loop and are appended without a temporary.
      if (b < 32 || b > 126 || b == '"' || b == '\\') {
        out_->append(KdJsonString(bytes));
        return;
      }
    }
    out_->push_back('"');
    out_->append(bytes);
    out_->push_back('"');
  }

  std::string* out_;
  std::vector<size_t> open_;  // members written so far, per open container
  bool keyed_ = false;        // a key was written: its value needs no separator
};

void HeaderJson(const KdHeader& h, JsonOut& j) {
  j.Begin('{');
  j.Key("magic").Str(h.magic);
  j.Key("version").Num(h.version);
  j.Key("fileType").Str(h.fileType);
  j.Key("creator").Str(h.creator);
  j.Key("dataAreaOffset").Num(h.dataAreaOffset);
  j.Key("dataAreaSize").Num(h.dataAreaSize);
  j.Key("mapOffset").Num(h.mapOffset);
  j.Key("mapSize").Num(h.mapSize);
  j.End('}');
}

// The members of an error object, which the caller opens and closes.
void ErrorMembers(int32_t code, const std::string& text, JsonOut& j) {
  j.Key("code").Num(code);
  j.Key("text").Str(text);
}

void DecodedJson(const KdDecoded& d, JsonOut& j) {
  // No kind means that nothing was decoded: the value is null and not an object. A kind without a
  // branch below still gives an object, with "kind" and "problems" alone.
  if (d.kind.empty()) {
    j.Null();
    return;
  }
  j.Begin('{');
  j.Key("kind").Str(d.kind);
  // Writes the value of a key already written. Fields that could not be read become null, so the
  // members of a kind stay the same whether or not decoding succeeded.
  auto num = [&j](bool ok, int64_t v) { ok ? j.Num(v) : j.Null(); };
  if (d.kind == "PLAT") {
    j.Key("text").Str(d.text);
  } else if (d.kind == "KRSB") {
    const KdImageInfo& img = d.image;
    bool ok = img.decoded;
    j.Key("n");
    num(ok, img.n);
    j.Key("nCovered").Bool(img.nCovered);
    j.Key("codeType");
    ok ? j.Str(img.codeType) : j.Null();
    j.Key("version");
    num(ok, img.version);
    j.Key("sizeField");
    num(ok, img.sizeField);
    j.Key("sizeMatches");
    ok ? j.Bool(img.sizeMatches) : j.Null();
    j.Key("zeroField");
    num(ok, img.zeroField);
    j.Key("memEnd");
    num(ok, img.memEnd);
    j.Key("zeroedSize");
    num(ok, static_cast<int64_t>(img.zeroedSize));
  } else if (d.kind == "KIsb") {
    const KdSubrListInfo& l = d.list;
    j.Key("name");
    l.hasName ? j.Str(l.name) : j.Null();
    j.Key("count");
    num(l.hasCount, l.count);
    j.Key("endTag").Bool(l.endTag);
    j.Key("image");
    if (d.hasImage) {
      j.Begin('{');
      j.Key("name").Str(d.imageName);
      j.Key("size").Num(d.imageSize);
      j.End('}');
    } else {
      j.Null();
    }
    j.Key("subroutines").Begin('[');
    for (const KdSubr& s : l.subrs) {
      j.Begin('{');
      j.Key("name").Str(s.name);
      j.Key("address").Num(s.address);
      j.Key("inImage");
      // inImage has three states: negative gives null, 1 gives true and any other value false.
      s.inImage < 0 ? j.Null() : j.Bool(s.inImage == 1);
      j.End('}');
    }
    j.End(']');
  } else if (d.kind == "STR ") {
    j.Key("text").Str(d.text);
    j.Key("trailing").Num(d.trailing);
  } else if (d.kind == "STR#") {
    j.Key("count");
    num(d.hasStrCount, d.strCount);
    j.Key("strings").Strings(d.strings);
    j.Key("trailing").Num(d.trailing);
  }
  j.Key("problems").Strings(d.problems);
  j.End('}');
}

void ResourceJson(const KdResource& r, JsonOut& j) {
  j.Begin('{');
  j.Key("id").Num(r.id);
  j.Key("name");
  r.named ? j.Str(r.name) : j.Null();
  j.Key("attrs").Num(r.attrs);
  j.Key("changed").Bool(r.attrs & kRsrcChanged);
  j.Key("protected").Bool(r.attrs & kRsrcProtected);
  // The raw number is in "attrs"; this holds the bits that neither of the two flags covers, 0 when
  // there are none.
  j.Key("otherAttrs").Num(r.attrs & ~(kRsrcChanged | kRsrcProtected));
  j.Key("size").Num(r.size);
  j.Key("dataOffset").Num(r.dataOffset);
  j.Key("fileOffset").Num(r.fileOffset);
  j.Key("error");
  if (r.loadErr) {
    j.Begin('{');
    ErrorMembers(r.loadErr, KdErrText(r.loadErr), j);
    j.End('}');
  } else {
    j.Null();
  }
  j.Key("decoded");
  // A failed load leaves "decoded" null, and the error object above says why.
  if (r.loadErr) {
    j.Null();
  } else {
    DecodedJson(r.decoded, j);
  }
  j.End('}');
}

void FileJson(const KdReport& r, const KdOptions& opt, JsonOut& j) {
  j.Begin('{');
  j.Key("file").Str(r.display);
  // Two failures are kept apart: a file that could not be read has no size, while one that was
  // read but could not be opened as a resource file still reports its size. In both cases the
  // error object has code, text and reason.
  bool read = r.readErr == kNoErr;
  j.Key("size");
  read ? j.Num(r.raw.fileSize) : j.Null();
  j.Key("error");
  if (!read) {
    j.Begin('{');
    ErrorMembers(r.readErr, r.readErrText, j);
    j.Key("reason").Null();
    j.End('}');
  } else if (r.openErr != kNoErr) {
    j.Begin('{');
    ErrorMembers(r.openErr, KdErrText(r.openErr), j);
    j.Key("reason");
    // The first problem the raw reader noted serves as the reason, or null if it noted none.
    r.raw.problems.empty() ? j.Null() : j.Str(r.raw.problems[0]);
    j.End('}');
  } else {
    j.Null();
  }
  // The listing is what a run without layout or check gives. The text report makes the same test,
  // so both forms must change together.
  bool listing = !opt.layout && !opt.check;
  if (listing) {
    bool shown = read && r.raw.header.present;
    j.Key("header");
    shown ? HeaderJson(r.raw.header, j) : j.Null();
    j.Key("headerCopy");
    // The copy needs a present header, a present copy and a map; without any one of them the
    // member is null rather than left out.
    shown&& r.raw.copy.present&& r.raw.hasMap ? HeaderJson(r.raw.copy, j) : j.Null();
    j.Key("types").Begin('[');
    for (const KdTypeListing& t : r.types) {
      j.Begin('{');
      j.Key("type").Str(t.type);
      j.Key("resources").Begin('[');
      for (const KdResource& res : t.resources) ResourceJson(res, j);
      j.End(']');
      j.End('}');
    }
    j.End(']');
  }
  if (opt.layout) {
    j.Key("layout").Begin('[');
    for (const KdRegion& g : r.layout) {
      j.Begin('{');
      j.Key("kind").Str(KdRegionKindName(g.kind));
      j.Key("offset").Num(g.offset);
      j.Key("size").Num(g.size);
      j.Key("what").Str(g.what);
      j.End('}');
    }
    j.End(']');
  }
  if (opt.check) j.Key("problems").Strings(r.problems);
  j.End('}');
}

}  // namespace

std::string KdTextReport(const KdReport& r, const KdOptions& opt) {
  std::string s;
  bool listing = !opt.layout && !opt.check;
  // The listing needs a file that was both read and opened, and the layout only one that was read,
  // so a file that fails to open can still have its regions shown. The check lines depend on
  // neither error. With both options the layout comes first.
  if (listing && r.readErr == kNoErr && r.openErr == kNoErr) s = ListingText(r);
  if (opt.layout && r.readErr == kNoErr) s += LayoutText(r);
  if (opt.check) s += CheckText(r);
  return s;
}

std::string KdJsonReport(const std::vector<KdReport>& reports, const KdOptions& opt) {
  std::string out;
  // About what a resource takes, so that the text is not copied as it grows.
  size_t resources = 0;
  for (const KdReport& r : reports) {
    for (const KdTypeListing& t : r.types) resources += t.resources.size();
  }
  // Reserves 640 bytes for each resource: 100 resources give 1024 + 64000 = 65024 bytes. A low
  // estimate costs only a reallocation.
  out.reserve(1024 + 640 * resources);
  JsonOut j(&out);
  j.Begin('{');
  j.Key("ksbdump").Num(1);
  j.Key("files").Begin('[');
  // Every report becomes an element of "files", failed ones included, so the array follows the
  // order and number of the reports.
  for (const KdReport& r : reports) FileJson(r, opt, j);
  j.End(']');
  j.End('}');
  out.push_back('\n');
  return out;
}
