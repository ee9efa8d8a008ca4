// The safe-replace operation (a new file beside its target, renamed over it), the refusal
// of a NUL byte in a name on every way to the host, and user text taken against the
// directory the program was started in.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "fm_fixture.h"
#include "platform/hostpath.h"

namespace fmtest {
namespace {

namespace fs = std::filesystem;

class ReplaceTest : public FileMgrTest {
 protected:
  // The names in folder dir (the scratch folder when empty).
  std::set<std::string> Names(const std::string& dir = "") {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.empty() ? dir_.path().string() : dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  Path PathIn(const std::string& name) { return P(Dos(dir_ / name)); }
  // Writes bytes through a new file beside target and commits it.
  int32_t Replace(Path target, const std::string& bytes, int32_t perm = 0666) {
    FBeside b;
    int32_t e = FCreateBeside(target, perm, &b);
    if (e != kNoErr) return e;
    e = FMWrite(b.file, static_cast<int32_t>(bytes.size()), nullptr, bytes.data());
    if (e == kNoErr) e = FCommitBeside(&b);
    FDiscardBeside(&b);
    return e;
  }
  mode_t Mode(const std::string& host) {
    struct stat st;
    EXPECT_EQ(stat(host.c_str(), &st), 0) << host;
    return st.st_mode & 07777;
  }
  testutil::ScratchDir dir_;
};

TEST_F(ReplaceTest, CommitReplacesTheTargetWholeAndKeepsItsBits) {
  testutil::WriteFile(dir_ / "out.ksb", "old bytes");
  ASSERT_EQ(chmod((dir_ / "out.ksb").c_str(), 0640), 0);
  Path t = PathIn("out.ksb");
  FBeside b;
  ASSERT_EQ(FCreateBeside(t, 0666, &b), kNoErr);
  // The new file lies beside the target under a short name of fixed length.
  std::set<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  during.erase("out.ksb");
  EXPECT_EQ(during.begin()->size(), static_cast<size_t>(kBesideNameLength));
  ASSERT_EQ(FMWrite(b.file, 3, nullptr, "new"), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "out.ksb"), "old bytes") << "nothing changes before";
  ASSERT_EQ(FCommitBeside(&b), kNoErr);
  // The open file names the target now.
  ASSERT_EQ(FMWrite(b.file, 1, nullptr, "!"), kNoErr);
  FDiscardBeside(&b);
  EXPECT_EQ(testutil::ReadFile(dir_ / "out.ksb"), "new!");
  EXPECT_EQ(Mode(dir_ / "out.ksb"), 0640u);
  EXPECT_EQ(Names(), std::set<std::string>{"out.ksb"});
  FFreePath(t);
}

TEST_F(ReplaceTest, ANewTargetTakesThePermissionsLessTheMask) {
  mode_t old = umask(022);
  Path t = PathIn("fresh");
  EXPECT_EQ(Replace(t, "x", 0666), kNoErr);
  umask(old);
  EXPECT_EQ(Mode(dir_ / "fresh"), 0644u);
  FFreePath(t);
}

TEST_F(ReplaceTest, DiscardLeavesTheTargetAndNothingBeside) {
  testutil::WriteFile(dir_ / "keep", "kept");
  for (const char* name : {"keep", "absent"}) {
    Path t = PathIn(name);
    FBeside b;
    ASSERT_EQ(FCreateBeside(t, 0666, &b), kNoErr);
    FMWrite(b.file, 5, nullptr, "lost!");
    FDiscardBeside(&b);
    EXPECT_EQ(Names(), std::set<std::string>{"keep"}) << name;
    EXPECT_EQ(testutil::ReadFile(dir_ / "keep"), "kept");
    FFreePath(t);
  }
}

// A name as long as the host allows (255 bytes) still works: the new file's name does
// not grow from the target's.
TEST_F(ReplaceTest, TargetsOfTheLongestNamesWork) {
  for (size_t len : {249u, 252u, 255u}) {
    std::string name(len, 'n');
    testutil::WriteFile(dir_ / name, "old");
    Path t = PathIn(name);
    ASSERT_EQ(Replace(t, "new"), kNoErr) << len;
    EXPECT_EQ(testutil::ReadFile(dir_ / name), "new");
    EXPECT_EQ(Names(), std::set<std::string>{name});
    fs::remove(dir_ / name);
    FFreePath(t);
  }
}

// The file a symbolic link names is replaced, in its own folder; the link stays a link.
// A hard link keeps the old content: the name replaced is the only one that changes.
TEST_F(ReplaceTest, LinksStayAndTheFileTheyNameIsReplaced) {
  fs::create_directory(dir_ / "real");
  testutil::WriteFile(dir_ / "real/data", "old");
  fs::create_symlink("real/data", dir_ / "link");        // relative
  fs::create_symlink(dir_ / "link", dir_ / "linklink");  // absolute, to a link
  fs::create_hard_link(dir_ / "real/data", dir_ / "hard");
  Path t = PathIn("linklink");
  ASSERT_EQ(Replace(t, "new"), kNoErr);
  EXPECT_TRUE(fs::is_symlink(dir_ / "linklink"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "real/data"), "new");
  EXPECT_EQ(testutil::ReadFile(dir_ / "hard"), "old");
  EXPECT_EQ(Names(dir_ / "real"), std::set<std::string>{"data"});
  EXPECT_EQ(Names(), (std::set<std::string>{"hard", "link", "linklink", "real"}));
  FFreePath(t);
  // A link that names nothing yet: the file is made where it points.
  fs::create_symlink("made", dir_ / "dangling");
  t = PathIn("dangling");
  ASSERT_EQ(Replace(t, "m"), kNoErr);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "made"), "m");
  FFreePath(t);
}

