// FMSeek on a stream that is being read or written in sequence: a seek to the stream's own
// position or a short step on is taken without a positioning call, and must answer and
// position exactly as the full seek does.
#include <cerrno>

#include "fm_fixture.h"

namespace fmtest {
namespace {

class SeekTest : public FileMgrTest {
 protected:
  FileRef Open(const std::string& bytes, int32_t openMode) {
    testutil::WriteFile(dir_ / "f", bytes);
    Path p = P(Dos(dir_ / "f"));
    FileRef f = 0;
    EXPECT_EQ(FMOpen(&f, p, openMode, 2), kNoErr);
    FFreePath(p);
    return f;
  }
  // Up to n bytes from the position; *code the read's answer.
  std::string Take(FileRef f, int32_t n, int32_t* code = nullptr) {
    char buf[64] = {};
    int32_t actual = 0;
    int32_t e = FMRead(f, n, &actual, buf);
    if (code) *code = e;
    return std::string(buf, static_cast<size_t>(actual));
  }
  int32_t Pos(FileRef f) {
    int32_t pos = -1;
    EXPECT_EQ(FMGetPos(f, &pos), kNoErr);
    return pos;
  }
  testutil::ScratchDir dir_;
};

TEST_F(SeekTest, AfterAReadAnswersAsTheFullSeek) {
  struct Case {
    int32_t read, offset, mode, result, pos;
    std::string next;  // the two bytes read after the seek
  };
  const Case cases[] = {
      {4, 4, 1, kNoErr, 4, "45"},    // where the stream is
      {4, 0, 3, kNoErr, 4, "45"},    //
      {4, 7, 1, kNoErr, 7, "78"},    // a step on, read through the buffer
      {4, 2, 3, kNoErr, 6, "67"},    //
      {4, 10, 1, kNoErr, 10, ""},    // the end itself is inside
      {4, 11, 1, kEofErr, 10, ""},   // beyond the end: left at the end
      {8, 5, 3, kEofErr, 10, ""},    //
      {10, 1, 3, kEofErr, 10, ""},   //
      {4, 1, 1, kNoErr, 1, "12"},    // backwards
      {4, -5, 3, kEofErr, 0, "01"},  // before the start: left at the start
      {4, -2, 2, kNoErr, 8, "89"},   // from the end
  };
  for (const Case& c : cases) {
    FileRef f = Open("0123456789", 1);
    ASSERT_EQ(Take(f, c.read).size(), static_cast<size_t>(c.read));
    EXPECT_EQ(FMSeek(f, c.offset, c.mode), c.result) << c.read << " " << c.offset;
    EXPECT_EQ(Pos(f), c.pos) << c.read << " " << c.offset;
    EXPECT_EQ(Take(f, 2), c.next) << c.read << " " << c.offset;
    EXPECT_EQ(FMClose(f), kNoErr);
  }
}

// A seek that moves nothing between a write and a read still lets the read see the file.
TEST_F(SeekTest, StayingPutBetweenWritesAndReads) {
  FileRef f = Open("abcdefgh", 0);
  EXPECT_EQ(FMWrite(f, 2, nullptr, "AB"), kNoErr);
  EXPECT_EQ(FMSeek(f, 2, 1), kNoErr);
  EXPECT_EQ(Take(f, 2), "cd");
  EXPECT_EQ(FMSeek(f, 4, 1), kNoErr);
  EXPECT_EQ(FMWrite(f, 2, nullptr, "EF"), kNoErr);
  EXPECT_EQ(FMSeek(f, 0, 1), kNoErr);
  int32_t code = -1;
  EXPECT_EQ(Take(f, 20, &code), "ABcdEFgh");
  EXPECT_EQ(code, kEofErr);
  EXPECT_EQ(FMClose(f), kNoErr);
}

// The step on is a read: its failure is the host's error, as the read after the seek
// would have answered, and leaves both indicators clear.
TEST_F(SeekTest, AFailedStepAnswersTheHostError) {
  FileRef f = Open("0123456789", 1);
  ASSERT_EQ(Take(f, 4), "0123");
  HIOFailCall(kHIOFread, 1, EIO);
  EXPECT_EQ(FMSeek(f, 6, 1), kIoErr);
  HIOClearFaults();
  EXPECT_EQ(FMSeek(f, 6, 1), kNoErr);
  EXPECT_EQ(Pos(f), 6);
  EXPECT_EQ(Take(f, 2), "67");
  EXPECT_EQ(FMClose(f), kNoErr);
}

}  // namespace
}  // namespace fmtest
