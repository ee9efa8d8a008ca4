#include "support/datetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/hostio.h"
#include "support/decrec.h"
#include "support/report.h"

namespace {

constexpr int32_t kDateTextSize = 50;
constexpr int32_t kTimeTextSize = 25;
constexpr uint32_t kFixedSeed = 1234;
// Takes the place of a seed whose low 14 bits are 0, which would never seed the state.
constexpr uint32_t kFallbackSeed = 12345;

struct DateTimeState {
  char dateText[kDateTextSize];
  char timeText[kTimeTextSize];
  char timeMsText[kTimeTextSize + 1];
  RandomState random;
  int32_t fixedSeed = 0;
};
DateTimeState gDateTime;

// The clock hook of a larger host; in this system it has no clock to offer.
uint32_t ClockHook() { return 0; }

bool LocalTime(uint32_t secs, std::tm* tm) {
  std::time_t t = static_cast<std::time_t>(TimeToSysTime(secs));
  return localtime_r(&t, tm) != nullptr;
}

// Formats secs with pattern into buf; an empty text when the host cannot convert it.
void FormatTime(uint32_t secs, const char* pattern, char* buf, size_t size) {
  std::tm tm;
  if (!LocalTime(secs, &tm) || std::strftime(buf, size, pattern, &tm) == 0) buf[0] = 0;
}

}  // namespace

int64_t TimeToSysTime(uint32_t secs) { return static_cast<int64_t>(secs) - kSysTimeOffset; }

uint32_t TimeFromSysTime(int64_t t) {
  return static_cast<uint32_t>(static_cast<uint64_t>(t) + kSysTimeOffset);
}

namespace {

// The host's clock, read through the host seam so that a test can fix it; a clock the
// host cannot read counts as its start (0 seconds).
struct timespec HostNow() {
  struct timespec ts = {};
  if (HIOClockGettime(CLOCK_REALTIME, &ts) != 0) ts = {};
  return ts;
}

}  // namespace

uint32_t CurrentTime() { return TimeFromSysTime(static_cast<int64_t>(HostNow().tv_sec)); }

const char* DateText(uint32_t secs, int32_t style) {
  const char* pattern = style == 0 ? "%D" : style == 1 ? "%A, %B %d, %Y" : "%a, %b %d, %Y";
  FormatTime(secs, pattern, gDateTime.dateText, sizeof gDateTime.dateText);
  return gDateTime.dateText;
}

const char* TimeText(uint32_t secs, int32_t style) {
  FormatTime(secs, style == 0 ? "%I:%M %p" : "%r", gDateTime.timeText, sizeof gDateTime.timeText);
  return gDateTime.timeText;
}

const char* DateTimeText(uint32_t secs) {
  char* buf = gDateTime.dateText;
  DateText(secs, 2);
  size_t n = std::strlen(buf);
  std::snprintf(buf + n, sizeof gDateTime.dateText - n, " %s", TimeText(secs, 1));
  return buf;
}

const char* TimeMsText(const TimeMs* t) {
  std::tm tm;
  if (!LocalTime(t->secs, &tm)) {
    gDateTime.timeMsText[0] = 0;
  } else {
    std::snprintf(gDateTime.timeMsText, sizeof gDateTime.timeMsText, "%2d:%02d:%02d.%03d",
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t->ms));
  }
  return gDateTime.timeMsText;
}

int32_t SecsToDateRec(uint32_t secs, DateRec* rec) {
  std::tm tm;
  if (!LocalTime(secs, &tm)) std::memset(&tm, 0, sizeof tm);
  rec->second = tm.tm_sec;
  rec->minute = tm.tm_min;
  rec->hour = tm.tm_hour;
  rec->day = tm.tm_mday;
  rec->month = tm.tm_mon + 1;
  rec->year = tm.tm_year + 1900;
  rec->dayOfWeek = tm.tm_wday + 1;
  rec->dayOfYear = tm.tm_yday + 1;
  rec->dst = tm.tm_isdst;
  return rec->dst;
}

uint32_t DateRecToSecs(const DateRec* rec) {
  std::tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_sec = rec->second;
  tm.tm_min = rec->minute;
  tm.tm_hour = rec->hour;
  tm.tm_mday = rec->day;
  tm.tm_mon = rec->month - 1;
  tm.tm_year = rec->year - 1900;
  tm.tm_isdst = rec->dst;
  return TimeFromSysTime(static_cast<int64_t>(std::mktime(&tm)));
}

int32_t TickDiff(uint32_t a, uint32_t b) {
  uint32_t distance = a >= b ? a - b : b - a;
  return static_cast<int32_t>(distance <= 0x80000000u ? a - b : b - a);
}

void CurrentTimeMs(TimeMs* out) {
  struct timespec now = HostNow();
  int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  out->secs = TimeFromSysTime(secs);
  out->ms = static_cast<int32_t>(ms - secs * 1000);
}

