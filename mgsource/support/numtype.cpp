#include "support/numtype.h"

#include <cmath>
#include <cstring>

#include "platform/packbcd.h"
#include "support/decrec.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

// Indexed by type code. Each complex code 12 to 14 is twice the size of the real code 3 below it,
// which is how its parts are found.
constexpr int32_t kTypeSize[16] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20, 0};
// The integer classes 0 and 1 sort below all the others, so ConvertNum can pick its integer route
// with one comparison per code.
constexpr int32_t kTypeClass[16] = {64, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 64};

constexpr long double kTwo63 = 9223372036854775808.0L;
constexpr long double kTwo64 = 18446744073709551616.0L;

template <typename T>
void StoreRaw(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Copies only the stored bytes of the value, since a full host long double would read past its
// end.
long double LoadExt(const void* p) {
  long double v = 0.0L;  // the 6 pad bytes of the host's long double stay zero
  std::memcpy(&v, p, kPackedDecSize);
  return v;
}

// One real (non-complex) value of a type code 1 to 11.
long double LoadReal(int32_t code, const void* p) {
  switch (code) {
    case kTypeIB:
      return LoadHost<int8_t>(p);
    case kTypeIW:
      return LoadHost<int16_t>(p);
    case kTypeIL:
      return LoadHost<int32_t>(p);
    case kTypeIQ:
      // An x87 extended has a 64-bit significand, so 64-bit integers of either sign load exactly.
      return static_cast<long double>(LoadHost<int64_t>(p));
    case kTypeUB:
      return LoadHost<uint8_t>(p);
    case kTypeUW:
      return LoadHost<uint16_t>(p);
    case kTypeUL:
      return LoadHost<uint32_t>(p);
    case kTypeUQ:
      return static_cast<long double>(LoadHost<uint64_t>(p));
    case kTypeFS:
      return LoadHost<float>(p);
    case kTypeFD:
      return LoadHost<double>(p);
    default:
      return LoadExt(p);
  }
}

// The signed targets: r is the rounded value; lo and hi their range.
int32_t StoreSigned(long double r, long double lo, long double hi, int64_t miss, int32_t size,
                    void* p) {
  bool fits = r >= lo && r <= hi;  // false for NaN
  // The range test comes first because casting an out-of-range value or a NaN is undefined. With a
  // 16-bit target, 40000 stores the miss value -32768 and answers 0.
  int64_t v = fits ? static_cast<int64_t>(r) : miss;
  std::memcpy(p, &v, static_cast<size_t>(size));  // low bytes first on this host
  return fits ? 1 : 0;
}

// The unsigned 8- and 16-bit targets clamp; NaN stores 0.
int32_t StoreClamped(long double r, long double hi, int32_t size, void* p) {
  int64_t v = 0;
  int32_t fits = 0;
  // For the 8-bit target, 300 stores 255 and -5 stores 0, both answering 0. NaN fails all three
  // comparisons and keeps the initial 0.
  if (r < 0.0L) {
    v = 0;
  } else if (r > hi) {
    v = static_cast<int64_t>(hi);
  } else if (r >= 0.0L) {
    v = static_cast<int64_t>(r);
    fits = 1;
  }
  std::memcpy(p, &v, static_cast<size_t>(size));
  return fits;
}

// Goes through a signed 64-bit integer and keeps its low 32 bits: -1 stores 4294967295 and
// 4294967301 stores 5, both answering 0.
int32_t StoreUL(long double r, void* p) {
  if (!(r >= -kTwo63 && r < kTwo63)) return 0;  // the old content stays
  int64_t v = static_cast<int64_t>(r);
  StoreRaw<uint32_t>(p, static_cast<uint32_t>(v));
  return v >= 0 && v <= 0xFFFFFFFFLL ? 1 : 0;
}

int32_t StoreUQ(long double r, void* p) {
  // Stays as the result for NaN and for values outside -2^63 to 2^64.
  uint64_t v = 0x8000000000000000ULL;
  int32_t fits = 0;
  if (r >= -kTwo63 && r < kTwo63) {
    // The signed step gives a negative value a defined result: -1 wraps to 2^64 - 1, with answer
    // 0.
    v = static_cast<uint64_t>(static_cast<int64_t>(r));
    fits = r >= 0.0L ? 1 : 0;
  } else if (r >= kTwo63 && r < kTwo64) {
    v = static_cast<uint64_t>(r);
    fits = 1;
  }
  StoreRaw<uint64_t>(p, v);
  return fits;
}

void StoreSingle(long double x, void* p) {
  // Only an x that is already infinite takes the pattern from gSupportNum; finite values and NaN
  // go through the cast.
  if (std::isinf(x)) {
    StoreRaw<uint32_t>(p, x > 0 ? gSupportNum.infPosS : gSupportNum.infNegS);
  } else {
    StoreRaw<float>(p, static_cast<float>(x));
  }
}

void StoreDouble(long double x, void* p) {
  if (std::isinf(x)) {
    StoreRaw<uint64_t>(p, x > 0 ? gSupportNum.infPosD : gSupportNum.infNegD);
  } else {
    StoreRaw<double>(p, static_cast<double>(x));
  }
}

// One real value into a type code 1 to 11.
int32_t StoreReal(long double x, int32_t code, void* p) {
  // Only the integer types round; the floating ones take x as it is.
  long double r = code <= kTypeUQ ? RoundHalfEvenExt(x) : x;
  switch (code) {
    case kTypeIB: {
      if (!(r >= -128.0L && r <= 127.0L)) return 0;  // the old content stays
      StoreRaw<int8_t>(p, static_cast<int8_t>(r));
      return 1;
    }
    case kTypeIW:
      return StoreSigned(r, -32768.0L, 32767.0L, INT16_MIN, 2, p);
    case kTypeIL:
      return StoreSigned(r, -2147483648.0L, 2147483647.0L, INT32_MIN, 4, p);
    case kTypeIQ: {
      // The upper bound is exclusive: 2^63 - 1 is not an extended value.
      bool fits = r >= -kTwo63 && r < kTwo63;
      StoreRaw<int64_t>(p, fits ? static_cast<int64_t>(r) : INT64_MIN);
      return fits ? 1 : 0;
    }
    case kTypeUB:
      return StoreClamped(r, 255.0L, 1, p);
    case kTypeUW:
      return StoreClamped(r, 65535.0L, 2, p);
    case kTypeUL:
      return StoreUL(r, p);
    case kTypeUQ:
      return StoreUQ(r, p);
    case kTypeFS:
      StoreSingle(x, p);
      return 1;
    case kTypeFD:
      StoreDouble(x, p);
      return 1;
    default:
      std::memcpy(p, &x, kPackedDecSize);
      return 1;
  }
}

}  // namespace

