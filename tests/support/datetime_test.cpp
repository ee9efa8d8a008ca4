// Tests of manager time, dates and times (in UTC), the random generator, FloatClass and
// the floating-point stack dump.
#include "support/datetime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "platform/hostio.h"
#include "support/numtype.h"

namespace {

// Runs each test with the host's local time zone set to UTC, so that texts are exact.
class DateTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Friday, 5 January 1996, 12:34:56 UTC as manager time.
constexpr uint32_t kJan5 = 820845296u + kSysTimeOffset;

TEST_F(DateTimeTest, SystemTime) {
  EXPECT_EQ(TimeFromSysTime(0), 2082844800u);
  EXPECT_EQ(TimeToSysTime(2082844800u), 0);
  EXPECT_EQ(TimeToSysTime(0), -2082844800LL);              // 1904 is before 1970
  EXPECT_EQ(TimeFromSysTime(-2082844801LL), 0xFFFFFFFFu);  // wraps in 32 bits
  uint32_t now = CurrentTime();
  EXPECT_LE(TimeToSysTime(now) - std::time(nullptr), 1);
}

TEST_F(DateTimeTest, TextsInEachStyle) {
  EXPECT_STREQ(DateText(kJan5, 0), "01/05/96");
  EXPECT_STREQ(DateText(kJan5, 1), "Friday, January 05, 1996");
  EXPECT_STREQ(DateText(kJan5, 2), "Fri, Jan 05, 1996");
  EXPECT_STREQ(DateText(kJan5, -7), "Fri, Jan 05, 1996");
  EXPECT_STREQ(TimeText(kJan5, 0), "12:34 PM");
  EXPECT_STREQ(TimeText(kJan5, 1), "12:34:56 PM");
  EXPECT_STREQ(TimeText(kJan5 - 12 * 3600, 0), "12:34 AM");
  EXPECT_STREQ(DateTimeText(kJan5), "Fri, Jan 05, 1996 12:34:56 PM");
  TimeMs t = {kJan5 - 3 * 3600, 7};
  EXPECT_STREQ(TimeMsText(&t), " 9:34:56.007");
  // The manager time's first second.
  EXPECT_STREQ(DateText(0, 0), "01/01/04");
}

TEST_F(DateTimeTest, DateRecBothWays) {
  DateRec rec;
  EXPECT_EQ(SecsToDateRec(kJan5, &rec), 0);
  EXPECT_EQ(rec.second, 56);
  EXPECT_EQ(rec.minute, 34);
  EXPECT_EQ(rec.hour, 12);
  EXPECT_EQ(rec.day, 5);
  EXPECT_EQ(rec.month, 1);
  EXPECT_EQ(rec.year, 1996);
  EXPECT_EQ(rec.dayOfWeek, 6);  // Friday
  EXPECT_EQ(rec.dayOfYear, 5);
  EXPECT_EQ(DateRecToSecs(&rec), kJan5);
  rec.month = 3;  // 5 March 1996: a leap year
  rec.day = 1;
  EXPECT_EQ(DateRecToSecs(&rec), kJan5 + (26 + 29 + 1) * 86400u);  // 29 days of February
}

TEST(TickDiffTest, Cases) {
  EXPECT_EQ(TickDiff(5, 3), 2);
  EXPECT_EQ(TickDiff(3, 5), -2);
  EXPECT_EQ(TickDiff(5, 4294967290u), -11);
  EXPECT_EQ(TickDiff(4294967290u, 5), 11);
  EXPECT_EQ(TickDiff(0x80000000u, 0), INT32_MIN);  // exactly 2^31 apart: a - b
}

TEST(CurrentTimeMsTest, MillisecondsInRange) {
  TimeMs t;
  CurrentTimeMs(&t);
  EXPECT_GE(t.ms, 0);
  EXPECT_LE(t.ms, 999);
  // Read one after the other, the two clocks may straddle a second in either order.
  int64_t apart = static_cast<int64_t>(CurrentTime()) - static_cast<int64_t>(t.secs);
  EXPECT_LE(apart < 0 ? -apart : apart, 1);
}

// The clock is read through the host seam, so a test fixes it: both readings then agree
// to the millisecond, also before 1970, and a clock the host cannot read counts as 0.
TEST(CurrentTimeMsTest, FixedClock) {
  struct {
    time_t secs;
    long nsecs;
    int32_t ms;
  } cases[] = {{1700000000, 123456789, 123}, {0, 999999999, 999}, {-1, 500000000, 500}};
  static struct timespec fixed;
  for (const auto& c : cases) {
    fixed = {c.secs, c.nsecs};
    HIOCurrentCalls().clockGettime = [](clockid_t, struct timespec* ts) {
      *ts = fixed;
      return 0;
    };
    TimeMs t;
    CurrentTimeMs(&t);
    EXPECT_EQ(t.secs, TimeFromSysTime(c.secs)) << c.secs;
    EXPECT_EQ(t.ms, c.ms) << c.secs;
    EXPECT_EQ(CurrentTime(), TimeFromSysTime(c.secs)) << c.secs;
  }
  HIOFailCall(kHIOClockGettime, 1, EINVAL, 1);
  EXPECT_EQ(CurrentTime(), TimeFromSysTime(0));
  HIOReset();
}

TEST(RandomTest, StepFromSeed1234) {
  RandomState st;
  double r = -1;
  RandomStep(&r, &st, 1234);
  uint32_t s1 = 1234, s2 = (1234 * 8191) & 0x3FFF, s3 = (s2 * 8191) & 0x3FFF;
  s1 = s1 * 171 % 30269;
  s2 = s2 * 172 % 30307;
  s3 = s3 * 170 % 30323;
  EXPECT_EQ(st.s1, s1);
  EXPECT_EQ(st.s2, s2);
  EXPECT_EQ(st.s3, s3);
  long double sum = s2 / 30307.0L + s1 / 30269.0L + s3 / 30323.0L;
  EXPECT_NEAR(r, static_cast<double>(sum - std::floor(sum)), 1e-15);
  for (int i = 0; i < 10000; ++i) {
    RandomStep(&r, &st, 1234);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST(RandomTest, SeedsWithoutLow14BitsStillSeed) {
  for (uint32_t seed : {0u, 0x4000u, 0xFFFFC000u}) {
    RandomState st;
    double r = -1;
    RandomStep(&r, &st, seed);
    EXPECT_NE(st.s1, 0u);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

TEST(RandomTest, SharedGeneratorWithFixedSeed) {
  RandomSetFixedSeed(1);
  RandomState st;
  for (int i = 0; i < 5; ++i) {
    double shared = -1, own = -2;
    RandomFraction(&shared);
    RandomStep(&own, &st, 1234);
    EXPECT_EQ(shared, own);
  }
  RandomSetFixedSeed(0);
  double r = -1;
  RandomFraction(&r);  // seeded from the clock
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
}

TEST(FloatClassTest, EachClass) {
  const float fInf = std::numeric_limits<float>::infinity();
  const double dInf = std::numeric_limits<double>::infinity();
  const long double xInf = std::numeric_limits<long double>::infinity();
  const float fNaN = std::numeric_limits<float>::quiet_NaN();
  const double dNaN = -std::numeric_limits<double>::quiet_NaN();
  const long double xNaN = std::numeric_limits<long double>::signaling_NaN();
  const double one = 1.0;
  const long double negX = -xInf;
  EXPECT_EQ(FloatClass(&xInf, kTypeFX), 2);
  EXPECT_EQ(FloatClass(&negX, kTypeFX), 1);
  EXPECT_EQ(FloatClass(&xNaN, kTypeFX), 3);
  EXPECT_EQ(FloatClass(&fInf, kTypeFS), 2);
  EXPECT_EQ(FloatClass(&fNaN, kTypeFS), 3);
  const double negD = -dInf;
  EXPECT_EQ(FloatClass(&negD, kTypeFD), 1);
  EXPECT_EQ(FloatClass(&dNaN, kTypeFD), 3);
  EXPECT_EQ(FloatClass(&one, kTypeFD), 0);
  const double maxD = std::numeric_limits<double>::max();
  EXPECT_EQ(FloatClass(&maxD, kTypeFD), 0);
  EXPECT_EQ(FloatClass(&dInf, kTypeIL), 0);  // an integer code
  EXPECT_EQ(FloatClass(&dInf, kTypeCD), 0);
  EXPECT_EQ(FloatClass(nullptr, kTypeFD), 0);
  // An extended value with all exponent bits set and only the integer bit is infinite;
  // without the integer bit the x87 calls it invalid, but its fraction is still zero.
  uint8_t ext[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F};
  EXPECT_EQ(FloatClass(ext, kTypeFX), 2);
  ext[0] = 1;
  EXPECT_EQ(FloatClass(ext, kTypeFX), 3);
}

TEST(DumpFPUStackTest, EmptyStack) {
  testing::internal::CaptureStdout();
  DumpFPUStack();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------\n--------\n");
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(DumpFPUStackTest, ShowsAndKeepsTheRegisters) {
  const long double a = 1.5L, b = -314.159265358979323846L;
  long double topOut = 0, nextOut = 0;
  testing::internal::CaptureStdout();
  // Two values on the x87 stack across the call; popped right after it.
  __asm__ volatile("fldt %0" : : "m"(a));
  __asm__ volatile("fldt %0" : : "m"(b));
  DumpFPUStack();
  __asm__ volatile("fstpt %0" : "=m"(topOut));
  __asm__ volatile("fstpt %0" : "=m"(nextOut));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(topOut, b);
  EXPECT_EQ(nextOut, a);
  EXPECT_EQ(out,
            "--------\n"
            "ST(0):  -314159265358979324e-15  mdigits: 17\n"
            "ST(1):   150000000000000000e-17  mdigits: 17\n"
            "--------\n");
}
#endif

}  // namespace