void RandomStep(double* out, RandomState* state, uint32_t seed) {
  if ((seed & 0x3FFF) == 0) seed = kFallbackSeed;
  while (state->s1 == 0) {
    state->s1 = seed & 0x3FFF;
    state->s2 = (state->s1 * 8191) & 0x3FFF;
    state->s3 = (state->s2 * 8191) & 0x3FFF;
    state->f1 = 1.0 / 30269;
    state->f2 = 1.0 / 30307;
    state->f3 = 1.0 / 30323;
  }
  state->s1 = (state->s1 * 171) % 30269;
  state->s2 = (state->s2 * 172) % 30307;
  state->s3 = (state->s3 * 170) % 30323;
  long double sum = static_cast<long double>(state->s2) * state->f2;
  sum += static_cast<long double>(state->s1) * state->f1;
  sum += static_cast<long double>(state->s3) * state->f3;
  double r = static_cast<double>(sum);
  r -= std::floor(r);
  if (r < 0.0) r += 1.0;
  *out = r;
}

void RandomFraction(double* out) {
  uint32_t seed = kFixedSeed;
  if (!gDateTime.fixedSeed) {
    seed = ClockHook();
    if (seed == 0) seed = CurrentTime();
  }
  RandomStep(out, &gDateTime.random, seed);
}

void RandomSetFixedSeed(int32_t fixed) {
  gDateTime.fixedSeed = fixed;
  gDateTime.random = RandomState();
}

int32_t FloatClass(const void* value, int32_t typeCode) {
  if (value == nullptr) return 0;
  uint64_t fraction = 0;
  bool allOnes = false;
  bool negative = false;
  if (typeCode == 9) {
    uint32_t b;
    std::memcpy(&b, value, sizeof b);
    allOnes = (b >> 23 & 0xFF) == 0xFF;
    fraction = b & 0x7FFFFF;
    negative = b >> 31;
  } else if (typeCode == 10) {
    uint64_t b;
    std::memcpy(&b, value, sizeof b);
    allOnes = (b >> 52 & 0x7FF) == 0x7FF;
    fraction = b & 0xFFFFFFFFFFFFFull;
    negative = b >> 63;
  } else if (typeCode == 11) {
    uint64_t significand;
    uint16_t top;
    std::memcpy(&significand, value, sizeof significand);
    std::memcpy(&top, static_cast<const uint8_t*>(value) + 8, sizeof top);
    allOnes = (top & 0x7FFF) == 0x7FFF;
    fraction = significand & 0x7FFFFFFFFFFFFFFFull;  // bit 63 is the explicit integer bit
    negative = top >> 15;
  } else {
    return 0;
  }
  if (!allOnes) return 0;
  if (fraction != 0) return 3;
  return negative ? 1 : 2;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KT_HAVE_X87_STATE 1
#endif

#ifdef KT_HAVE_X87_STATE
namespace {

// The image FNSAVE writes in 32-bit protected-mode layout (also in 64-bit mode).
constexpr int32_t kFpuImageSize = 108;
constexpr int32_t kFpuStatusOffset = 4;
constexpr int32_t kFpuTagOffset = 8;
constexpr int32_t kFpuRegsOffset = 28;
constexpr int32_t kFpuRegSize = 10;

// Prints the registers of a saved image: ST(i) is stored at kFpuRegsOffset + 10 i, and
// its tag is that of physical register (TOP + i) & 7. Counting stops at the first empty
// register.
void PrintFpuImage(const uint8_t* image) {
  uint16_t status;
  uint16_t tags;
  std::memcpy(&status, image + kFpuStatusOffset, sizeof status);
  std::memcpy(&tags, image + kFpuTagOffset, sizeof tags);
  int32_t top = status >> 11 & 7;
  for (int32_t l = 0; l < 8 && (tags >> (2 * ((top + l) & 7)) & 3) != 3; ++l) {
    long double x = 0.0L;
    std::memcpy(&x, image + kFpuRegsOffset + kFpuRegSize * l, kFpuRegSize);
    DecRec rec;
    std::memset(&rec, 0, sizeof rec);
    ExtToDecRec(x, 18, &rec);
    char text[20];
    text[0] = rec.sign == kDecSignNeg ? '-' : ' ';
    if (rec.exp == kDecExpInf || rec.exp == kDecExpNaN) {
      std::snprintf(text + 1, sizeof text - 1, "%s", rec.exp == kDecExpInf ? "Inf" : "NaN");
    } else {
      for (int32_t pos = 17; pos >= 0; --pos) {
        uint8_t b = rec.m[pos / 2];
        text[18 - pos] = static_cast<char>('0' + (pos % 2 ? b >> 4 : b & 0x0F));
      }
      text[19] = 0;
    }
    MsgPrintf("ST(%d):  %se%d  mdigits: %d", l, text, rec.exp, rec.mdigits);
  }
}

}  // namespace
#endif

void DumpFPUStack() {
#ifdef KT_HAVE_X87_STATE
  // FNSAVE stores the whole state and empties the stack, so the dump's own arithmetic
  // has every register; FRSTOR puts it all back.
  alignas(16) uint8_t image[kFpuImageSize];
  __asm__ volatile("fnsave %0" : "=m"(image));
  MsgPrintf("--------");
  PrintFpuImage(image);
  MsgPrintf("--------");
  __asm__ volatile("frstor %0" : : "m"(image));
#else
  MsgPrintf("--------");
  MsgPrintf("--------");
#endif
}
