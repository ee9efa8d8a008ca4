// File access on real files in scratch folders under the temporary folder (reached as
// C:\tmp\...), and every failure row through the host seam.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "fm_fixture.h"
#include "support/errtext.h"

namespace fmtest {
namespace {

// TearDown of the base class counts the open files, so a test that returns before its FMClose
// fails there as well. It also changes back to the starting directory before dir_ is destroyed,
// which matters for the tests that let FPathToNative move the current directory.
class FileAccessTest : public FileMgrTest {
 protected:
  // A file of the scratch folder with the given bytes, and its Path.
  Path MakeFile(const std::string& name, const std::string& bytes) {
    testutil::WriteFile(dir_ / name, bytes);
    return P(Dos(dir_ / name));
  }
  // Makes the Path without making the file. The name may hold backslashes of its own, as in
  // "nodir\\x", because Dos copies them unchanged.
  Path PathIn(const std::string& name) { return P(Dos(dir_ / name)); }
  testutil::ScratchDir dir_;
};

// The third argument of FMSeek picks the base: 1 counts from the start, 2 from the end, 3 from the
// current position. A target outside the file gives kEofErr, yet the position still moves, to the
// nearer end of the file.
TEST_F(FileAccessTest, SeekClampsToTheFile) {
  Path p = MakeFile("ten", "0123456789");
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 1, 2), kNoErr);
  ASSERT_NE(f, 0u);
  int32_t pos = -5;
  EXPECT_EQ(FMSeek(f, 0, 3), kNoErr);
  EXPECT_EQ(FMSeek(f, 11, 1), kEofErr);
  ASSERT_EQ(FMGetPos(f, &pos), kNoErr);
  EXPECT_EQ(pos, 10) << "left at the end";
  EXPECT_EQ(FMSeek(f, -1, 1), kEofErr);
  ASSERT_EQ(FMGetPos(f, &pos), kNoErr);
  EXPECT_EQ(pos, 0) << "left at the start";
  // Three back from the end of ten bytes is 7, and two on from there is 9. Another two would be
  // 11, past the end, hence kEofErr.
  EXPECT_EQ(FMSeek(f, -3, 2), kNoErr);
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(FMSeek(f, 2, 3), kNoErr);
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(FMSeek(f, 2, 3), kEofErr);
  EXPECT_EQ(FMSeek(f, 10, 1), kNoErr) << "the end itself is inside";
  int32_t size = 0;
  // The position is put in the middle, so that a size query that ended at either end of the file
  // would show up in the check below.
  ASSERT_EQ(FMSeek(f, 4, 1), kNoErr);
  ASSERT_EQ(FGetEOF(f, &size), kNoErr);
  EXPECT_EQ(size, 10);
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 4) << "FGetEOF leaves the position";
  EXPECT_EQ(FMClose(f), kNoErr);
  FFreePath(p);
}

TEST_F(FileAccessTest, ReadAtTheEnd) {
  Path p = MakeFile("ten", "0123456789");
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 1, 2), kNoErr);
  ASSERT_EQ(FMSeek(f, 6, 1), kNoErr);
  char buf[16] = {};
  int32_t actual = -1;
  // From position 6 only four of the ten bytes wanted are left: they are delivered and counted
  // although the result is kEofErr. A caller must therefore look at the count and not at the
  // result alone.
  EXPECT_EQ(FMRead(f, 10, &actual, buf), kEofErr);
  EXPECT_EQ(actual, 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Now the position is the end itself, so the same call delivers nothing and sets the count to 0.
  EXPECT_EQ(FMRead(f, 10, &actual, buf), kEofErr);
  EXPECT_EQ(actual, 0);
  ASSERT_EQ(FMSeek(f, 0, 1), kNoErr);
  EXPECT_EQ(FMRead(f, 10, nullptr, buf), kNoErr) << "exactly to the end is no end of file";
  EXPECT_EQ(FMRead(f, -1, &actual, buf), kBadArgErr);
  FMClose(f);
  FFreePath(p);
}

