/*
 * Does unsigned arithmetic on arrays of 32-bit limbs, lowest first, and cuts powers of five to 128
 * bits for the approximation tables. Growing operations append their last carry and shifts end in
 * Trim, so the top limb in use stays nonzero; bit lengths, comparison and division rest on that.
 * The power cache is global state that lookups change without a lock, while the tables are built
 * once and then only read.
 */
#include "platform/bigint.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kPow5Chunk = 7450580596923828125ull;  // 5^27, the largest in 64 bits
constexpr int32_t kPow5ChunkExp = 27;

// A k of -1 marks an empty slot, as no valid exponent is negative. Slots are refilled in turn, so
// the fifth distinct exponent replaces the first.
struct PowerCache {
  static constexpr int32_t kEntries = 4;
  int32_t k[kEntries] = {-1, -1, -1, -1};
  int32_t next = 0;
  BigUInt power[kEntries];
};
PowerCache gPowerCache;

}  // namespace

// Trim drops the zero limbs: 5 ends with size_ 1, and 0 with size_ 0, the form IsZero tests for.
void BigUInt::Set(uint64_t v) {
  limb_[0] = static_cast<uint32_t>(v);
  limb_[1] = static_cast<uint32_t>(v >> 32);
  size_ = 2;
  overflow_ = false;
  Trim();
}

void BigUInt::CopyFrom(const BigUInt& other) {
  size_ = other.size_;
  overflow_ = other.overflow_;
  std::memcpy(limb_, other.limb_, sizeof limb_[0] * static_cast<size_t>(size_));
}

void BigUInt::Trim() {
  while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
}