TEST_F(ReplaceTest, RefusesWhatIsNoFile) {
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  struct Row {
    std::string text;
    int32_t err;
  } rows[] = {
      {Dos(dir_ / "folder"), kAccessErr},
      {"C:", kBadArgErr},
      {"relative", kBadArgErr},
      {"D:\\x", kNotFoundErr},
      {Dos(dir_ / "loop"), kIoErr},
      {Dos(dir_ / "missing/x"), kBadArgErr},  // a folder that does not exist
  };
  for (const Row& r : rows) {
    Path t = P(r.text);
    FBeside b;
    EXPECT_EQ(FCreateBeside(t, 0666, &b), r.err) << r.text;
    EXPECT_EQ(b.file, 0u);
    EXPECT_TRUE(b.hostNew.empty());
    FFreePath(t);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "loop"}));
}

// Every host call on the way fails in turn: the target stays byte for byte, and nothing
// is left beside it.
TEST_F(ReplaceTest, AFailureAnywhereLeavesTheTargetAndNothingElse) {
  struct Row {
    HIOKind kind;
    int err;
    int32_t code;
  } rows[] = {
      {kHIOReadlink, EIO, kIoErr},      {kHIOStat, EACCES, kAccessErr},
      {kHIOOpen, ENOSPC, kDiskFullErr}, {kHIOFdopen, ENOMEM, kMemFullErr},
      {kHIOChmod, EPERM, kAccessErr},   {kHIOFwrite, ENOSPC, kDiskFullErr},
      {kHIOFflush, EIO, kIoErr},        {kHIORename, EACCES, kAccessErr},
  };
  testutil::WriteFile(dir_ / "target", "as it was");
  Path t = PathIn("target");
  for (const Row& r : rows) {
    HIOFailCall(r.kind, 1, r.err);
    EXPECT_EQ(Replace(t, std::string(10000, 'z')), r.code) << HIOKindName(r.kind);
    HIOClearFaults();
    EXPECT_EQ(testutil::ReadFile(dir_ / "target"), "as it was") << HIOKindName(r.kind);
    EXPECT_EQ(Names(), std::set<std::string>{"target"}) << HIOKindName(r.kind);
  }
  FFreePath(t);
}

TEST_F(ReplaceTest, TakenNamesAreSkippedAndEachFileGetsItsOwn) {
  Path t = PathIn("t");
  FBeside a, b;
  ASSERT_EQ(FCreateBeside(t, 0666, &a), kNoErr);
  ASSERT_EQ(FCreateBeside(t, 0666, &b), kNoErr);
  EXPECT_NE(a.hostNew, b.hostNew);
  FDiscardBeside(&a);
  FDiscardBeside(&b);
  // Every name taken: the create says so rather than opening an existing file.
  HIOFailCall(kHIOOpen, 1, EEXIST, 1);
  EXPECT_EQ(FCreateBeside(t, 0666, &a), kExistsErr);
  EXPECT_GT(HIOCallCount(kHIOOpen), 50);
  HIOClearFaults();
  EXPECT_TRUE(Names().empty());
  FFreePath(t);
}

TEST_F(ReplaceTest, BesidePathNamesTheNewFile) {
  Path t = PathIn("t");
  FBeside b;
  ASSERT_EQ(FCreateBeside(t, 0666, &b), kNoErr);
  FMClose(b.file);
  b.file = 0;
  Path p;
  ASSERT_EQ(FBesidePath(b, &p), kNoErr);
  FileRef f = 0;
  ASSERT_EQ(FMOpen(&f, p, 0, 2), kNoErr);
  FMWrite(f, 2, nullptr, "ok");
  FMClose(f);
  ASSERT_EQ(FCommitBeside(&b), kNoErr);
  EXPECT_EQ(testutil::ReadFile(dir_ / "t"), "ok");
  EXPECT_EQ(FBesidePath(b, &p), kBadArgErr) << "nothing beside after the commit";
  FFreePath(p);
  FFreePath(t);
}