// A read at an offset leaves the position and the buffer of the stream alone, sees what
// the stream still buffered for writing, and ends as FMRead ends.
TEST_F(FileAccessTest, ReadAtLeavesThePosition) {
  Path p = MakeFile("ten", "0123456789");
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  char buf[16] = {};
  int32_t actual = -1, pos = -1;
  // Moves the stream to 2, so that a position disturbed by the FMReadAt calls can be told from a
  // fresh one.
  ASSERT_EQ(FMRead(f, 2, &actual, buf), kNoErr);
  EXPECT_EQ(FMReadAt(f, 7, 3, &actual, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 3), "789");
  ASSERT_EQ(FMGetPos(f, &pos), kNoErr);
  EXPECT_EQ(pos, 2);
  ASSERT_EQ(FMRead(f, 2, &actual, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 2), "23") << "the stream reads on where it was";
  // Bytes 8 and 9 are all that is left for a count of five.
  EXPECT_EQ(FMReadAt(f, 8, 5, &actual, buf), kEofErr);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(FMReadAt(f, 10, 1, &actual, buf), kEofErr);
  EXPECT_EQ(actual, 0);
  // A count of zero at the end asks for nothing that is missing, so it succeeds where a count of
  // one gives kEofErr.
  EXPECT_EQ(FMReadAt(f, 10, 0, &actual, buf), kNoErr);
  EXPECT_EQ(FMReadAt(f, -1, 1, &actual, buf), kBadArgErr);
  EXPECT_EQ(FMReadAt(f, 0, -1, &actual, buf), kBadArgErr);
  EXPECT_EQ(FMReadAt(0, 0, 1, &actual, buf), kBadArgErr);
  ASSERT_EQ(FMReadAt(f, 3, 5, &actual, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 5), "34567");
  // The two reads of two bytes left the stream at 4, so "abc" covers bytes 4 to 6 and the file
  // reads 0123abc789. Five bytes from offset 3 are then "3abc7".
  ASSERT_EQ(FMWrite(f, 3, &actual, "abc"), kNoErr);
  EXPECT_EQ(FMReadAt(f, 3, 5, &actual, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 5), "3abc7") << "the written bytes are seen, not the old ones";
  // The seam counts calls from the moment it is armed: 1 means the next pread, however many went
  // before.
  HIOFailCall(kHIOPread, 1, EIO);
  EXPECT_EQ(FMReadAt(f, 0, 4, &actual, buf), kIoErr);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(FMClose(f), kNoErr);
  FFreePath(p);
}

// The arguments after the path are the open mode (0 to 2) and the share mode. A path that is no
// absolute file name gives kBadArgErr, while a well-formed one that leads nowhere gives
// kNotFoundErr.
TEST_F(FileAccessTest, OpenRefusals) {
  Path file = MakeFile("f", "x");
  struct Case {
    std::string text;
    int32_t openMode, shareMode, result;
  };
  const Case cases[] = {
      {"f", 1, 2, kBadArgErr},              // relative
      {"C:", 1, 2, kBadArgErr},             // a lone volume
      {"D:", 1, 2, kBadArgErr},             // a lone volume the host does not have
      {Dos(dir_ / "f"), 1, 3, kBadArgErr},  // share mode out of range
      {Dos(dir_ / "f"), 3, 2, kBadArgErr},  // open mode out of range
      {Dos(dir_ / "missing"), 1, 2, kNotFoundErr},
      {Dos(dir_ / "no\\such\\dir"), 0, 2, kNotFoundErr},
      {"D:\\x", 1, 2, kNotFoundErr},                  // only drive C is present
      {Dos(dir_.path().string()), 1, 2, kAccessErr},  // a directory
      {Dos(dir_ / "f\\under"), 1, 2, kNotFoundErr},   // below a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Path p = P(c.text);
    // A value that is no token of this test, so that the check for 0 proves a failed open clears
    // the caller's variable.
    FileRef f = 77;
    EXPECT_EQ(FMOpen(&f, p, c.openMode, c.shareMode), c.result);
    EXPECT_EQ(f, 0u);
    FFreePath(p);
  }
  // A name that the host cannot hold is refused, never split.
  Path slash = P(Dos(dir_.path().string()));
  // The name goes in through FAppendName because Dos would turn the slash into a backslash and
  // make two components of it.
  SStr bad("a/b");
  FAppendName(slash, bad.p());
  FileRef f = 0;
  EXPECT_EQ(FMOpen(&f, slash, 1, 2), kBadArgErr);
  EXPECT_EQ(FMCreateReplace(&f, slash, 0644, 0, 2), kBadArgErr);
  EXPECT_FALSE(testutil::Exists(dir_ / "a"));
  FFreePath(slash);
  FFreePath(file);
}