// The 64-bit sum cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64. Nothing is trimmed, so
// m must not be 0. On overflow the low limbs are already multiplied and the carry is lost.
void BigUInt::MulAddSmall(uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (int32_t i = 0; i < size_; ++i) {
    uint64_t t = static_cast<uint64_t>(limb_[i]) * m + carry;
    limb_[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) {
    if (size_ == kLimbs) {
      overflow_ = true;
      return;
    }
    limb_[size_++] = static_cast<uint32_t>(carry);
  }
}

void BigUInt::MulU64(uint64_t m) {
  unsigned __int128 carry = 0;
  for (int32_t i = 0; i < size_; ++i) {
    unsigned __int128 t = static_cast<unsigned __int128>(limb_[i]) * m + carry;
    limb_[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  // The carry can be up to 64 bits wide, so this adds up to two limbs.
  for (; carry != 0; carry >>= 32) {
    if (size_ == kLimbs) {
      overflow_ = true;
      return;
    }
    limb_[size_++] = static_cast<uint32_t>(carry);
  }
}

void BigUInt::MulPow5(int32_t k) {
  for (; k >= kPow5ChunkExp; k -= kPow5ChunkExp) MulU64(kPow5Chunk);
  uint64_t rest = 1;
  for (; k > 0; --k) rest *= 5;
  if (rest != 1) MulU64(rest);
}

const BigUInt& BigUInt::PowerOfFive(int32_t k) {
  PowerCache& c = gPowerCache;
  for (int32_t i = 0; i < PowerCache::kEntries; ++i) {
    if (c.k[i] == k) return c.power[i];
  }
  int32_t i = c.next;
  c.next = (c.next + 1) % PowerCache::kEntries;
  c.k[i] = k;
  c.power[i].Set(1);
  c.power[i].MulPow5(k);
  return c.power[i];
}

void BigUInt::ShiftLeft(int32_t bits) {
  if (size_ == 0 || bits <= 0) return;
  int32_t n = (BitLength() + bits + 31) / 32;
  if (n > kLimbs) {
    overflow_ = true;
    return;
  }
  // Goes from the top down because limb i is made from limbs at or below i, which must still be
  // unshifted. size_ changes only afterwards, as ShiftedLimb checks its reads against the old
  // size.
  for (int32_t i = n - 1; i >= 0; --i) limb_[i] = ShiftedLimb(i, bits);
  size_ = n;
  Trim();
}

uint32_t BigUInt::ShiftedLimb(int32_t i, int32_t bits) const {
  int32_t words = bits / 32;
  int32_t r = bits % 32;
  int32_t j = i - words;
  uint32_t hi = j >= 0 && j < size_ ? limb_[j] : 0;
  // Shifting a 32-bit value by 32 is undefined, so whole-limb shifts return here. With bits = 40,
  // limb 2 is limb_[1] << 8 | limb_[0] >> 24.
  if (r == 0) return hi;
  uint32_t lo = j - 1 >= 0 && j - 1 < size_ ? limb_[j - 1] : 0;
  return hi << r | lo >> (32 - r);
}

int32_t BigUInt::BitLength() const {
  if (size_ == 0) return 0;
  return 32 * size_ - std::countl_zero(limb_[size_ - 1]);
}

int32_t BigUInt::CompareScaled(const BigUInt& a, int32_t ea, const BigUInt& b, int32_t eb) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() ? (b.IsZero() ? 0 : -1) : 1;
  // The position of the top bit decides first. 3 * 2^4 and 5 * 2^3 both reach 6 bits, so limbs are
  // compared relative to the smaller exponent: 3 << 1 = 6 against 5, giving 1.
  int32_t la = a.BitLength() + ea;
  int32_t lb = b.BitLength() + eb;
  if (la != lb) return la < lb ? -1 : 1;
  int32_t base = ea < eb ? ea : eb;
  int32_t sa = ea - base;
  int32_t sb = eb - base;
  int32_t top = (la - base + 31) / 32;
  for (int32_t i = top; i >= 0; --i) {
    uint32_t x = a.ShiftedLimb(i, sa);
    uint32_t y = b.ShiftedLimb(i, sb);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

unsigned __int128 BigUInt::DivShifted(BigUInt& num, BigUInt& den, int32_t shift, bool* inexact) {
  if (shift >= 0) {
    num.ShiftLeft(shift);
  } else {
    den.ShiftLeft(-shift);
  }
  *inexact = false;
  if (CompareScaled(num, 0, den, 0) < 0) {
    *inexact = !num.IsZero();
    return 0;
  }
  int32_t n = den.size_;
  int32_t m = num.size_;
  uint32_t q[5] = {0, 0, 0, 0, 0};  // the quotient's low limbs; it is below 2^128
  // One-limb divisors are done apart because the long division reads vn[n - 2]. rem stays below
  // the divisor, so each quotient digit fits 32 bits.
  if (n == 1) {
    uint64_t rem = 0;
    for (int32_t j = m - 1; j >= 0; --j) {
      uint64_t cur = rem << 32 | num.limb_[j];
      if (j < 5) q[j] = static_cast<uint32_t>(cur / den.limb_[0]);
      rem = cur % den.limb_[0];
    }
    *inexact = rem != 0;
  } else {
    // Long division in base 2^32 (Knuth's algorithm D) on the normalized operands.
    int32_t s = std::countl_zero(den.limb_[n - 1]);
    // Sets the divisor's top bit, which keeps the estimate qhat close; scaling both numbers leaves
    // the quotient as it was.
    den.ShiftLeft(s);
    num.ShiftLeft(s);
    if (num.size_ == m) {
      if (m + 1 > kLimbs) {
        *inexact = true;
        return 0;
      }
      // The first step reads un[m], so a zero is put there when the shift added no limb.
      num.limb_[m] = 0;
    }
    uint32_t* un = num.limb_;
    const uint32_t* vn = den.limb_;
    const uint64_t b = 1ull << 32;
    for (int32_t j = m - n; j >= 0; --j) {
      uint64_t top = static_cast<uint64_t>(un[j + n]) << 32 | un[j + n - 1];
      uint64_t qhat = top / vn[n - 1];
      uint64_t rhat = top % vn[n - 1];
      // Refines the estimate with the next limb of each number. It stops once rhat reaches 2^32,
      // where rhat << 32 would no longer fit.
      while (qhat >= b || qhat * vn[n - 2] > (rhat << 32 | un[j + n - 2])) {
        --qhat;
        rhat += vn[n - 1];
        if (rhat >= b) break;
      }
      int64_t borrow = 0;
      int64_t t = 0;
      for (int32_t i = 0; i < n; ++i) {
        uint64_t p = qhat * vn[i];
        t = static_cast<int64_t>(un[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
        un[i + j] = static_cast<uint32_t>(t);
        borrow = static_cast<int64_t>(p >> 32) - (t >> 32);
      }
      t = static_cast<int64_t>(un[j + n]) - borrow;
      un[j + n] = static_cast<uint32_t>(t);
      if (t < 0) {
        // qhat was one too large: add the divisor back.
        --qhat;
        uint64_t carry = 0;
        for (int32_t i = 0; i < n; ++i) {
          uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + carry;
          un[i + j] = static_cast<uint32_t>(sum);
          carry = sum >> 32;
        }
        un[j + n] = static_cast<uint32_t>(un[j + n] + carry);
      }
      if (j < 5) q[j] = static_cast<uint32_t>(qhat);
    }
    // The remainder is left in the low n limbs, still shifted by s, which does not change whether
    // it is zero.
    for (int32_t i = 0; i < n && !*inexact; ++i) *inexact = un[i] != 0;
  }
  unsigned __int128 r = 0;
  for (int32_t i = 3; i >= 0; --i) r = r << 32 | q[i];
  return r;
}

namespace {

using U128 = unsigned __int128;

// The first 128 bits of v (nonzero) as t * 2^exp2, and whether they are all of it.
Pow5Approx TopBits(const BigUInt& v) {
  BigUInt w;
  w.CopyFrom(v);
  int32_t length = w.BitLength();
  int32_t drop = length - 128;
  // Shifted so that the 128 bits fill the top four limbs.
  int32_t up = drop < 0 ? -drop : (32 - drop % 32) % 32;
  // For v = 5 the length is 3 and up is 125, giving t = 5 * 2^125 and exp2 = -125. A length of 130
  // gives up = 30 and five limbs, the lowest holding the 2 bits cut off.
  w.ShiftLeft(up);
  int32_t n = w.Size();
  U128 t = 0;
  for (int32_t i = n - 1; i >= n - 4; --i) t = t << 32 | w.Limb(i);
  bool exact = true;
  for (int32_t i = 0; i < n - 4 && exact; ++i) exact = w.Limb(i) == 0;
  return Pow5Approx{t, length - 128, exact ? 0u : 1u};
}

// 2^(-k) for k > 0 in the same form: the first 128 bits of 2^n / 5^k, truncated.
Pow5Approx InverseBits(const BigUInt& power) {
  BigUInt num(1);
  BigUInt den;
  den.CopyFrom(power);
  int32_t length = den.BitLength();
  bool inexact = false;
  // 2^(length + 127) / 5^k lies in (2^127, 2^128): 5^k is no power of two.
  U128 t = BigUInt::DivShifted(num, den, length + 127, &inexact);
  return Pow5Approx{t, -(length + 127), inexact ? 1u : 0u};
}

struct Pow5Tables {
  static constexpr int32_t kStep = 64;
  static constexpr int32_t kLowA = -78;  // floor(-kPow5ApproxMax / kStep)
  static constexpr int32_t kHighA = 77;  // floor(kPow5ApproxMax / kStep)
  Pow5Approx small[kStep];
  Pow5Approx big[kHighA - kLowA + 1];

  // 5^q for the magnitudes of doubles, each cut once, for speed where most numbers are.
  static constexpr int32_t kNear = 350;
  Pow5Approx near[2 * kNear + 1];

  // Every entry is cut from the exact p, so errors do not build up from one power to the next.
  Pow5Tables() {
    BigUInt p(1);
    for (int32_t b = 0; b < kStep; ++b, p.MulAddSmall(5, 0)) small[b] = TopBits(p);
    p.Set(1);
    for (int32_t a = 0; a <= kHighA; ++a, p.MulPow5(kStep)) big[a - kLowA] = TopBits(p);
    p.Set(1);
    for (int32_t a = 1; a <= -kLowA; ++a) {
      p.MulPow5(kStep);
      big[-a - kLowA] = InverseBits(p);
    }
    p.Set(1);
    near[kNear] = small[0];
    for (int32_t q = 1; q <= kNear; ++q) {
      p.MulAddSmall(5, 0);
      near[kNear + q] = TopBits(p);
      near[kNear - q] = InverseBits(p);
    }
  }
};

}  // namespace

Pow5Approx ApproxPowerOfFive(int32_t q) {
  static const Pow5Tables tables;
  if (q >= -Pow5Tables::kNear && q <= Pow5Tables::kNear) return tables.near[q + Pow5Tables::kNear];
  // Rounds a down for negative q as well, keeping b in 0 .. 63: q = -351 gives a = -6 and b = 33.
  int32_t a = q >= 0 ? q / Pow5Tables::kStep : -((-q + Pow5Tables::kStep - 1) / Pow5Tables::kStep);
  int32_t b = q - a * Pow5Tables::kStep;
  const Pow5Approx& lo = tables.small[b];
  if (a == 0) return lo;
  const Pow5Approx& hi = tables.big[a - Pow5Tables::kLowA];
  // The 256-bit product of the two, cut to its first 128 bits. Each factor lies below its
  // truncation plus one, so the product below the cut one plus 1 + (2^129 + 1) / 2^127.
  constexpr U128 kLow64 = ~static_cast<uint64_t>(0);
  U128 a0 = hi.t & kLow64, a1 = hi.t >> 64, b0 = lo.t & kLow64, b1 = lo.t >> 64;
  U128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  U128 mid = (p00 >> 64) + (p01 & kLow64) + (p10 & kLow64);
  U128 top = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);  // bits 128 .. 255
  U128 below = mid << 64 | (p00 & kLow64);                   // bits 0 .. 127
  int32_t exp2 = hi.exp2 + lo.exp2 + 128;
  // Two factors of at least 2^127 give at least 2^254, so one shift at most brings the top bit up.
  if (top >> 127 == 0) {
    top = top << 1 | below >> 127;
    --exp2;
  }
  return Pow5Approx{top, exp2, 6};
}
