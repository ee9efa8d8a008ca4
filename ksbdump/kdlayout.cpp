// The layout of a resource file: its regions in file order, with the bytes that no region
// holds and the bytes that two regions claim.
#include <algorithm>

#include "ksbdump.h"

namespace {

// Callers pass computed sizes unchecked and rely on this filter: a name list offset beyond the map
// gives a negative size, a type that declares no resources gives zero, and neither becomes a
// region. KdLayout's sweep can therefore take each region as starting at 0 or later and holding at
// least one byte.
void Add(std::vector<KdRegion>* out, KdRegionKind kind, int64_t offset, int64_t size,
         std::string what, bool refused = false) {
  // A list placed before the start of the file has no bytes to show.
  if (size <= 0 || offset < 0) return;
  out->push_back(KdRegion{kind, offset, size, std::move(what), refused});
}

// The number is held to INT32_MAX because KdFormat is handed a 32-bit value; a larger count prints
// as 2147483647. The choice of word still uses the full count.
std::string Plural(int64_t n, const char* one, const char* many) {
  return KdFormat("%ld %s", static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)),
                  n == 1 ? one : many);
}

std::string Who(const KdRawType& t, const KdRawRef& r) {
  std::string s = KdFormat("%s id %ld", KdQuote(t.type, '\'').c_str(), r.id);
  if (r.nameRead) s += " " + KdQuote(r.name);
  return s;
}

// The data entries; without describe their regions carry no text (for a search for
// overlaps, which needs only the places).
void AddEntries(const KdRaw& raw, std::vector<KdRegion>* out, bool describe) {
  for (const KdRawType& t : raw.types) {
    for (const KdRawRef& r : t.refs) {
      if (r.entryPos < 0) continue;
      if (!r.lengthRead || r.length < 0) {
        Add(out, KdRegionKind::kData, r.entryPos, kRsrcEntryLengthSize,
            !describe ? std::string()
                      : "data entry of " + Who(t, r) +
                            (r.lengthRead ? KdFormat(" (its length word holds %ld)",
                                                     static_cast<int32_t>(r.length))
                                          : " (its length word lies outside the file)"),
            r.entryBad);
        continue;
      }
      int64_t pad = (kRsrcEntryAlign - r.length % kRsrcEntryAlign) % kRsrcEntryAlign;
      Add(out, KdRegionKind::kData, r.entryPos, kRsrcEntryLengthSize + r.length + pad,
          !describe ? std::string()
                    : KdFormat("data entry of %s: %s", Who(t, r).c_str(),
                               Plural(r.length, "byte", "bytes").c_str()) +
                          (pad ? KdFormat(" and %ld pad", static_cast<int32_t>(pad)) : ""),
          r.entryBad);
    }
  }
}

// Splits the map as finely as the raw reader got: one block without a map header, the header alone
// without a type count, otherwise every list.
void AddMap(const KdRaw& raw, std::vector<KdRegion>* out) {
  int64_t map = raw.header.mapOffset;
  int64_t mapSize = raw.header.mapSize;
  if (!raw.hasMapHeader) {
    Add(out, KdRegionKind::kMap, map, mapSize,
        KdFormat("map (%ld bytes; its header cannot be read)", raw.header.mapSize));
    return;
  }
  Add(out, KdRegionKind::kMapHeader, map, std::min<int64_t>(kRsrcMapHeaderSize, mapSize),
      "map header");
  if (!raw.hasTypeCount) return;
  int64_t tl = map + raw.typeListOffset;
  std::string types = Plural(raw.declaredTypes, "type", "types");
  if (static_cast<int64_t>(raw.types.size()) != raw.declaredTypes) {
    types += KdFormat(", %ld readable", static_cast<int32_t>(raw.types.size()));
  }
  // Sized by the entries read, not by the declared count, so a damaged count cannot claim the rest
  // of the file.
  Add(out, KdRegionKind::kTypeList, tl,
      kRsrcTypeCountSize + kRsrcTypeEntrySize * static_cast<int64_t>(raw.types.size()),
      "type list (" + types + ")");
  for (const KdRawType& t : raw.types) {
    std::string what = "references of " + KdQuote(t.type, '\'') + " (" +
                       Plural(t.declared, "resource", "resources");
    int64_t read = static_cast<int64_t>(t.refs.size());
    if (read != t.declared) what += KdFormat(", %ld readable", static_cast<int32_t>(read));
    // A list that lies wholly outside the map still shows where it points.
    int64_t size = kRsrcRefSize * (read > 0 ? read : std::min<int64_t>(t.declared, 1));
    // With nothing read, a list that declares 5 resources is given the size of one reference; one
    // that declares none has size 0 and is dropped by Add.
    Add(out, KdRegionKind::kRefList, t.refsPos, size, what + ")");
  }
  if (raw.nameListOffset != 0) {
    int64_t names = 0;
    for (const KdRawType& t : raw.types) {
      for (const KdRawRef& r : t.refs) names += r.nameRead;
    }
    // The name list is taken to reach the end of the map, whatever the names read add up to.
    Add(out, KdRegionKind::kNameList, map + raw.nameListOffset, mapSize - raw.nameListOffset,
        "name list (" + Plural(names, "name", "names") + ")");
  }
}

}  // namespace