// FMCreateNew refuses what exists and leaves its bytes alone, while FMCreateReplace empties the
// file as it opens it, before the first write.
TEST_F(FileAccessTest, CreateNewReplaceAndMissingDirectory) {
  Path p = MakeFile("f", "keep me");
  FileRef f = 5;
  EXPECT_EQ(FMCreateNew(&f, p, 0644, 0, 2), kExistsErr);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), "keep me");
  ASSERT_EQ(FMCreateReplace(&f, p, 0644, 0, 2), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), "");
  int32_t actual = 0;
  EXPECT_EQ(FMWrite(f, 3, &actual, "abc"), kNoErr);
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(FMClose(f), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), "abc");

  // The host reports the same missing entry here as for an open, but creating turns it into
  // kBadArgErr where FMOpen answers kNotFoundErr; MapSysErrorRows holds both columns.
  Path missing = PathIn("nodir\\x");
  EXPECT_EQ(FMCreateReplace(&f, missing, 0644, 0, 2), kBadArgErr) << "a missing directory";
  for (const char* volume : {"C:", "D:"}) {
    Path vol = P(volume);
    EXPECT_EQ(FMCreateReplace(&f, vol, 0644, 0, 2), kBadArgErr) << volume;
    FFreePath(vol);
  }
  // A folder where the file belongs: access denied, as for FMOpen, and the folder stays.
  std::filesystem::create_directory(dir_ / "sub");
  Path folder = PathIn("sub");
  EXPECT_EQ(FMCreateReplace(&f, folder, 0644, 0, 2), kAccessErr);
  EXPECT_EQ(FMCreateNew(&f, folder, 0644, 0, 2), kExistsErr);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "sub"));
  FFreePath(folder);

  // With the mask at zero the mode on disk is exactly what FMCreateNew passed on. Under a usual
  // mask of 022 the group write bit, for one, would vanish whatever the call did.
  mode_t old = umask(0);
  Path fresh = PathIn("new");
  // 07640 carries the three special bits (07000) on top of 0640; these have to be dropped, which
  // leaves 0640.
  ASSERT_EQ(FMCreateNew(&f, fresh, 07640, 2, 2), kNoErr);
  FMClose(f);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "only the nine permission bits";
  for (Path q : {p, missing, fresh}) FFreePath(q);
}

// Open mode 0 reads and writes, 1 reads, 2 writes. For a transfer in the wrong direction the test
// fixes no particular code, just that it fails.
TEST_F(FileAccessTest, OpenModes) {
  Path p = MakeFile("f", "abcdef");
  FileRef ro = 0, rw = 0, wo = 0;
  ASSERT_EQ(FMOpen(&ro, p, 1, 2), kNoErr);
  int32_t actual = 0;
  EXPECT_NE(FMWrite(ro, 1, &actual, "x"), kNoErr) << "a read-only file takes no bytes";
  ASSERT_EQ(FMOpen(&rw, p, 0, 2), kNoErr);
  EXPECT_NE(ro, rw);
  // Reading and writing the same stream in turn needs no seek from the caller.
  char buf[3] = {};
  // The read takes "ab" and stops at 2, the write puts XY over "cd", and the next read goes on at
  // 4 with "ef". C streams require a repositioning or flush at such turns, which the file manager
  // has to supply itself.
  EXPECT_EQ(FMRead(rw, 2, &actual, buf), kNoErr);
  EXPECT_EQ(FMWrite(rw, 2, &actual, "XY"), kNoErr);
  EXPECT_EQ(FMRead(rw, 2, &actual, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(FMClose(rw), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), "abXYef");
  // The file is replaced while ro still has it open, so this also shows that an open reader does
  // not block the replacement.
  ASSERT_EQ(FMCreateReplace(&wo, p, 0644, 2, 2), kNoErr);
  EXPECT_EQ(FMWrite(wo, 2, &actual, "zz"), kNoErr);
  EXPECT_NE(FMRead(wo, 1, &actual, buf), kNoErr) << "write only";
  FMClose(wo);
  FMClose(ro);
  FFreePath(p);
}

TEST_F(FileAccessTest, SetEOFMovesThePositionAndExtendsWithZeros) {
  Path p = MakeFile("f", "0123456789");
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  // Position 8 lies beyond the coming length of 5, so the cut has to pull it back to 5.
  ASSERT_EQ(FMSeek(f, 8, 1), kNoErr);
  ASSERT_EQ(FSetEOF(f, 5), kNoErr);
  int32_t pos = 0, size = 0;
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 5);
  FGetEOF(f, &size);
  EXPECT_EQ(size, 5);
  int32_t actual = 0;
  // Written at 5, the two bytes make the length and the position 7. Growing to 9 then adds two
  // zero bytes behind them.
  ASSERT_EQ(FMWrite(f, 2, &actual, "ab"), kNoErr);  // buffered: pushed out before the cut
  ASSERT_EQ(FSetEOF(f, 9), kNoErr);
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 7) << "a position inside the new length stays";
  FMClose(f);
  // The length 9 is given because the expected text holds zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), std::string("01234ab\0\0", 9));
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  EXPECT_EQ(FSetEOF(f, -1), kBadArgErr);
  HIOFailCall(kHIOFtruncate, 1, 0);  // a failure without an error number
  EXPECT_EQ(FSetEOF(f, 3), kAccessErr);
  FMClose(f);
  FFreePath(p);
}