int32_t NumTypeSize(int32_t code) { return kTypeSize[code & 0xF]; }
int32_t NumTypeClass(int32_t code) { return kTypeClass[code & 0xF]; }

ExtValue LoadNumAsExt(int32_t code, const void* value) {
  ExtValue x;
  code &= 0xF;
  if (value == nullptr || kTypeClass[code] == kClassNone) return x;
  if (kTypeClass[code] == kClassComplex) {
    // Codes 12 to 14 become the real codes 9 to 11, and the imaginary part follows the real one
    // directly, at offset 10 for code 14.
    int32_t part = code - 3;
    x.re = LoadReal(part, value);
    x.im = LoadReal(part, static_cast<const uint8_t*>(value) + kTypeSize[part]);
    x.count = 2;
  } else {
    x.re = LoadReal(code, value);
    x.count = 1;
  }
  return x;
}

int32_t StoreExtAsNum(const ExtValue& x, int32_t code, void* value) {
  code &= 0xF;
  if (value == nullptr || x.count == 0 || kTypeClass[code] == kClassNone) return 0;
  // A complex source gives a real target its real part only; the imaginary part is dropped.
  if (kTypeClass[code] != kClassComplex) return StoreReal(x.re, code, value);
  int32_t part = code - 3;
  StoreReal(x.re, part, value);
  // A real source gets the imaginary part 0. The parts are floating types, whose stores always
  // answer 1, so their answers are not needed.
  StoreReal(x.count == 2 ? x.im : 0.0L, part, static_cast<uint8_t*>(value) + kTypeSize[part]);
  return 1;
}

int32_t ConvertNum(int32_t fromCode, const void* from, int32_t toCode, void* to) {
  if (fromCode > 15 || toCode > 15) MG_ASSERT("ConvertNum");
  fromCode &= 0xF;
  toCode &= 0xF;
  if (kTypeClass[fromCode] > kClassUnsigned || kTypeClass[toCode] > kClassUnsigned) {
    return StoreExtAsNum(LoadNumAsExt(fromCode, from), toCode, to);
  }
  if (from == nullptr || to == nullptr) return 0;
  // Sign- or zero-extend to 64 bits, then keep the target's low bytes: modular.
  uint64_t v = 0;
  switch (fromCode) {
    case kTypeIB:
      v = static_cast<uint64_t>(static_cast<int64_t>(LoadHost<int8_t>(from)));
      break;
    case kTypeIW:
      v = static_cast<uint64_t>(static_cast<int64_t>(LoadHost<int16_t>(from)));
      break;
    case kTypeIL:
      v = static_cast<uint64_t>(static_cast<int64_t>(LoadHost<int32_t>(from)));
      break;
    case kTypeUB:
      v = LoadHost<uint8_t>(from);
      break;
    case kTypeUW:
      v = LoadHost<uint16_t>(from);
      break;
    case kTypeUL:
      v = LoadHost<uint32_t>(from);
      break;
    default:
      v = LoadHost<uint64_t>(from);
      break;
  }
  // 300 from a 16-bit source leaves 44 in an 8-bit target and still answers 1, while a floating
  // 300 would clamp to 255 in an unsigned one and answer 0.
  std::memcpy(to, &v, static_cast<size_t>(kTypeSize[toCode]));
  return 1;
}
