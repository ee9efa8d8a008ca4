// Typed argument slots for the printf-style front ends.
//
// Every front end is a variadic template that packs its arguments into an array of
// tagged slots; PrintfCore reads them through a cursor. A conversion that finds no slot
// or a slot of the wrong kind ends with the assertion report instead of reading garbage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../mgtypes.h"

struct FmtArg {
  enum class Kind : uint8_t { kInt, kPtr, kDouble };
  Kind kind = Kind::kInt;
  union {
    int32_t i;
    const void* p;
    double d;
  };
  constexpr FmtArg() : i(0) {}
};

// Slot conversions. Integers keep their low 32 bits (a long or a 64-bit value is cut,
// as a 32-bit program would pass it); a Handle travels as its 32-bit address.
template <typename T>
FmtArg ToFmtArg(T v) {
  static_assert(!std::is_same_v<T, long double>,
                "pass extended values by pointer with a type modifier");
  FmtArg a;
  if constexpr (std::is_same_v<T, Handle>) {
    a.kind = FmtArg::Kind::kInt;
    a.i = static_cast<int32_t>(v.addr);
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = FmtArg::Kind::kDouble;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    a.kind = FmtArg::Kind::kPtr;
    a.p = static_cast<const void*>(v);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    a.kind = FmtArg::Kind::kInt;
    a.i = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  } else {
    static_assert(sizeof(T) == 0, "type cannot be passed to a formatted text front end");
  }
  return a;
}

// The array the front ends build; one spare slot keeps a zero-argument call well formed.
template <typename... A>
std::array<FmtArg, sizeof...(A) + 1> PackFmtArgs(A... a) {
  return {ToFmtArg(a)..., FmtArg()};
}

// Reads the slots in order. Restart() lets the two-pass front ends read them again.
class FmtArgCursor {
 public:
  FmtArgCursor(const FmtArg* args, int32_t count) : args_(args), count_(count) {}
  template <std::size_t N>
  explicit FmtArgCursor(const std::array<FmtArg, N>& a)
      : args_(a.data()), count_(static_cast<int32_t>(N) - 1) {}

  int32_t NextInt();
  const void* NextPtr();
  double NextDouble();
  void Restart() { pos_ = 0; }
  int32_t Remaining() const { return count_ - pos_; }

 private:
  const FmtArg& Next(FmtArg::Kind kind);
  const FmtArg* args_;
  int32_t count_;
  int32_t pos_ = 0;
};