// Token 0 may be closed without error, but the other calls refuse it, as they refuse a number that
// was not handed out. FMGetPos sets the position to -1 when it fails.
TEST_F(FileAccessTest, CloseAndTokens) {
  EXPECT_EQ(FMClose(0), kNoErr);
  EXPECT_EQ(FMClose(12345), kBadArgErr);
  int32_t pos = 0;
  EXPECT_EQ(FMGetPos(0, &pos), kBadArgErr);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(FMSeek(99, 0, 1), kBadArgErr);
  Path p = MakeFile("f", "x");
  FileRef a = 0, b = 0, c = 0;
  FMOpen(&a, p, 1, 2);
  FMOpen(&b, p, 1, 2);
  EXPECT_EQ(FMClose(a), kNoErr);
  EXPECT_EQ(FMClose(a), kBadArgErr) << "a closed token names nothing";
  // Since slots are reused, a stale copy of a would now reach the file of c. Callers must drop a
  // token once it is closed.
  FMOpen(&c, p, 1, 2);
  EXPECT_EQ(c, a) << "the lowest free slot is reused";
  // The failure is reported, but b is gone all the same: one file, c, remains open, and b must not
  // be closed again.
  HIOFailCall(kHIOFclose, 1, EIO);
  EXPECT_EQ(FMClose(b), kIoErr);
  EXPECT_EQ(FMOpenFileCount(), 1) << "a failed close still frees the token";
  FMClose(c);
  FFreePath(p);
}

// The resource manager's safe write-back: a file written beside the old one takes over
// the old one's token.
TEST_F(FileAccessTest, ReplaceOpenFileKeepsTheToken) {
  Path oldP = MakeFile("old", "old"), newP = MakeFile("new", "new");
  FileRef o = 0, n = 0;
  ASSERT_EQ(FMOpen(&o, oldP, 1, 2), kNoErr);
  ASSERT_EQ(FMOpen(&n, newP, 1, 2), kNoErr);
  // A file cannot replace itself.
  EXPECT_EQ(FMReplaceOpenFile(o, o), kBadArgErr);
  // From here o reads what n had open, and n is no longer a token, so the count falls to 1 and
  // closing n is an error.
  ASSERT_EQ(FMReplaceOpenFile(o, n), kNoErr);
  char buf[3];
  EXPECT_EQ(FMRead(o, 3, nullptr, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 3), "new");
  EXPECT_EQ(FMClose(n), kBadArgErr);
  EXPECT_EQ(FMOpenFileCount(), 1);
  // The path record is left as it was and still leads to the old name; what changed hands is the
  // open file behind the token.
  std::string host;
  ASSERT_EQ(FPathToHostPath(oldP, &host), kNoErr);
  EXPECT_EQ(host, dir_ / "old");
  FMClose(o);
  FFreePath(oldP);
  FFreePath(newP);
}

TEST_F(FileAccessTest, NativeTextOfShortPaths) {
  char buf[kNativeBufSize];
  Path p = P("C:\\tmp\\x.map");
  ASSERT_EQ(FPathToNative(p, buf), kNoErr);
  EXPECT_STREQ(buf, "C:\\tmp\\x.map");
  // An absolute path is required: the volume alone passes, but a relative path and an empty one
  // are refused.
  Path vol = P("C:"), rel = P("x"), empty = FEmptyPath(Path());
  ASSERT_EQ(FPathToNative(vol, buf), kNoErr);
  EXPECT_STREQ(buf, "C:");
  EXPECT_EQ(FPathToNative(rel, buf), kBadArgErr);
  EXPECT_EQ(FPathToNative(empty, buf), kBadArgErr);
  for (Path q : {p, vol, rel, empty}) FFreePath(q);
}

