// The host seam: the fault switch (the Nth call of a kind, once or from then on), the
// counts, replaced entries, and injected stream errors that look like real ones.
#include "platform/hostio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/testutil.h"

namespace {

// Each test arms a fault or swaps a table entry, makes HIO calls, then checks the result, errno
// and the counts. Faults, counts and entries outlive a test object, so HIOReset runs before and
// after each test and nothing leaks into the next one.
class HostIoTest : public ::testing::Test {
 protected:
  void SetUp() override { HIOReset(); }
  void TearDown() override { HIOReset(); }
  testutil::ScratchDir dir_;
};

TEST_F(HostIoTest, FailsTheNthCallOnce) {
  std::string f = dir_ / "f";
  testutil::WriteFile(f, "x");
  struct stat st;
  // Counting starts when the fault is armed: with 3, two stats succeed, the third gives EACCES and
  // the fourth reaches the host again.
  HIOFailCall(kHIOStat, 3, EACCES);
  EXPECT_EQ(HIOStat(f.c_str(), &st), 0);
  EXPECT_EQ(HIOStat(f.c_str(), &st), 0);
  errno = 0;
  EXPECT_EQ(HIOStat(f.c_str(), &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(HIOStat(f.c_str(), &st), 0) << "a fault fires once";
  // The failed call is counted too: two passed, one failed and one passed make 4.
  EXPECT_EQ(HIOCallCount(kHIOStat), 4);
  EXPECT_EQ(HIOCallCount(kHIOOpen), 0);
}

TEST_F(HostIoTest, StickyFaultsAndDisarming) {
  // The last argument makes the fault sticky, so calls 2 and 3 both fail.
  HIOFailCall(kHIOChdir, 2, ENOENT, 1);
  EXPECT_EQ(HIOChdir("."), 0);
  EXPECT_EQ(HIOChdir("."), -1);
  EXPECT_EQ(HIOChdir("."), -1);
  // A call number of 0 disarms this kind.
  HIOFailCall(kHIOChdir, 0, 0);
  EXPECT_EQ(HIOChdir("."), 0);
  HIOFailCall(kHIOChdir, 1, EIO, 1);
  HIOClearFaults();
  EXPECT_EQ(HIOChdir("."), 0);
  // Clearing faults leaves the counts alone: one success, two failures and two successes after
  // disarming make 5. Only HIOReset brings them back to 0.
  EXPECT_EQ(HIOCallCount(kHIOChdir), 5);
  HIOReset();
  EXPECT_EQ(HIOCallCount(kHIOChdir), 0);
  EXPECT_STREQ(HIOKindName(kHIOFtruncate), "ftruncate");
  EXPECT_STREQ(HIOKindName(kHIOKindCount), "?");
}

TEST_F(HostIoTest, InjectedReadErrorSetsTheStreamIndicator) {
  std::string f = dir_ / "f";
  testutil::WriteFile(f, "abcdef");
  int fd = HIOOpen(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FILE* s = HIOFdopen(fd, "r");
  ASSERT_NE(s, nullptr);
  char buf[4];
  HIOFailCall(kHIOFread, 1, EIO);
  errno = 0;
  EXPECT_EQ(HIOFread(buf, 3, s), 0u);
  EXPECT_EQ(errno, EIO);
  // A count of 0 alone could also mean end of file, so callers need the stream's error indicator
  // to tell the two apart.
  EXPECT_TRUE(HIOFerror(s));
  HIOClearerr(s);
  EXPECT_FALSE(HIOFerror(s));
  EXPECT_EQ(HIOFread(buf, 3, s), 3u) << "nothing was consumed by the injected failure";
  EXPECT_EQ(std::string(buf, 3), "abc");
  HIOFailCall(kHIOFclose, 1, EIO);
  EXPECT_EQ(HIOFclose(s), EOF);
  // The stream is closed all the same: its descriptor is free again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

int gFakeRenames = 0;
// The counter shows whether a call got as far as the table entry.
int FakeRename(const char*, const char*) {
  ++gFakeRenames;
  errno = EXDEV;
  return -1;
}

TEST_F(HostIoTest, ReplacedEntriesAndReset) {
  HIOCurrentCalls().rename = FakeRename;
  errno = 0;
  EXPECT_EQ(HIORename("a", "b"), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(gFakeRenames, 1);
  // One rename has already been made, yet 1 means the next call, because earlier calls do not
  // count towards a new fault.
  HIOFailCall(kHIORename, 1, ENOSPC);
  EXPECT_EQ(HIORename("a", "b"), -1);
  EXPECT_EQ(gFakeRenames, 1) << "a fault answers before the entry is called";
  HIOReset();
  EXPECT_EQ(HIOCurrentCalls().rename, HIODefaultCalls().rename);
  std::string a = dir_ / "a", b = dir_ / "b";
  testutil::WriteFile(a, "x");
  EXPECT_EQ(HIORename(a.c_str(), b.c_str()), 0);
  EXPECT_TRUE(testutil::Exists(b));
}

TEST_F(HostIoTest, EveryKindCanFail) {
  // Each call, made to fail, answers its failure value without reaching the host.
  std::string f = dir_ / "f";
  testutil::WriteFile(f, "x");
  // Sticky faults keep a kind failing however often it is called below.
  for (int k = 0; k < kHIOKindCount; ++k) HIOFailCall(static_cast<HIOKind>(k), 1, EIO, 1);
  struct stat st;
  struct statvfs sv;
  char buf[16];
  struct timeval tv[2] = {};
  EXPECT_EQ(HIOOpen(f.c_str(), O_RDONLY), -1);
  EXPECT_EQ(HIOClose(1000), -1);
  EXPECT_EQ(HIOFdopen(0, "r"), nullptr);
  EXPECT_EQ(HIOFtruncate(0, 0), -1);
  EXPECT_EQ(HIOLock(0, F_WRLCK, 0, 1), -1);
  EXPECT_EQ(HIOStat(f.c_str(), &st), -1);
  EXPECT_EQ(HIOOpendir(dir_.path().c_str()), nullptr);
  EXPECT_EQ(HIOUnlink(f.c_str()), -1);
  EXPECT_TRUE(testutil::Exists(f));
  EXPECT_EQ(HIOMkdir((dir_ / "d").c_str(), 0755), -1);
  EXPECT_EQ(HIORmdir(dir_.path().c_str()), -1);
  EXPECT_EQ(HIOChdir("/"), -1);
  EXPECT_EQ(HIOGetcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(HIOStatvfs("/", &sv), -1);
  EXPECT_EQ(HIOChmod(f.c_str(), 0), -1);
  EXPECT_EQ(HIOUtimes(f.c_str(), tv), -1);
  EXPECT_EQ(HIOProgramPath(buf, sizeof buf), -1);
  EXPECT_EQ(HIOGetenv("PATH"), nullptr);
  mode_t m = HIOUmask(022);  // the host's umask cannot fail: it still runs
  // umask returns the previous mask, so this checks that 022 was really set and also restores the
  // process's own mask.
  EXPECT_EQ(HIOUmask(m), 022u);
  EXPECT_FALSE(testutil::Exists(dir_ / "d"));
}

TEST_F(HostIoTest, ProgramPathIsTheRunningProgram) {
  char a[4096], b[4096];
  ssize_t n = HIOProgramPath(a, sizeof a);
  ssize_t m = readlink("/proc/self/exe", b, sizeof b);
  // The length must be positive before it builds a string, since -1 would turn into a huge size.
  // readlink adds no terminating zero, hence the explicit lengths.
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(a, n), std::string(b, m));
}

}  // namespace