const char* KdRegionKindName(KdRegionKind kind) {
  switch (kind) {
    case KdRegionKind::kHeader:
      return "header";
    case KdRegionKind::kData:
      return "data";
    case KdRegionKind::kMapHeader:
      return "mapHeader";
    case KdRegionKind::kTypeList:
      return "typeList";
    case KdRegionKind::kRefList:
      return "refList";
    case KdRegionKind::kNameList:
      return "nameList";
    case KdRegionKind::kMap:
      return "map";
    case KdRegionKind::kGap:
      return "gap";
    case KdRegionKind::kOverlap:
      return "overlap";
  }
  return "?";
}

namespace {

// Every region of the file, in no order.
std::vector<KdRegion> Collect(const KdRaw& raw, bool describe) {
  std::vector<KdRegion> regions;
  regions.reserve(static_cast<size_t>(KdRawRefCount(raw)) + raw.types.size() + 8);
  Add(&regions, KdRegionKind::kHeader, 0, kRsrcHeaderSize, "file header");
  bool rsrc = raw.header.present && !raw.header.magic.empty() &&
              raw.header.magic == kRsrcMagicText &&
              (raw.header.version == kRsrcOldVersion || raw.header.version == kRsrcVersion);
  if (rsrc) {
    AddEntries(raw, &regions, describe);
    if (raw.hasMap) AddMap(raw, &regions);
  }
  return regions;
}

}  // namespace

bool KdLayoutOverlaps(const KdRaw& raw) {
  // Every region has bytes, so two that start together overlap whatever their order.
  std::vector<std::pair<int64_t, int64_t>> places;
  for (const KdRegion& r : Collect(raw, false)) places.emplace_back(r.offset, r.size);
  std::sort(places.begin(), places.end());
  int64_t covered = 0;
  bool any = false;
  for (const auto& [offset, size] : places) {
    if (any && offset < covered) return true;
    covered = std::max(covered, offset + size);
    any = true;
  }
  return false;
}

std::vector<KdRegion> KdLayout(const KdRaw& raw) {
  std::vector<KdRegion> regions = Collect(raw, true);
  std::stable_sort(regions.begin(), regions.end(), [](const KdRegion& a, const KdRegion& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.size > b.size;
  });

  std::vector<KdRegion> rows;
  int64_t covered = 0;  // the furthest end so far, and the region that reaches it
  const KdRegion* widest = nullptr;
  for (const KdRegion& r : regions) {
    // Bytes beyond the end of the file are no gap: the regions there say they run past it.
    int64_t gapEnd = std::min(r.offset, std::max(covered, raw.fileSize));
    if (gapEnd > covered) {
      rows.push_back(KdRegion{KdRegionKind::kGap, covered, gapEnd - covered,
                              KdFormat("gap: %s that no region holds",
                                       Plural(gapEnd - covered, "byte", "bytes").c_str())});
    } else if (widest && r.offset < covered) {
      int64_t shared = std::min(covered, r.offset + r.size) - r.offset;
      rows.push_back(KdRegion{KdRegionKind::kOverlap, r.offset, shared,
                              "overlap: " + widest->what + " and " + r.what + " share " +
                                  Plural(shared, "byte", "bytes"),
                              widest->refused || r.refused});
    }
    KdRegion row = r;
    int64_t end = r.offset + r.size;
    if (end > raw.fileSize) {
      row.what += KdFormat(" (runs %s past the end of the file)",
                           Plural(end - std::max(r.offset, raw.fileSize), "byte", "bytes").c_str());
    }
    rows.push_back(row);
    if (end > covered) {
      covered = end;
      widest = &r;
    }
  }
  if (covered < raw.fileSize) {
    rows.push_back(KdRegion{KdRegionKind::kGap, covered, raw.fileSize - covered,
                            KdFormat("gap: %s behind the last region",
                                     Plural(raw.fileSize - covered, "byte", "bytes").c_str())});
  }
  return rows;
}