// A path whose text is longer than 60 characters opens, and the current directory stays
// where it was: a relative name given afterwards still means the same file. Only the
// native text itself takes the 60-character rule: the text up to the component that
// crosses the limit becomes the current directory.
TEST_F(FileAccessTest, LongPathOpensAndLeavesTheCurrentDirectory) {
  // With their separators these names take 21 + 22 + 21 + 22 = 86 characters, so the limit is
  // crossed wherever the scratch folder lies.
  std::vector<std::string> names = {"first-directory-name", "second-directory-name",
                                    "third-directory-name", "fourth-directory-name"};
  std::string host = dir_.path().string(), expectDir;
  int32_t total = 2;  // "C:"
  std::string sofar;
  // The host components of the scratch folder, then the new ones.
  std::vector<std::string> comps;
  // Walking an absolute path yields the root "/" as its first part; it is no component and would
  // spoil the count.
  for (const auto& part : dir_.path()) {
    if (part != "/") comps.push_back(part.string());
  }
  for (const std::string& n : names) {
    host += "/" + n;
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    comps.push_back(n);
  }
  testutil::WriteFile(host + "/data.bin", "deep");
  comps.push_back("data.bin");
  // Works out the directory FPathToNative should move to. With a scratch folder /tmp/abc the total
  // runs 10, 31, 53 and then 74: the third name crosses 60, so the directory ends at the second
  // name and the count starts again at 21. The rest reaches 43 and 52, without another crossing.
  for (const std::string& c : comps) {
    total += static_cast<int32_t>(c.size()) + 1;
    if (total > kNativeLimit) {
      expectDir = sofar.empty() ? "/" : sofar;
      sofar.clear();
      total = static_cast<int32_t>(c.size()) + 1;
      // After the cut sofar goes on from the new directory, so a second crossing would still give
      // a full host path. For the root it stays empty, or the next name would follow two slashes.
      if (expectDir != "/") sofar = expectDir;
    }
    sofar += "/" + c;
  }
  ASSERT_FALSE(expectDir.empty()) << "the test path must cross the limit";
  Path p = P(Dos(host + "/data.bin"));
  ASSERT_GT(Text(p).size(), 60u);
  char before[4096], cwd[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 1, 2), kNoErr);
  char buf[4];
  EXPECT_EQ(FMRead(f, 4, nullptr, buf), kNoErr);
  EXPECT_EQ(std::string(buf, 4), "deep");
  FMClose(f);
  FileInfo info;
  EXPECT_EQ(FGetFileInfo(p, &info), kNoErr);
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(cwd, before);
  char native[kNativeBufSize];
  // Unlike the open and FGetFileInfo above, this call does move the current directory, and its
  // text is relative to the new one. TearDown undoes the move.
  ASSERT_EQ(FPathToNative(p, native), kNoErr);
  EXPECT_LE(std::string(native).size(), 60u);
  EXPECT_EQ(std::string(native).find(':'), std::string::npos) << "the rest is relative";
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), expectDir);
  FFreePath(p);
}

TEST_F(FileAccessTest, ALongComponentAfterTheVolumeStartsFromTheRoot) {
  // The very first component crosses the limit: the current directory becomes the root.
  std::string name(70, 'n');
  SStr s(name);
  Path p = P("C:");
  FAppendName(p, s.p());
  char buf[kNativeBufSize];
  ASSERT_EQ(FPathToNative(p, buf), kNoErr);
  // The name comes back whole although its 70 characters exceed the limit: a component is not cut,
  // it just loses the volume in front of it.
  EXPECT_EQ(std::string(buf), name);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(cwd, "/");
  FFreePath(p);
}

