// The raw reader: a resource file's header and map read from its bytes, trusting none of
// its counts or offsets, with a description of everything the resource manager's reader
// would refuse. Offsets are held in 64 bits so that no sum of two file words can wrap.
#include <algorithm>

#include "ksbdump.h"
#include "support/strutil.h"

namespace {

// A slice [off, off + len) of size bytes, without wrap-around.
bool Inside(int64_t off, int64_t len, int64_t size) {
  return off >= 0 && len >= 0 && off <= size && len <= size - off;
}

// The file's bytes with checked access: every read is preceded by a Has.
struct Bytes {
  const uint8_t* p;
  int64_t size;
  bool Has(int64_t off, int64_t len) const { return Inside(off, len, size); }
  int32_t I32(int64_t off) const { return static_cast<int32_t>(ReadBE32(p + off)); }
  std::string Str(int64_t off, int64_t len) const {
    return std::string(reinterpret_cast<const char*>(p + off), static_cast<size_t>(len));
  }
};

// The map of the file: offsets from its start, readable where both the map and the file
// hold them.
struct Map {
  const Bytes& file;
  int64_t start, size;
  bool Has(int64_t off, int64_t len) const {
    return Inside(off, len, size) && file.Has(start + off, len);
  }
  int32_t I32(int64_t off) const { return file.I32(start + off); }
  std::string Str(int64_t off, int64_t len) const { return file.Str(start + off, len); }
};

void ReadHeader(const Bytes& b, int64_t at, KdHeader* h) {
  if (!b.Has(at, kRsrcHeaderSize)) return;
  h->present = true;
  h->magic = b.Str(at + kHMagic, 4);
  h->lineEnd = b.Str(at + kHLineEnd, 2);
  h->version = ReadBE16(b.p + at + kHVersion);
  h->fileType = b.Str(at + kHFileType, 4);
  h->creator = b.Str(at + kHCreator, 4);
  h->mapOffset = b.I32(at + kHMapOffset);
  h->mapSize = b.I32(at + kHMapSize);
  h->dataAreaOffset = b.I32(at + kHDataAreaOffset);
  h->dataAreaSize = b.I32(at + kHDataAreaSize);
}

// The header checks of the reader, on the file's header or the map's copy (which).
// Answers false when the bytes are no resource file header at all.
bool CheckHeader(const KdHeader& h, int64_t fileSize, const char* which,
                 std::vector<std::string>* problems) {
  if (h.magic != kRsrcMagicText) {
    problems->push_back(
        KdFormat("%s begins with %s, not 'RSRC'", which, KdQuote(h.magic, '\'').c_str()));
    return false;
  }
  if (h.version != kRsrcOldVersion && h.version != kRsrcVersion) {
    problems->push_back(KdFormat("%s has version %ld; the reader takes 2 and 3", which, h.version));
    return false;
  }
  if (h.version == kRsrcVersion && h.lineEnd != "\r\n") {
    problems->push_back(KdFormat("%s has version 3 but the line-end bytes %02lx %02lx, not 0D 0A",
                                 which, static_cast<uint8_t>(h.lineEnd[0]),
                                 static_cast<uint8_t>(h.lineEnd[1])));
    return false;
  }
  if (!Inside(h.mapOffset, h.mapSize, fileSize)) {
    problems->push_back(
        KdFormat("%s places the map (offset %ld, size %ld) outside the file "
                 "(%ld bytes)",
                 which, h.mapOffset, h.mapSize, static_cast<int32_t>(fileSize)));
  }
  if (!Inside(h.dataAreaOffset, h.dataAreaSize, fileSize)) {
    problems->push_back(
        KdFormat("%s places the data area (offset %ld, size %ld) outside the "
                 "file (%ld bytes)",
                 which, h.dataAreaOffset, h.dataAreaSize, static_cast<int32_t>(fileSize)));
  }
  return true;
}

std::string RefText(const std::string& type, int32_t id) {
  return KdFormat("%s id %ld", KdQuote(type, '\'').c_str(), id);
}

// Reads the references of every type entry read, as far as the map holds them. Damaged
// lists may point at the same bytes again and again: the total read is held to what the
// map can hold, so the work stays bounded by the file's size.
void ReadRefs(const Map& map, int64_t typeList, KdRaw* raw) {
  int64_t budget = map.size / kRsrcRefSize + 1;
  for (KdRawType& t : raw->types) {
    int64_t first = typeList + t.refListOffset;
    t.refsPos = map.start + first;
    // Counted first, so that the list is made once at its size: a damaged count
    // reserves no more than the map holds.
    int64_t fit = 0;
    while (fit < t.declared && fit < budget && map.Has(first + kRsrcRefSize * fit, kRsrcRefSize)) {
      ++fit;
    }
    t.refs.reserve(static_cast<size_t>(fit));
    for (int64_t i = 0; i < t.declared && budget > 0; ++i, --budget) {
      int64_t at = first + kRsrcRefSize * i;
      if (!map.Has(at, kRsrcRefSize)) break;
      KdRawRef r;
      r.pos = map.start + at;
      r.id = map.I32(at + kRId);
      r.nameOffset = map.I32(at + kRNameOffset);
      r.attrs = map.I32(at + kRAttr);
      r.dataOffset = map.I32(at + kRDataOffset);
      r.named = r.nameOffset != kRsrcNoName;
      t.refs.push_back(r);
    }
  }
}

// Reads the names; with report, checks them as the reader does: inside the name list,
// and no two sharing bytes.
void ReadNames(const Map& map, bool report, KdRaw* raw) {
  int64_t list = raw->nameListOffset;
  int64_t listSize = list == 0 ? 0 : std::max<int64_t>(0, map.size - list);
  struct Range {
    int64_t start, end;
    const KdRawType* t;
    const KdRawRef* r;
  };
  std::vector<Range> ranges;
  std::vector<std::string> found;
  for (KdRawType& t : raw->types) {
    for (KdRawRef& r : t.refs) {
      if (!r.named) continue;
      std::string who = RefText(t.type, r.id);
      if (list == 0) {
        found.push_back(KdFormat("%s has a name offset (%ld) but the map has no name list",
                                 who.c_str(), r.nameOffset));
        continue;
      }
      if (r.nameOffset < 0 || r.nameOffset >= listSize) {
        found.push_back(KdFormat("%s: its name offset %ld lies outside the name list (%s bytes)",
                                 who.c_str(), r.nameOffset, KdNum(listSize).c_str()));
        continue;
      }
      if (!map.Has(list + r.nameOffset, 1)) continue;  // the map runs past the file
      int64_t count = map.file.p[map.start + list + r.nameOffset];
      int64_t end = r.nameOffset + 1 + count;
      if (end > listSize || !map.Has(list + r.nameOffset + 1, count)) {
        found.push_back(
            KdFormat("%s: its name (%ld bytes at %ld) runs past the end of the name "
                     "list",
                     who.c_str(), static_cast<int32_t>(count), r.nameOffset));
        continue;
      }
      r.nameRead = true;
      r.name = map.Str(list + r.nameOffset + 1, count);
      r.nameEnd = end;
      ranges.push_back({r.nameOffset, end, &t, &r});
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const Range* widest = nullptr;
  for (const Range& g : ranges) {
    if (widest && g.start < widest->end) {
      found.push_back(KdFormat("%s and %s share name bytes",
                               RefText(widest->t->type, widest->r->id).c_str(),
                               RefText(g.t->type, g.r->id).c_str()));
    }
    if (!widest || g.end > widest->end) widest = &g;
  }
  if (report) raw->problems.insert(raw->problems.end(), found.begin(), found.end());
}

// Finds each reference's data entry and checks it as a fetch does: the length word and
// the data inside the data area. With report, tells the entries a fetch refuses.
void ReadEntries(const Bytes& file, bool report, KdRaw* raw) {
  int64_t area = raw->dataAreaOffset, areaSize = raw->dataAreaSize;
  for (KdRawType& t : raw->types) {
    for (KdRawRef& r : t.refs) {
      int64_t at = area + r.dataOffset;
      if (at >= 0) r.entryPos = at;
      if (at >= 0 && file.Has(at, kRsrcEntryLengthSize)) {
        r.lengthRead = true;
        r.length = static_cast<int32_t>(ReadBE32(file.p + at));
      }
      std::string problem;
      if (r.dataOffset < 0 || r.dataOffset > areaSize - kRsrcEntryLengthSize) {
        problem = KdFormat(
            "%s: its data entry (offset %ld in the data area) lies outside the "
            "data area (%s bytes)",
            RefText(t.type, r.id).c_str(), r.dataOffset, KdNum(areaSize).c_str());
      } else if (r.length < 0 || r.length > areaSize - kRsrcEntryLengthSize - r.dataOffset) {
        problem = KdFormat(
            "%s: its data (length word %s at offset %ld in the data area) runs "
            "past the end of the data area (%s bytes)",
            RefText(t.type, r.id).c_str(), KdNum(r.length).c_str(), r.dataOffset,
            KdNum(areaSize).c_str());
      }
      r.entryBad = !problem.empty();
      if (report && r.entryBad) raw->entryProblems.push_back(problem);
    }
  }
}

// The repeats the reader refuses: a type twice in the type list, an id twice in a type.
void CheckRepeats(KdRaw* raw) {
  std::vector<std::string> codes;
  for (const KdRawType& e : raw->types) codes.push_back(e.type);
  std::sort(codes.begin(), codes.end());
  for (size_t i = 1; i < codes.size(); ++i) {
    if (codes[i] == codes[i - 1] && (i < 2 || codes[i - 2] != codes[i])) {
      raw->problems.push_back(KdFormat("type %s appears more than once in the type list",
                                       KdQuote(codes[i], '\'').c_str()));
    }
  }
  for (const KdRawType& t : raw->types) {
    std::vector<int32_t> ids;
    for (const KdRawRef& r : t.refs) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    for (size_t i = 1; i < ids.size(); ++i) {
      if (ids[i] == ids[i - 1] && (i < 2 || ids[i - 2] != ids[i])) {
        raw->problems.push_back(
            KdFormat("type %s has id %ld more than once", KdQuote(t.type, '\'').c_str(), ids[i]));
      }
    }
  }
}

// Reads the type list and the references, and checks the map's structure as the reader
// does: every type with a resource, the reference lists packed behind the type list in
// type order, the name list right behind the references. What is wrong goes to
// structure; the later findings follow from the first, so only it is told.
void ReadTypes(const Map& map, KdRaw* raw, std::vector<std::string>* structure) {
  int64_t tl = raw->typeListOffset;
  if (!map.Has(tl, kRsrcTypeCountSize)) return;
  raw->hasTypeCount = true;
  raw->typeCountMinusOne = map.I32(tl);
  if (raw->typeCountMinusOne < 0) {
    structure->push_back(KdFormat("the type list counts %ld types", raw->typeCountMinusOne + 1));
    return;
  }
  int64_t types = static_cast<int64_t>(raw->typeCountMinusOne) + 1;
  raw->declaredTypes = types;
  if (kRsrcFirstTypeEntry + types * (kRsrcTypeEntrySize + kRsrcRefSize) > map.size) {
    structure->push_back(
        KdFormat("the map (%s bytes) cannot hold the %s types its type list "
                 "counts, with a resource each",
                 KdNum(map.size).c_str(), KdNum(types).c_str()));
  }
  int64_t refsStart = kRsrcTypeCountSize + kRsrcTypeEntrySize * types;  // from the type list
  int64_t refs = 0;
  for (int64_t t = 0; t < types; ++t) {
    int64_t at = tl + kRsrcTypeCountSize + kRsrcTypeEntrySize * t;
    if (!map.Has(at, kRsrcTypeEntrySize)) break;
    KdRawType e;
    e.pos = map.start + at;
    e.type = map.Str(at + kTType, 4);
    e.countMinusOne = map.I32(at + kTCountMinusOne);
    e.refListOffset = map.I32(at + kTRefListOffset);
    e.declared = e.countMinusOne < 0 ? 0 : static_cast<int64_t>(e.countMinusOne) + 1;
    std::string name = KdQuote(e.type, '\'');
    if (e.countMinusOne < 0) {
      structure->push_back(
          KdFormat("type %s counts %ld resources", name.c_str(), e.countMinusOne + 1));
    }
    int64_t expected = refsStart + kRsrcRefSize * refs;
    if (e.refListOffset != expected) {
      structure->push_back(
          KdFormat("type %s has its references at %ld in the type list, not at "
                   "%s behind the references of the types before it",
                   name.c_str(), e.refListOffset, KdNum(expected).c_str()));
    }
    refs += e.declared;
    raw->types.push_back(e);
  }
  int64_t refsEnd = tl + refsStart + kRsrcRefSize * refs;  // from the map
  if (refsEnd > map.size) {
    structure->push_back(
        KdFormat("the references (%s) run past the end of the map", KdNum(refs).c_str()));
  } else if (raw->nameListOffset == 0 && refsEnd != map.size) {
    structure->push_back(KdFormat("the map has %s bytes behind its references but no name list",
                                  KdNum(map.size - refsEnd).c_str()));
  } else if (raw->nameListOffset != 0 && raw->nameListOffset != refsEnd) {
    structure->push_back(KdFormat("the name list offset is %ld; the references end at %s",
                                  raw->nameListOffset, KdNum(refsEnd).c_str()));
  }
  ReadRefs(map, tl, raw);
}

// Reads and checks the map at the header's mapOffset.
void ReadMap(const Bytes& file, KdRaw* raw) {
  const KdHeader& h = raw->header;
  if (h.mapSize < kRsrcMinMapSize) {
    raw->problems.push_back(
        KdFormat("the map is %ld bytes; a map that holds resources takes at "
                 "least 88",
                 h.mapSize));
  }
  if (h.mapOffset < 0 || h.mapOffset > file.size || h.mapSize < 0) return;
  Map map{file, h.mapOffset, h.mapSize};
  ReadHeader(file, h.mapOffset, &raw->copy);
  if (!raw->copy.present || !map.Has(0, kRsrcHeaderSize)) return;
  // A copy that repeats the header would only repeat the header's problems.
  const KdHeader& c = raw->copy;
  bool same = c.magic == h.magic && c.lineEnd == h.lineEnd && c.version == h.version &&
              c.mapOffset == h.mapOffset && c.mapSize == h.mapSize &&
              c.dataAreaOffset == h.dataAreaOffset && c.dataAreaSize == h.dataAreaSize;
  if (!same && !CheckHeader(c, file.size, "the map's copy of the header", &raw->problems)) return;
  raw->dataAreaOffset = raw->copy.dataAreaOffset;
  raw->dataAreaSize = raw->copy.dataAreaSize;
  if (!map.Has(0, kRsrcMapHeaderSize)) return;
  raw->hasMapHeader = true;
  raw->mapAttr = map.I32(kMAttr);
  raw->typeListOffset = map.I32(kMTypeListOffset);
  raw->nameListOffset = map.I32(kMNameListOffset);
  std::vector<std::string> structure;
  if (raw->typeListOffset != kRsrcTypeList) {
    structure.push_back(KdFormat("the type list offset is %ld, not 52", raw->typeListOffset));
  }
  ReadTypes(map, raw, &structure);
  // Over a broken structure the names, ids and entries are read for the layout only.
  bool sound = structure.empty() && raw->problems.empty();
  if (!structure.empty()) raw->problems.push_back(structure[0]);
  if (sound) CheckRepeats(raw);
  ReadNames(map, sound, raw);
  ReadEntries(file, sound, raw);
}

}  // namespace

void KdParseRaw(const uint8_t* bytes, int64_t size, KdRaw* raw) {
  *raw = KdRaw();
  raw->fileSize = size;
  Bytes file{bytes, size};
  ReadHeader(file, 0, &raw->header);
  if (!raw->header.present) {
    raw->problems.push_back(KdFormat("the file is %ld bytes, shorter than the 32-byte header",
                                     static_cast<int32_t>(size)));
    return;
  }
  if (!CheckHeader(raw->header, size, "the header", &raw->problems)) return;
  raw->dataAreaOffset = raw->header.dataAreaOffset;
  raw->dataAreaSize = raw->header.dataAreaSize;
  raw->hasMap = raw->header.mapSize != 0;
  if (raw->hasMap) ReadMap(file, raw);
}

int64_t KdRawRefCount(const KdRaw& raw) {
  int64_t n = 0;
  for (const KdRawType& t : raw.types) n += static_cast<int64_t>(t.refs.size());
  return n;
}
