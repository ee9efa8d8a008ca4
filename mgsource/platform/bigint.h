// Unsigned big integers of fixed capacity, for the exact decisions of the number
// conversions: a value's bits times a power of five, compared or divided exactly.
//
// The capacity holds every number those conversions build: 11,600 decimal digits of a
// text (38,535 bits) or an extended value times 5^16,600, with room for the shifts of a
// division. Nothing is allocated; a number that would grow past the capacity sets the
// overflow mark and stops growing (no conversion does that; the mark keeps it safe).
#pragma once

#include <cstdint>

class BigUInt {
 public:
  static constexpr int32_t kLimbs = 1344;  // 32-bit limbs, 43,008 bits

  BigUInt() = default;
  explicit BigUInt(uint64_t v) { Set(v); }

  void Set(uint64_t v);
  void CopyFrom(const BigUInt& other);
  // this = this * m + add.
  void MulAddSmall(uint32_t m, uint32_t add);
  void MulU64(uint64_t m);
  void MulPow5(int32_t k);
  void ShiftLeft(int32_t bits);

  bool IsZero() const { return size_ == 0; }
  int32_t BitLength() const;
  bool Overflowed() const { return overflow_; }
  int32_t Size() const { return size_; }
  uint32_t Limb(int32_t i) const { return i < size_ ? limb_[i] : 0; }

  // 5^k for 0 <= k <= 16,600, kept in a small cache of recent powers: a conversion
  // often needs the same power again (one value in several formats, values of one
  // magnitude). The reference holds until the next call.
  static const BigUInt& PowerOfFive(int32_t k);

  // Compares a * 2^ea with b * 2^eb: -1, 0 or 1. The shifts are not carried out.
  static int32_t CompareScaled(const BigUInt& a, int32_t ea, const BigUInt& b, int32_t eb);

  // floor(num * 2^shift / den) for a quotient below 2^128, and whether a remainder was
  // left. num and den are used as work space and hold no meaningful value afterwards.
  // den must not be 0.
  static unsigned __int128 DivShifted(BigUInt& num, BigUInt& den, int32_t shift, bool* inexact);

 private:
  void Trim();
  // The i-th limb of this number shifted left by bits.
  uint32_t ShiftedLimb(int32_t i, int32_t bits) const;

  int32_t size_ = 0;  // limbs in use; the top one is nonzero
  bool overflow_ = false;
  uint32_t limb_[kLimbs];
};

// 5^q as t * 2^exp2 with 2^127 <= t < 2^128: the exact power lies in [t, t + err) times
// 2^exp2, and err is 0 where t is the power itself. For the fast paths of the number
// conversions, which decide with these 128 bits what they can and leave the rest to the
// exact numbers above.
struct Pow5Approx {
  unsigned __int128 t;
  int32_t exp2;
  uint32_t err;
};
inline constexpr int32_t kPow5ApproxMax = 4990;

// The approximation of 5^q for |q| <= kPow5ApproxMax, from tables built on first use: the
// powers up to 5^350 and 5^-350 each cut once (err at most 1), those beyond as products
// of 5^(64a) and 5^b for 0 <= b < 64 (err at most 6).
Pow5Approx ApproxPowerOfFive(int32_t q);