TEST_F(ReplaceTest, SameFileSeesLinksAndSecondNames) {
  testutil::WriteFile(dir_ / "a", "1");
  testutil::WriteFile(dir_ / "b", "1");
  fs::create_symlink("a", dir_ / "sym");
  fs::create_hard_link(dir_ / "a", dir_ / "hard");
  Path a = PathIn("a"), b = PathIn("b"), sym = PathIn("sym"), hard = PathIn("hard"),
       missing = PathIn("missing");
  EXPECT_EQ(FSameFile(a, sym), 1);
  EXPECT_EQ(FSameFile(hard, sym), 1);
  EXPECT_EQ(FSameFile(a, a), 1);
  EXPECT_EQ(FSameFile(a, b), 0);
  EXPECT_EQ(FSameFile(missing, missing), 0);
  for (Path p : {a, b, sym, hard, missing}) FFreePath(p);
}

// A NUL byte inside a name would end the host's text early and name the file before it:
// every operation that reaches the host refuses the name with the bad-argument code and
// leaves the file "a" alone.
TEST_F(ReplaceTest, ANulInANameIsRefusedOnEveryWayToTheHost) {
  testutil::WriteFile(dir_ / "a", "untouched");
  Path p = PathIn("x");
  FDirName(p, p);
  const uint8_t nul[] = {7, 'a', 0, 'b', '.', 't', 'm', 'p'};
  ASSERT_EQ(FAppendName(p, nul), kNoErr);
  Path other = PathIn("other");
  FileRef f = 0;
  FileInfo info;
  FBeside b;
  char native[kNativeBufSize];
  std::string host;
  int32_t perm = 0;
  uint8_t owner[256], group[256];
  Handle names = AZNewHandle(0);
  const std::pair<const char*, std::function<int32_t()>> ops[] = {
      {"FMOpen", [&] { return FMOpen(&f, p, 0, 2); }},
      {"FMCreate", [&] { return FMCreate(&f, p, 0666, 0, 2, 1); }},
      {"FDelete", [&] { return FDelete(p); }},
      {"FMoveFile from", [&] { return FMoveFile(p, other); }},
      {"FMoveFile to", [&] { return FMoveFile(other, p); }},
      {"FCopyFile", [&] { return FCopyFile(p, other); }},
      {"FGetFileInfo", [&] { return FGetFileInfo(p, &info); }},
      {"FGetPermissions", [&] { return FGetPermissions(p, owner, group, &perm); }},
      {"FMakeDir", [&] { return FMakeDir(p); }},
      {"FReadDirectory", [&] { return FReadDirectory(p, names, Handle()); }},
      {"FCreateBeside", [&] { return FCreateBeside(p, 0666, &b); }},
      {"FPathToNative", [&] { return FPathToNative(p, native); }},
      {"FPathToHostPath", [&] { return FPathToHostPath(p, &host); }},
  };
  testutil::WriteFile(dir_ / "other", "other");
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(op(), kBadArgErr) << name;
    EXPECT_EQ(f, 0u) << name;
    EXPECT_EQ(FPathExists(p), 0) << name;
    EXPECT_EQ(testutil::ReadFile(dir_ / "a"), "untouched") << name;
    EXPECT_EQ(Names(), (std::set<std::string>{"a", "other"})) << name;
  }
  AZFreeHandle(names);
  for (Path q : {p, other}) FFreePath(q);
}

// Relative user text means the directory kept at the start, wherever the process is now.
TEST_F(ReplaceTest, UserTextIsTakenAgainstTheStartDirectory) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(HPPinStartDir(), kNoErr);
  ASSERT_EQ(chdir("/"), 0);
  Path p;
  EXPECT_EQ(FUserTextToPath("sub/x.rsrc", &p), kNoErr);
  EXPECT_EQ(Text(p), Dos(dir_ / "sub") + "\\x.rsrc");
  EXPECT_EQ(FUserTextToPath("/etc/x", &p), kNoErr);
  EXPECT_EQ(Text(p), "C:\\etc\\x");
  EXPECT_EQ(FUserTextToPath("C:\\as\\typed", &p), kNoErr);
  EXPECT_EQ(Text(p), "C:\\as\\typed");
  std::string host;
  ASSERT_EQ(HPUserToHost("sub/x", &host), kNoErr);
  EXPECT_EQ(host, dir_ / "sub/x");
  HPUnpinStartDir();
  EXPECT_EQ(FUserTextToPath("x", &p), kNoErr);
  EXPECT_EQ(Text(p), "C:\\x") << "without a kept directory, the current one";
  FFreePath(p);
}

}  // namespace
}  // namespace fmtest
