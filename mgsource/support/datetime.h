// Manager time and the host's calendar, and three floating utilities: the random
// generator, the classification of floating values and the floating-point stack dump.
//
// Manager time is an unsigned 32-bit count of seconds since 1 January 1904, 00:00; it is
// the host's system time (seconds since 1970) plus 2082844800. Dates and times are those
// of the host's local time zone.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSysTimeOffset = 2082844800u;  // 1904-01-01 to 1970-01-01

// Broken-down local time, nine signed 32-bit fields in this order.
struct DateRec {
  int32_t second;     // 0-59
  int32_t minute;     // 0-59
  int32_t hour;       // 0-23
  int32_t day;        // 1-31
  int32_t month;      // 1-12
  int32_t year;       // full, e.g. 1996
  int32_t dayOfWeek;  // 1 = Sunday .. 7
  int32_t dayOfYear;  // 1-366
  int32_t dst;        // daylight-saving flag, as the host's conversion gives it
};
static_assert(sizeof(DateRec) == 36);

// Manager time and milliseconds (0-999).
struct TimeMs {
  uint32_t secs;
  int32_t ms;
};

// The generator's state: three seeds (s1 == 0: not seeded yet) and three factors.
struct RandomState {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  uint32_t s3 = 0;
  double f1 = 0.0;
  double f2 = 0.0;
  double f3 = 0.0;
};

// The system time of a manager time (exact: before 1970 it is negative), and the
// manager time of a system time (wrapping in 32 bits).
int64_t TimeToSysTime(uint32_t secs);
uint32_t TimeFromSysTime(int64_t t);
uint32_t CurrentTime();

// Texts in buffers of the library, one per operation, overwritten by its next call.
// Date styles: 0 "%D" (mm/dd/yy), 1 "%A, %B %d, %Y", others "%a, %b %d, %Y".
const char* DateText(uint32_t secs, int32_t style);
// Time styles: 0 "%I:%M %p", others "%r" (hh:mm:ss AM).
const char* TimeText(uint32_t secs, int32_t style);
// DateText(secs, 2), a space and TimeText(secs, 1), in the date buffer.
const char* DateTimeText(uint32_t secs);
// The local time of t as "%2d:%02d:%02d.%03d" (hour, minute, second, millisecond).
const char* TimeMsText(const TimeMs* t);

// Fills rec with the local broken-down time of secs; answers the daylight-saving flag.
int32_t SecsToDateRec(uint32_t secs, DateRec* rec);
// The manager time of the local broken-down time rec (its day of week and of year are
// not looked at).
uint32_t DateRecToSecs(const DateRec* rec);

// a - b when a and b are at most 2^31 apart, else b - a; 32-bit wrapping.
int32_t TickDiff(uint32_t a, uint32_t b);
void CurrentTimeMs(TimeMs* out);

// The next value in [0, 1) of the three-generator method of Wichmann and Hill on state.
// An unseeded state is seeded from seed's low 14 bits; a seed whose low 14 bits are 0
// is replaced by a fixed nonzero seed, so the state never stays unseeded.
void RandomStep(double* out, RandomState* state, uint32_t seed);
// The next value of the library's shared generator, seeded on first use with 1234 when
// the fixed-seed flag is set, else from the current time.
void RandomFraction(double* out);
// Sets the shared generator's fixed-seed flag and makes it seed again on its next use.
void RandomSetFixedSeed(int32_t fixed);

// For the codes 9 to 11: 0 finite, 1 negative infinity, 2 positive infinity, 3 NaN.
// 0 for every other code and for a null value.
int32_t FloatClass(const void* value, int32_t typeCode);

// Prints "--------", each value on the x87 register stack from the top as
// "ST(n):  <sign><18 digits>e<exp>  mdigits: 17", then "--------", through the message
// printer, and leaves the floating-point unit as it was. Where the x87 state cannot be
// read it prints the two dashed lines only.
void DumpFPUStack();