// FMapSysError reads errno; its argument is 0 for opening and 1 for creating, and ENOENT is the
// row where the two differ.
TEST_F(FileAccessTest, MapSysErrorRows) {
  struct Row {
    int err;
    int32_t opening, creating;
  };
  const Row rows[] = {
      {0, 0, 0},
      {ENOENT, kNotFoundErr, kBadArgErr},
      {EBADF, kBadArgErr, kBadArgErr},
      {EINVAL, kBadArgErr, kBadArgErr},
      {ENOMEM, kMemFullErr, kMemFullErr},
      {EACCES, kAccessErr, kAccessErr},
      {EEXIST, kExistsErr, kExistsErr},
      {EMFILE, kTooManyFilesErr, kTooManyFilesErr},
      {ENFILE, kTooManyFilesErr, kTooManyFilesErr},
      {ENOSPC, kDiskFullErr, kDiskFullErr},
      {EIO, kIoErr, kIoErr},
      {EROFS, kIoErr, kIoErr},
  };
  Path p = MakeFile("f", "x");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    errno = r.err;
    EXPECT_EQ(FMapSysError(0), r.opening);
    // Set again, so that the second answer does not depend on what the first call left in errno.
    errno = r.err;
    EXPECT_EQ(FMapSysError(1), r.creating);
    // A host call that fails without an error number is a case of its own; the truncation test has
    // it as kAccessErr.
    if (r.err == 0) continue;
    // The same rows through the seam, as the file operations meet them.
    FileRef f = 0;
    HIOFailCall(kHIOOpen, 1, r.err);
    EXPECT_EQ(FMOpen(&f, p, 0, 2), r.opening);
    HIOFailCall(kHIOOpen, 1, r.err);
    EXPECT_EQ(FMCreateReplace(&f, p, 0644, 0, 2), r.creating);
    EXPECT_EQ(f, 0u);
  }
  EXPECT_EQ(FMOpenFileCount(), 0);
  FileRef f = 0;
  // Here the host file opens and the stream around it fails. TearDown then checks that no token
  // was left behind.
  HIOFailCall(kHIOFdopen, 1, ENOMEM);
  EXPECT_EQ(FMOpen(&f, p, 0, 2), kMemFullErr);
  FFreePath(p);
}

// A code 6 stands for many host errors: its meaning words name the one behind the last
// code 6, and only while no later failure was mapped to a code of its own.
TEST_F(FileAccessTest, MeaningOfAnIoErrorNamesTheHostError) {
  // In the third row ENOENT has a code of its own, so it wipes the note of EROFS and code 6 falls
  // back to its general words. In the last row the 0 leaves the note standing.
  struct Row {
    std::vector<int> errs;  // mapped in turn
    const char* words;      // then the meaning of code 6
  } rows[] = {
      {{EROFS}, "read-only file system"},      {{EIO}, "input/output error"},
      {{EROFS, ENOENT}, "input/output error"}, {{ENOENT, EFBIG}, "file too large"},
      {{EROFS, 0}, "read-only file system"},  // a call that failed nothing notes nothing
  };
  for (const Row& r : rows) {
    for (int err : r.errs) {
      errno = err;
      FMapSysError(0);
    }
    EXPECT_STREQ(ResultMeaningText(kIoErr), r.words) << r.words;
    EXPECT_STREQ(ResultMeaningText(kDiskFullErr), "disk full");
  }
  // Wipes the note, so that later tests in this process do not meet the words of the last row.
  errno = ENOENT;
  FMapSysError(0);
}

// Each armed failure hits one call, and the same call repeated right after the failed read or
// write must succeed. An error flag left on the stream would spoil that.
TEST_F(FileAccessTest, ReadAndWriteFailuresClearTheIndicators) {
  Path p = MakeFile("f", "0123456789");
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  int32_t actual = -1;
  char buf[4];
  HIOFailCall(kHIOFread, 1, EIO);
  EXPECT_EQ(FMRead(f, 4, &actual, buf), kIoErr);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(FMRead(f, 4, &actual, buf), kNoErr) << "the next call starts clean";
  EXPECT_EQ(actual, 4);
  HIOFailCall(kHIOFwrite, 1, ENOSPC);
  EXPECT_EQ(FMWrite(f, 2, &actual, "ab"), kDiskFullErr);
  EXPECT_EQ(FMWrite(f, 2, &actual, "ab"), kNoErr);
  HIOFailCall(kHIOFseek, 1, EINVAL);
  EXPECT_EQ(FMSeek(f, 1, 1), kBadArgErr);
  HIOFailCall(kHIOFtell, 1, EIO);
  int32_t pos = 0;
  EXPECT_EQ(FMGetPos(f, &pos), kIoErr);
  EXPECT_EQ(pos, -1);
  HIOFailCall(kHIOFtell, 2, EIO);  // the length read of FGetEOF
  int32_t size = 0;
  EXPECT_EQ(FGetEOF(f, &size), kIoErr);
  FMClose(f);
  FFreePath(p);
}

