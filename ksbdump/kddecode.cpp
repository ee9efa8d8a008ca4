// Decoding of the resource types ksbdump knows: the platform block, the code image's
// header, the subroutine list and the two string types. Every read is checked against
// the data's size first; what does not fit is a problem, never a read past the data.
#include "ksbdump.h"
#include "resource/codecheck.h"
#include "support/strutil.h"

namespace {

// The range is not checked here, so a caller must first have shown that at + n lies within the
// data. The bytes are copied as they are, zero bytes included.
std::string Chars(const uint8_t* d, int64_t at, int64_t n) {
  return std::string(reinterpret_cast<const char*>(d + at), static_cast<size_t>(n));
}

// Reads the group of header fields that n selects, which must lie inside the image.
void ReadImageFields(const uint8_t* d, int32_t size, int32_t n, KdImageInfo* img) {
  // The caller has already made sure that base + kImageGroupEnd does not pass the image's end; no
  // read below checks it again.
  int64_t base = ImageGroupBase(n);
  img->n = n;
  img->decoded = true;
  img->codeType = Chars(d, base + kImageTypeOffset, 4);
  // The version is read high byte first, unlike the three little-endian words after it.
  img->version = ReadBE32(d + base + kImageVersionOffset);
  img->sizeField = ReadLE32(d + base + kImageSizeOffset);
  img->zeroField = ReadLE32(d + base + kImageZeroOffset);
  img->memEnd = ReadLE32(d + base + kImageMemEndOffset);
  img->zeroedSize = CcZeroedSize(img->memEnd, static_cast<uint64_t>(size));
  // DecodeImage relies on this flag to decide whether n led to the right group or n = 0 has to be
  // tried.
  img->sizeMatches = img->sizeField == static_cast<uint32_t>(size);
}

// KRSB: n at 8 selects the group of header fields at 8 + 16n to 31 + 16n. With n = 0 the
// code type is stamped over n itself, so an image whose n does not lead to a size field
// that agrees, while the group of n = 0 does, is read as n = 0.
void DecodeImage(const uint8_t* d, int32_t size, KdDecoded* out) {
  KdImageInfo& img = out->image;
  if (size < kImageSelectorOffset + kImageSelectorSize) {
    out->problems.push_back(
        KdFormat("the image is %ld bytes, too short to hold n at offset 8", size));
    return;
  }
  // Sign-extended from 16 bits, so stored bytes FF FF give -1 and are reported as a negative n,
  // not as 65535.
  int32_t n = static_cast<int16_t>(ReadLE16(d + kImageSelectorOffset));
  // For n = 2 the fields take bytes 40 to 63, so the image needs at least 64 bytes. A negative n
  // is ruled out before any offset is computed from it.
  bool fits = n >= 0 && ImageGroupBase(n) + kImageGroupEnd <= size;
  if (fits) ReadImageFields(d, size, n, &img);
  // Example: a type of 'KRSB' stamped at offset 8 makes n read as 0x524B, 21067, which puts the
  // fields at 337080, past the end of a small image. The size field of group 0 then decides.
  // Testing the length first keeps that read inside the image.
  if ((!fits || !img.sizeMatches) && size >= kImageGroupEnd &&
      ReadLE32(d + kImageSizeOffset) == uint32_t(size)) {
    // This replaces whatever the first call stored for the misleading n, and nCovered records that
    // n itself could not be read.
    ReadImageFields(d, size, 0, &img);
    img.nCovered = true;
    return;
  }
  if (n < 0) {
    out->problems.push_back(KdFormat("n is %ld; the header fields need n of 0 or more", n));
  } else if (!fits) {
    out->problems.push_back(
        KdFormat("n %ld puts the header fields at %ld to %ld, outside the "
                 "%ld-byte image",
                 n, static_cast<int32_t>(ImageGroupBase(n) + kImageTypeOffset),
                 static_cast<int32_t>(ImageGroupBase(n) + kImageGroupEnd - 1), size));
  } else if (!img.sizeMatches) {
    out->problems.push_back(
        KdFormat("the size field holds %lu; the image is %ld bytes", img.sizeField, size));
  }
}

// One subroutine record at pos. Answers its size, or 0 after a problem that ends the walk.
int64_t DecodeRecord(const uint8_t* d, int32_t size, int64_t pos, int32_t index, KdDecoded* out) {
  // The name's count byte must lie inside the data before it can be used to work out the record's
  // full length.
  if (pos + kSubrName + 1 > size) {
    out->problems.push_back(KdFormat("record %ld (at %ld) runs past the end of the list", index,
                                     static_cast<int32_t>(pos)));
    return 0;
  }
  if (Chars(d, pos + kSubrMark, kCodeMarkSize) != kCodeMark) {
    out->problems.push_back(
        KdFormat("record %ld (at %ld) holds %s, not 'KRSB'", index, static_cast<int32_t>(pos),
                 KdQuote(Chars(d, pos + kSubrMark, kCodeMarkSize), '\'').c_str()));
    return 0;
  }
  int64_t n = d[pos + kSubrName];
  int64_t t = SubrNameFieldSize(n);
  // Second bound check, now that the name's length is known: it covers the name and the fixed
  // fields behind it, so the reads below need no checks of their own.
  if (pos + kSubrRecSize + t > size) {
    out->problems.push_back(KdFormat("record %ld (at %ld) runs past the end of the list", index,
                                     static_cast<int32_t>(pos)));
    return 0;
  }
  KdSubr s;
  const uint8_t* fields = d + pos + t;  // the record's fields behind the name
  s.name = Chars(d, pos + kSubrName + 1, n);
  s.address = ReadBE32(fields + kSubrRecAddress);
  std::string who = KdQuote(s.name);
  // A wrong constant here or in the zero fields is reported, but the record is still kept and the
  // walk goes on, because its size does not depend on them.
  if (ReadBE32(fields + kSubrRecOne) != 1) {
    out->problems.push_back(KdFormat("record %ld (%s): the word at %ld holds %lu, not 1", index,
                                     who.c_str(), static_cast<int32_t>(pos + t + kSubrRecOne),
                                     ReadBE32(fields + kSubrRecOne)));
  }
  if (ReadBE16(fields + kSubrRecZero16) != 0 || ReadBE32(fields + kSubrRecZero1) != 0 ||
      ReadBE32(fields + kSubrRecZero2) != 0) {
    out->problems.push_back(
        KdFormat("record %ld (%s): the fields behind the address are not "
                 "zero",
                 index, who.c_str()));
  }
  out->list.subrs.push_back(s);
  return kSubrRecSize + t;
}

// KIsb: the header, then records until the end tag.
void DecodeSubrList(const uint8_t* d, int32_t size, KdDecoded* out) {
  KdSubrListInfo& list = out->list;
  // Covers the tag, the mark and the name's count byte, which are all read before the header's
  // full length is known.
  if (size < kSubrName + 1) {
    out->problems.push_back(KdFormat("the list is %ld bytes, too short for its header", size));
    return;
  }
  if (ReadBE16(d + kSubrTag) != kSubrTagHeader) {
    out->problems.push_back(
        KdFormat("the list begins with tag %ld, not 1", ReadBE16(d + kSubrTag)));
    return;
  }
  if (Chars(d, kSubrMark, kCodeMarkSize) != kCodeMark) {
    out->problems.push_back(KdFormat("the list's header holds %s, not 'KRSB'",
                                     KdQuote(Chars(d, kSubrMark, kCodeMarkSize), '\'').c_str()));
    return;
  }
  int64_t l = d[kSubrName];
  int64_t s = SubrNameFieldSize(l);
  if (s + kSubrListRecords > size) {
    out->problems.push_back(
        KdFormat("the list's header (with a name of %ld bytes) runs past the "
                 "end of the list",
                 static_cast<int32_t>(l)));
    return;
  }
  list.hasName = true;
  list.name = Chars(d, kSubrName + 1, l);
  if (ReadBE16(d + s + kSubrListZero) != 0) {
    out->problems.push_back(KdFormat("the word behind the list's name holds %ld, not 0",
                                     ReadBE16(d + s + kSubrListZero)));
  }
  // The count is only compared at the end and never bounds the walk, so a wrong count neither
  // hides records nor causes reads past them.
  list.hasCount = true;
  list.count = ReadBE32(d + s + kSubrListCount);
  int64_t pos = s + kSubrListRecords;
  int32_t index = 1;
  // Each pass handles one tag. The walk stops at the end tag, at an unknown tag, at a record that
  // cannot be measured, or when no whole tag is left.
  for (;; ++index) {
    if (pos + kSubrTagSize > size) {
      out->problems.push_back("the list ends without the end tag 3");
      break;
    }
    uint16_t tag = ReadBE16(d + pos);
    if (tag == kSubrTagEnd) {
      list.endTag = true;
      if (pos + kSubrTagSize != size) {
        out->problems.push_back(KdFormat("%ld bytes follow the end tag",
                                         static_cast<int32_t>(size - pos - kSubrTagSize)));
      }
      break;
    }
    if (tag != kSubrTagRecord) {
      out->problems.push_back(
          KdFormat("record %ld (at %ld) has tag %ld, not 2 (record) or 3 "
                   "(end)",
                   index, static_cast<int32_t>(pos), tag));
      break;
    }
    int64_t n = DecodeRecord(d, size, pos, index, out);
    // DecodeRecord has already reported the reason; without a size there is no way to find the
    // next record.
    if (n == 0) break;
    pos += n;
  }
  // Compared only after a complete walk: one cut short has already been reported, and its record
  // total would say nothing about the count.
  if (list.endTag && list.count != list.subrs.size()) {
    out->problems.push_back(KdFormat("the count field says %lu; the list holds %ld records",
                                     list.count, static_cast<int32_t>(list.subrs.size())));
  }
}

// STR : one SStr.
void DecodeString(const uint8_t* d, int32_t size, KdDecoded* out) {
  if (size < 1) {
    out->problems.push_back("the string is empty: it has no count byte");
    return;
  }
  int32_t n = d[0];
  // With 4 bytes of data and a count of 9, the problem is noted and the 3 bytes present become the
  // text, leaving trailing at 0. With 6 bytes and a count of 3, trailing is 2.
  if (n > size - 1) {
    out->problems.push_back(KdFormat("the count byte says %ld; %ld bytes follow it", n, size - 1));
    n = size - 1;
  }
  out->text = Chars(d, 1, n);
  out->trailing = size - 1 - n;
}

// STR#: a 16-bit count, then that many SStr.
void DecodeStringList(const uint8_t* d, int32_t size, KdDecoded* out) {
  if (size < 2) {
    out->problems.push_back(KdFormat("the list is %ld bytes, too short for its count", size));
    return;
  }
  out->hasStrCount = true;
  out->strCount = ReadBE16(d);
  int64_t pos = 2;
  for (int32_t i = 1; i <= out->strCount; ++i) {
    // The position is tested first because d[pos] may be read only inside the data. Example: 5
    // bytes with a count of 2 and a first string of 2 characters leave pos at 5, so the second
    // string is reported as missing after 1.
    if (pos >= size || pos + 1 + d[pos] > size) {
      out->problems.push_back(
          KdFormat("the count says %ld strings; the data ends after %ld", out->strCount, i - 1));
      // Keeps the remains of a cut-off string from being counted as trailing bytes.
      pos = size;
      break;
    }
    out->strings.push_back(Chars(d, pos + 1, d[pos]));
    pos += 1 + d[pos];
  }
  out->trailing = static_cast<int32_t>(size - pos);
}

}  // namespace

// Resets the result, then hands the data to the decoder for its type. A type not listed here
// leaves kind unset and adds no problem, so callers can pass any resource.
void KdDecode(const std::string& type, const uint8_t* data, int32_t size, KdDecoded* out) {
  *out = KdDecoded();
  // A negative size, or a null pointer with a size, is treated as empty data; the decoders then
  // report it as too short where their format needs bytes.
  if (size < 0 || (!data && size > 0)) size = 0;
  static const uint8_t kNone[1] = {0};
  // Gives the decoders a valid pointer even for empty data, since Chars builds a string from it
  // whatever the length.
  if (!data) data = kNone;
  if (type == "PLAT") {
    // This type has no inner structure to check: all of its bytes become the text.
    out->kind = type;
    out->text = Chars(data, 0, size);
  } else if (type == "KRSB") {
    out->kind = type;
    DecodeImage(data, size, out);
  } else if (type == "KIsb") {
    out->kind = type;
    DecodeSubrList(data, size, out);
  } else if (type == "STR ") {
    out->kind = type;
    DecodeString(data, size, out);
  } else if (type == "STR#") {
    out->kind = type;
    DecodeStringList(data, size, out);
  }
}