TEST_F(FileAccessTest, LockRangeAgainstAnotherProcess) {
  Path p = MakeFile("f", std::string(100, 'x'));
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  // Locks 20 bytes from offset 10, that is bytes 10 to 29. The second argument is the base as in
  // FMSeek, and the last one locks with 1 and unlocks with 0.
  ASSERT_EQ(FMLockRange(f, 1, 10, 20, 1), kNoErr);
  int32_t pos = 0;
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 10) << "positioned as FMSeek";
  EXPECT_EQ(FMLockRange(f, 1, 0, 0, 1), kBadArgErr);
  FMGetPos(f, &pos);
  EXPECT_EQ(pos, 10) << "a refused count touches nothing";
  EXPECT_EQ(FMLockRange(f, 1, 200, 1, 1), kEofErr);
  // Tries five bytes at offset from a child that opens the file for itself, and passes the result
  // back as the exit status. That holds eight bits, so it suits results of 0 to 255; 100 marks a
  // failed open and -1 a child that did not exit normally. _exit keeps the child from running the
  // rest of the test program.
  auto childResult = [&](int32_t offset) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      FileRef g = 0;
      if (FMOpen(&g, p, 0, 2) != kNoErr) _exit(100);
      _exit(FMLockRange(g, 1, offset, 5, 1));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // Bytes 25 to 29 fall inside the locked range, bytes 40 to 44 outside it.
  EXPECT_EQ(childResult(25), kAccessErr) << "held by this process";
  EXPECT_EQ(childResult(40), kNoErr) << "outside the locked range";
  ASSERT_EQ(FMLockRange(f, 1, 10, 20, 0), kNoErr);
  EXPECT_EQ(childResult(25), kNoErr) << "unlocked";
  FMClose(f);
  FFreePath(p);
}

TEST_F(FileAccessTest, DefaultPermClearsTheMaskBits) {
  mode_t old = umask(027);
  // 0666 without the bits of 027 is 0640. The mask can be read only by setting it, so the next
  // line checks through the old value umask returns that 027 was restored.
  EXPECT_EQ(FDefaultPerm(0666), 0640);
  EXPECT_EQ(umask(old), 027u) << "the mask is put back";
}

// FMPrintf answers the number of characters written, 8 for "n=70000;", and -1 on failure. An empty
// text gives 0 and is no failure.
TEST_F(FileAccessTest, FMPrintfWritesTheText) {
  Path p = PathIn("out.txt");
  FileRef f = 0;
  ASSERT_EQ(FMCreateReplace(&f, p, 0644, 0, 2), kNoErr);
  EXPECT_EQ(FMPrintf(f, "%s=%ld;", "n", 70000), 8);
  EXPECT_EQ(FMPrintf(f, ""), 0);
  // First the memory for the text fails, then the write. Neither "lost" may reach the file, and
  // the last call shows that the stream is still usable.
  MTestFailNthAlloc(1);
  EXPECT_EQ(FMPrintf(f, "lost"), -1);
  HIOFailCall(kHIOFwrite, 1, ENOSPC);
  EXPECT_EQ(FMPrintf(f, "lost"), -1);
  EXPECT_EQ(FMPrintf(f, "end"), 3);
  FMClose(f);
  EXPECT_EQ(testutil::ReadFile(dir_ / "out.txt"), "n=70000;end");
  FFreePath(p);
}

TEST_F(FileAccessTest, FlushReportsTheHostError) {
  Path p = PathIn("f");
  FileRef f = 0;
  ASSERT_EQ(FMCreateReplace(&f, p, 0644, 0, 2), kNoErr);
  FMWrite(f, 3, nullptr, "abc");
  HIOFailCall(kHIOFflush, 1, ENOSPC);
  EXPECT_EQ(FMFlush(f), kDiskFullErr);
  // The failed flush must not drop the buffered bytes: the second one brings all three to the
  // file.
  EXPECT_EQ(FMFlush(f), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "f"), "abc");
  FMClose(f);
  FFreePath(p);
}

}  // namespace
}  // namespace fmtest
