// Whole files, directories and volumes on real folders under the temporary folder.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "fm_fixture.h"

namespace fmtest {
namespace {

// Checks the calls that take whole files, folders and volumes by Path: information, listing,
// moving, copying, deleting and the well-known directories. Tests set up a scratch folder through
// the host, call the file manager with the DOS form of the same path, and look at the host again
// for the effect. Listings come back in two parallel handles, packed names and 8-byte records,
// which Names and Flags decode. Host errors and fake answers go in through the HIO seam, and tests
// free the Paths and handles they make.
class FilesTest : public FileMgrTest {
 protected:
  Path MakeFile(const std::string& name, const std::string& bytes) {
    testutil::WriteFile(dir_ / name, bytes);
    return P(Dos(dir_ / name));
  }
  Path In(const std::string& name) { return P(Dos(dir_ / name)); }
  Path Dir() { return P(Dos(dir_.path().string())); }
  testutil::ScratchDir dir_;
};

// The names of a NameList handle, in order.
std::vector<std::string> Names(Handle names) {
  // The handle holds a 4-byte count and then the names back to back, each a length byte followed
  // by its characters. Three one-letter names take 4 + 3 * 2 = 10 bytes, and the closing check
  // finds both missing and surplus bytes.
  std::vector<std::string> out;
  const uint8_t* d = AZDeref(names);
  int32_t count;
  std::memcpy(&count, d, 4);
  int32_t off = 4;
  for (int32_t i = 0; i < count; ++i) {
    out.emplace_back(reinterpret_cast<const char*>(d + off + 1), d[off]);
    off += d[off] + 1;
  }
  EXPECT_EQ(off, AZGetHandleSize(names)) << "the list is exactly its entries";
  return out;
}

// A record is 4 bytes of flags followed by a 4-byte type. Flags are 0 for a directory, 1 for a
// file and 3 for a file whose type is known.
int32_t Flags(Handle infos, int i) {
  int32_t f;
  std::memcpy(&f, AZDeref(infos) + 8 * i, 4);
  return f;
}

constexpr OSType kUnknown = MakeOSType("????");

// Installs a one-entry type table TEXT = TXT, kept alive by the fixture's zone.
void InstallTextType() {
  // The 12 bytes are a 4-byte count, a 4-byte type and a 4-byte extension. Only three letters of
  // the extension are copied, so the cleared handle supplies the zero that pads it.
  Handle t = AZNewHandleClear(12);
  int32_t n = 1;
  std::memcpy(AZDeref(t), &n, 4);
  std::memcpy(AZDeref(t) + 4, "TEXTTXT", 7);
  FSetTypeTable(t);
}

TEST_F(FilesTest, InfoOfTheVolumeListAndOfTheVolume) {
  FileInfo info;
  // Fills the record with a pattern first, so a field that the call fails to set shows up as 0x5A
  // bytes and not as a lucky zero.
  std::memset(&info, 0x5A, sizeof info);
  // The empty path stands for the list of volumes. It is treated as a directory whose size is the
  // number of drives.
  Path empty = FEmptyPath(Path());
  ASSERT_EQ(FGetFileInfo(empty, &info), kNoErr);
  EXPECT_EQ(info.isDirectory, 1);
  EXPECT_EQ(info.size, 1) << "one drive";
  EXPECT_EQ(info.fileType, kUnknown);
  EXPECT_EQ(info.creator, kUnknown);
  EXPECT_EQ(info.permissions, 0);
  EXPECT_EQ(info.reserved1, 0);
  EXPECT_EQ(info.modified, 0u);
  EXPECT_EQ(info.owner[0], 0);

  Path vol = P("C:");
  ASSERT_EQ(FGetFileInfo(vol, &info), kNoErr);
  EXPECT_EQ(info.isDirectory, 1);
  int32_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator("/")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(info.size, entries) << "the entries of the top directory";
  FFreePath(empty);
  FFreePath(vol);
}

TEST_F(FilesTest, InfoOfFilesAndDirectories) {
  Path f = MakeFile("notes.txt", "12345");
  chmod((dir_ / "notes.txt").c_str(), 0640);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "notes.txt").c_str(), &st), 0);
  FileInfo info;
  ASSERT_EQ(FGetFileInfo(f, &info), kNoErr);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.isDirectory, 0);
  EXPECT_EQ(info.permissions, 0640);
  EXPECT_EQ(info.fileType, kUnknown) << "no table installed";
  EXPECT_EQ(info.creator, kUnknown);
  // File times count from a point 2082844800 seconds before the host's 1970 epoch, in unsigned 32
  // bits. FSetFileInfo has to take the same amount off again.
  EXPECT_EQ(info.modified, static_cast<uint32_t>(st.st_mtime) + 2082844800u);
  EXPECT_EQ(info.created, info.modified);
  InstallTextType();
  ASSERT_EQ(FGetFileInfo(f, &info), kNoErr);
  // The extension "txt" matches the table's "TXT", so letter case does not count. Type and creator
  // change together: a registered extension also brings the creator KRNX.
  EXPECT_EQ(info.fileType, MakeOSType("TEXT"));
  EXPECT_EQ(info.creator, MakeOSType("KRNX"));

  Path other = MakeFile("data.bin", "");
  ASSERT_EQ(FGetFileInfo(other, &info), kNoErr);
  EXPECT_EQ(info.fileType, kUnknown) << "an extension without a registration";

  Path d = Dir();
  ASSERT_EQ(FGetFileInfo(d, &info), kNoErr);
  EXPECT_EQ(info.isDirectory, 1);
  // The two entries are notes.txt and data.bin. A file made earlier in this test would change the
  // number.
  EXPECT_EQ(info.size, 2) << "two entries, without . and ..";
  EXPECT_EQ(info.permissions, 0);
  Path missing = In("missing");
  EXPECT_EQ(FGetFileInfo(missing, &info), kNotFoundErr);
  // The answer is not a truth value: 0 means a directory, 1 means something else, and an error
  // code means the path could not be examined.
  EXPECT_EQ(FCheckIsDir(d), 0);
  EXPECT_EQ(FCheckIsDir(f), 1);
  EXPECT_EQ(FCheckIsDir(missing), kNotFoundErr);
  Path rel = P("x");
  EXPECT_EQ(FGetFileInfo(rel, &info), kBadArgErr);
  for (Path p : {f, other, d, missing, rel}) FFreePath(p);
}

TEST_F(FilesTest, PathExistsAndPermissions) {
  Path f = MakeFile("f", "x"), d = Dir(), missing = In("none"), empty = FEmptyPath(Path()),
       rel = P("f");
  // FPathExists answers 1 for a file, 2 for a directory and 0 for nothing there. It has no error
  // result, so a relative path simply counts as absent.
  EXPECT_EQ(FPathExists(f), 1);
  EXPECT_EQ(FPathExists(d), 2);
  EXPECT_EQ(FPathExists(empty), 2);
  EXPECT_EQ(FPathExists(missing), 0);
  EXPECT_EQ(FPathExists(rel), 0);
  Path volume = P("C:");
  EXPECT_EQ(FPathExists(volume), 2);

  // The length bytes start at 7 so that the empty owner and group names below are seen to be
  // written.
  uint8_t owner[256] = {7}, group[256] = {7};
  int32_t perm = -1;
  EXPECT_EQ(FGetPermissions(f, owner, group, nullptr), kBadArgErr);
  int32_t want = 0604;
  ASSERT_EQ(FSetPermissions(f, nullptr, nullptr, &want), kNoErr);
  ASSERT_EQ(FGetPermissions(f, owner, group, &perm), kNoErr);
  EXPECT_EQ(perm, 0604);
  EXPECT_EQ(owner[0], 0);
  EXPECT_EQ(group[0], 0);
  ASSERT_EQ(FGetPermissions(d, owner, group, &perm), kNoErr);
  EXPECT_EQ(perm, 0) << "a directory has no permission bits here";
  struct stat before, after;
  stat(dir_.path().c_str(), &before);
  // Succeeds without doing anything. Had 0604 been applied, the scratch folder would have lost the
  // execute bit its owner needs to reach the files in it.
  EXPECT_EQ(FSetPermissions(d, nullptr, nullptr, &want), kNoErr);
  stat(dir_.path().c_str(), &after);
  EXPECT_EQ(before.st_mode, after.st_mode) << "nothing is applied to a directory";
  EXPECT_EQ(FSetPermissions(missing, nullptr, nullptr, &want), kNotFoundErr);
  // With no owner, group or permissions to set, the path is not even looked up, so a missing file
  // is no error.
  EXPECT_EQ(FSetPermissions(missing, nullptr, nullptr, nullptr), kNoErr);
  HIOFailCall(kHIOChmod, 1, EPERM);
  EXPECT_EQ(FSetPermissions(f, nullptr, nullptr, &want), kAccessErr);
  ASSERT_EQ(FGetPermissions(empty, owner, group, &perm), kNoErr);
  EXPECT_EQ(perm, 0);
  for (Path p : {f, d, missing, empty, rel, volume}) FFreePath(p);
}

TEST_F(FilesTest, ReadDirectoryListsSortedWithoutDotEntries) {
  InstallTextType();
  testutil::WriteFile(dir_ / "b", "");
  testutil::WriteFile(dir_ / "A.txt", "");
  testutil::WriteFile(dir_ / "c", "");
  testutil::WriteFile(dir_ / ".hidden", "");
  ASSERT_EQ(mkdir((dir_ / "Sub").c_str(), 0755), 0);
  Path d = Dir();
  // Listing uses the caller's path as working space, adding an entry's name to it to find the
  // type. Depth and size are kept to show that the names are taken off again.
  int32_t depth = FPathDepth(d), size = AZGetHandleSize(d);
  Handle names = AZNewHandle(0), infos = AZNewHandle(0);
  ASSERT_EQ(FReadDirectory(d, names, infos), kNoErr);
  // The order ignores case: "Sub" comes after "c", while plain byte order would put it before "b".
  EXPECT_EQ(Names(names), (std::vector<std::string>{".hidden", "A.txt", "b", "c", "Sub"}));
  ASSERT_EQ(AZGetHandleSize(infos), 5 * 8);
  EXPECT_EQ(Flags(infos, 0), 1);
  EXPECT_EQ(Flags(infos, 1), 3) << "a file of a known type";
  // Offset 12 is the type field of record 1: 8 bytes for record 0 and 4 for the flags of record 1.
  EXPECT_EQ(std::memcmp(AZDeref(infos) + 12, "TEXT", 4), 0);
  EXPECT_EQ(Flags(infos, 2), 1);
  EXPECT_EQ(Flags(infos, 4), 0) << "a directory";
  EXPECT_EQ(FPathDepth(d), depth);
  EXPECT_EQ(AZGetHandleSize(d), size) << "the path is back as it was";

  Path sub = In("Sub");
  // The record handle may be null when only names are wanted.
  ASSERT_EQ(FReadDirectory(sub, names, Handle()), kNoErr);
  EXPECT_TRUE(Names(names).empty()) << "neither . nor ..";
  Path empty = FEmptyPath(Path());
  ASSERT_EQ(FReadDirectory(empty, names, infos), kNoErr);
  // For the volume list the entries are bare drive letters without the colon, and they are marked
  // as directories.
  EXPECT_EQ(Names(names), std::vector<std::string>{"C"});
  EXPECT_EQ(AZGetHandleSize(infos), 8);
  EXPECT_EQ(Flags(infos, 0), 0);
  Path missing = In("none");
  EXPECT_EQ(FReadDirectory(missing, names, infos), kNotFoundErr);
  AZFreeHandle(names);
  AZFreeHandle(infos);
  for (Path p : {d, sub, empty, missing}) FFreePath(p);
}

// The records grow in steps of 8 entries: to 64 bytes at the first entry and 128 at the
// ninth, and end at exactly 8 bytes per entry.
TEST_F(FilesTest, ReadDirectoryInfoGrowth) {
  for (int i = 0; i < 9; ++i) testutil::WriteFile(dir_ / ("f" + std::to_string(i)), "");
  Path d = Dir();
  Handle names = AZNewHandle(0), infos = AZNewHandle(0);
  ASSERT_EQ(FReadDirectory(d, names, infos), kNoErr);
  EXPECT_EQ(AZGetHandleSize(infos), 72);
  EXPECT_EQ(Names(names).size(), 9u);
  AZFreeHandle(names);
  AZFreeHandle(infos);
  // The last two allocations of a listing into fresh handles are the growth to 128 bytes
  // at the ninth entry and the name appended to p for its type (what follows only
  // shrinks); failing the growth leaves the first step.
  names = AZNewHandle(0);
  infos = AZNewHandle(0);
  // Arming 0 makes no allocation fail but starts the count afresh. This run measures how many
  // allocations an undisturbed listing takes, so that the next one can fail a chosen one.
  MTestFailNthAlloc(0);
  ASSERT_EQ(FReadDirectory(d, names, infos), kNoErr);
  int32_t total = MTestAllocCount();
  AZFreeHandle(names);
  AZFreeHandle(infos);
  // The handles must be fresh again: handles that had already grown could need fewer allocations,
  // and total - 1 would then hit a different step.
  names = AZNewHandle(0);
  infos = AZNewHandle(0);
  MTestFailNthAlloc(total - 1);
  EXPECT_EQ(FReadDirectory(d, names, infos), kMemFullErr);
  // Eight entries of 8 bytes fill the 64 bytes of the first step. The ninth entry needs the growth
  // that failed, so eight names remain.
  EXPECT_EQ(AZGetHandleSize(infos), 64);
  int32_t count;
  std::memcpy(&count, AZDeref(names), 4);
  EXPECT_EQ(count, 8) << "partly filled";
  EXPECT_EQ(Text(d), Dos(dir_.path().string())) << "p is back as it was";
  AZFreeHandle(names);
  AZFreeHandle(infos);
  FFreePath(d);
}

TEST_F(FilesTest, ReadDirectoryReportsASearchError) {
  testutil::WriteFile(dir_ / "a", "");
  Path d = Dir();
  Handle names = AZNewHandle(0);
  // The host's readdir returns null both at the end and on failure, and errno alone tells them
  // apart. Without that check this would pass for an empty folder.
  HIOFailCall(kHIOReaddir, 1, EIO);
  EXPECT_EQ(FReadDirectory(d, names, Handle()), kIoErr) << "not a listing cut short";
  AZFreeHandle(names);
  FFreePath(d);
}

TEST_F(FilesTest, SortDirListCarriesTheRecords) {
  Handle names = AZNewHandle(4 + 6), infos = AZNewHandle(24);
  uint8_t* d = AZDeref(names);
  int32_t n = 3;
  std::memcpy(d, &n, 4);
  // The names go in as b, A, c with the flags 10, 11, 12. Sorted they are A, b, c, so the records
  // must follow as 11, 10, 12.
  std::memcpy(d + 4, "\1b\1A\1c", 6);
  for (int32_t i = 0; i < 3; ++i) {
    int32_t flags = 10 + i;
    std::memcpy(AZDeref(infos) + 8 * i, &flags, 4);
    std::memcpy(AZDeref(infos) + 8 * i + 4, "TYPE", 4);
  }
  ASSERT_EQ(FSortDirList(names, infos), kNoErr);
  EXPECT_EQ(Names(names), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(Flags(infos, 0), 11);
  EXPECT_EQ(Flags(infos, 1), 10);
  EXPECT_EQ(Flags(infos, 2), 12);
  ASSERT_EQ(FSortDirList(names, Handle()), kNoErr);
  // The count is data and cannot be relied on: nine names need at least 13 bytes and the handle
  // has 10. The sort must check this before it walks the entries.
  n = 9;  // more names than the handle holds
  std::memcpy(AZDeref(names), &n, 4);
  EXPECT_EQ(FSortDirList(names, Handle()), kBadArgErr);
  AZFreeHandle(names);
  AZFreeHandle(infos);
}

// FGetVolumeSpace shortens the caller's path in place, so a caller that still needs the full path
// must pass a copy. The cut happens even when the drive turns out to be absent, as with D.
TEST_F(FilesTest, VolumeSpaceCutsThePathToItsVolume) {
  Path p = P("C:\\a\\b");
  VolumeSpace space{-1, -1, -1};
  ASSERT_EQ(FGetVolumeSpace(p, &space), kNoErr);
  EXPECT_EQ(Text(p), "C:\\");
  EXPECT_EQ(AZGetHandleSize(p), 6);
  EXPECT_GT(space.total, 0);
  EXPECT_GE(space.free, 0);
  EXPECT_GE(space.used, 0);
  Path d = P("D:\\x"), two = P("CD:\\x"), digit = P("1:");
  EXPECT_EQ(FGetVolumeSpace(d, &space), kNotFoundErr);
  EXPECT_EQ(Text(d), "D:\\");
  // A volume is a single letter, so "CD:" and "1:" are malformed, not absent.
  EXPECT_EQ(FGetVolumeSpace(two, &space), kBadArgErr);
  EXPECT_EQ(FGetVolumeSpace(digit, &space), kBadArgErr);
  HIOFailCall(kHIOStatvfs, 1, EIO);
  EXPECT_EQ(FGetVolumeSpace(p, &space), kIoErr);
  for (Path q : {p, d, two, digit}) FFreePath(q);
}

int FakeBigStatvfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_frsize = 4096;
  st->f_bsize = 4096;
  st->f_blocks = 1000000;  // 4,096,000,000 bytes
  st->f_bavail = 100000;   // 409,600,000 bytes
  st->f_bfree = 100000;
  return 0;
}

TEST_F(FilesTest, VolumeSpaceCapsValuesAt32Bits) {
  HIOCurrentCalls().statvfs = FakeBigStatvfs;
  Path p = P("c:");
  VolumeSpace space{};
  ASSERT_EQ(FGetVolumeSpace(p, &space), kNoErr);
  // The total of 4,096,000,000 bytes exceeds the signed 32-bit maximum and is capped, while the
  // free space fits. Used space is about 3,686,400,000 and must be computed before capping;
  // subtracting from the capped total would give 1,737,883,647.
  EXPECT_EQ(space.total, 2147483647);
  EXPECT_EQ(space.free, 409600000);
  EXPECT_EQ(space.used, 2147483647);
  FFreePath(p);
}

TEST_F(FilesTest, DeleteAndMakeDir) {
  Path f = MakeFile("f", "x"), sub = In("sub"), missing = In("none");
  ASSERT_EQ(FMakeDir(sub), kNoErr);
  EXPECT_EQ(FPathExists(sub), 2);
  EXPECT_EQ(FMakeDir(sub), kExistsErr);
  // Making the open fail is enough to stop the deletion, so FDelete tries to open the file first.
  // The host itself looks at the folder's permissions when it removes a file, not at the file's
  // own.
  HIOFailCall(kHIOOpen, 1, EACCES);  // a read-only or locked file
  EXPECT_EQ(FDelete(f), kAccessErr);
  EXPECT_TRUE(testutil::Exists(dir_ / "f")) << "never deleted when it cannot be written";
  EXPECT_EQ(FDelete(f), kNoErr);
  EXPECT_FALSE(testutil::Exists(dir_ / "f"));
  EXPECT_EQ(FDelete(missing), kNotFoundErr);
  testutil::WriteFile(dir_ / "sub/inner", "");
  EXPECT_NE(FDelete(sub), kNoErr) << "a directory that is not empty stays";
  std::filesystem::remove(dir_ / "sub/inner");
  EXPECT_EQ(FDelete(sub), kNoErr);
  EXPECT_FALSE(testutil::Exists(dir_ / "sub"));
  for (Path p : {f, sub, missing}) FFreePath(p);
}

TEST_F(FilesTest, MoveFileAnswers) {
  Path x = MakeFile("x", "data"), y = MakeFile("y", "other"), z = In("z");
  Path dirA = In("a"), inside = In("a\\b");
  EXPECT_EQ(FMoveFile(x, x), kExistsErr) << "the same path";
  // Neither folder exists, yet the answer is not kNotFoundErr: the paths are compared before the
  // disk is consulted.
  EXPECT_EQ(FMoveFile(dirA, inside), kBadArgErr) << "one path inside the other";
  // A POSIX rename silently replaces an existing target file, so the refusal has to come from
  // FMoveFile itself.
  EXPECT_EQ(FMoveFile(x, y), kExistsErr) << "onto an existing file";
  EXPECT_EQ(testutil::ReadFile(dir_ / "y"), "other");
  ASSERT_EQ(FMoveFile(x, z), kNoErr);
  EXPECT_FALSE(testutil::Exists(dir_ / "x"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "z"), "data");
  Path vol = P("C:"), other = P("D:\\z");
  EXPECT_EQ(FMoveFile(vol, z), kBadArgErr);
  EXPECT_EQ(FMoveFile(z, other), kNotFoundErr) << "drive D is not present";
  EXPECT_TRUE(testutil::Exists(dir_ / "z")) << "a failed move keeps the source";
  for (Path p : {x, y, z, dirA, inside, vol, other}) FFreePath(p);
}

TEST_F(FilesTest, MoveFileWithLongPaths) {
  std::string deep = dir_ / std::string(40, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  testutil::WriteFile(deep + "/src.txt", "moved");
  Path src = P(Dos(deep + "/src.txt")), dst = P(Dos(deep + "/dst.txt"));
  // Guards the test's own premise: with a shorter scratch path the move would pass without
  // touching the long-path handling.
  ASSERT_GE(Text(src).size(), 60u);
  ASSERT_EQ(FMoveFile(src, dst), kNoErr);
  EXPECT_EQ(testutil::ReadFile(deep + "/dst.txt"), "moved");
  // Both long and far apart below the common folder: still a rename.
  std::string far = dir_ / (std::string(70, 'e'));
  ASSERT_EQ(mkdir(far.c_str(), 0755), 0);
  Path dst2 = P(Dos(far + "/" + std::string(30, 'f')));
  ASSERT_EQ(FMoveFile(dst, dst2), kNoErr);
  EXPECT_EQ(testutil::ReadFile(far + "/" + std::string(30, 'f')), "moved");
  for (Path p : {src, dst, dst2}) FFreePath(p);
}

TEST_F(FilesTest, CopyFileThroughChunks) {
  std::string bytes(102400, '\0');
  // The division keeps the chunks distinct. With i * 7 alone the bytes repeat every 256, so both
  // chunks of 51200 would be equal and a swapped or repeated chunk would go unnoticed; i / 251
  // makes the second begin with 203 where the first begins with 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  Path src = MakeFile("src", bytes), dst = In("dst");
  // The counter keeps running across calls, so the reads of one copy are measured as a difference.
  int32_t reads = HIOCallCount(kHIOFread);
  ASSERT_EQ(FCopyFile(src, dst), kNoErr);
  EXPECT_EQ(HIOCallCount(kHIOFread) - reads, 2) << "two full chunks, then 0 bytes";
  EXPECT_EQ(testutil::ReadFile(dir_ / "dst"), bytes);
  struct stat st;
  stat((dir_ / "dst").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FCopyFile(src, dst), kExistsErr);

  Path odd = MakeFile("odd", bytes + "!"), dst2 = In("dst2");
  reads = HIOCallCount(kHIOFread);
  ASSERT_EQ(FCopyFile(odd, dst2), kNoErr);
  // The extra byte makes 102401, so a third read fetches the single byte left after two chunks.
  EXPECT_EQ(HIOCallCount(kHIOFread) - reads, 3);
  EXPECT_EQ(testutil::ReadFile(dir_ / "dst2"), bytes + "!");

  Path d = Dir(), vol = P("C:"), dst3 = In("dst3");
  EXPECT_EQ(FCopyFile(d, dst3), kBadArgErr) << "a directory";
  EXPECT_EQ(FCopyFile(vol, dst3), kBadArgErr);
  EXPECT_EQ(FCopyFile(src, vol), kBadArgErr);
  // A copy that fails part-way leaves no cut-short destination.
  HIOFailCall(kHIOFwrite, 2, ENOSPC);
  EXPECT_EQ(FCopyFile(src, dst3), kDiskFullErr);
  EXPECT_FALSE(testutil::Exists(dir_ / "dst3"));
  EXPECT_EQ(FMOpenFileCount(), 0);
  for (Path p : {src, dst, odd, dst2, d, vol, dst3}) FFreePath(p);
}

TEST_F(FilesTest, CurrentDirectory) {
  std::string deep = dir_.path().string();
  // Four levels of 31 characters put the folder beyond the 60 characters of a native text, so the
  // result cannot have gone through that form.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(30, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  Path p;
  ASSERT_EQ(FCurrentDir(&p), kNoErr) << "a deep current directory is no missing one";
  EXPECT_EQ(Text(p), Dos(deep));
  // On failure the path from the first call has to survive, so the caller still owns a valid Path
  // to free.
  HIOFailCall(kHIOGetcwd, 1, ENOENT);
  EXPECT_EQ(FCurrentDir(&p), kNotFoundErr);
  EXPECT_EQ(Text(p), Dos(deep)) << "unchanged";
  FFreePath(p);
}

std::map<std::string, std::string> gEnv;
char* FakeGetenv(const char* name) {
  auto it = gEnv.find(name);
  // The pointer leads into the string stored in gEnv and is good only until the map is next
  // changed.
  return it == gEnv.end() ? nullptr : it->second.data();
}

TEST_F(FilesTest, TempDir) {
  testutil::WriteFile(dir_ / "afile", "");
  ASSERT_EQ(mkdir((dir_ / "tmpdir").c_str(), 0755), 0);
  HIOCurrentCalls().getenv = FakeGetenv;
  // TMP is tried first, but it names a file and is passed over. TEMP is given in DOS form, while
  // the later cases use host paths, so both spellings are accepted.
  gEnv = {{"TMP", dir_ / "afile"}, {"TEMP", Dos(dir_ / "tmpdir")}};
  Path p;
  ASSERT_EQ(FTempDir(&p), kNoErr);
  EXPECT_EQ(Text(p), Dos(dir_ / "tmpdir"));
  gEnv = {{"TMP", "tmpdir"}};  // a host path relative to the current directory
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(FTempDir(&p), kNoErr);
  EXPECT_EQ(Text(p), Dos(dir_ / "tmpdir"));
  gEnv = {{"TMP", dir_ / "afile"}, {"TEMP", dir_ / "none"}};
  EXPECT_EQ(FTempDir(&p), kNotFoundErr);
  // Unlike FCurrentDir, a failing FTempDir does change the path, so callers must look at the
  // result before using it.
  EXPECT_EQ(Text(p), Dos(dir_ / "none")) << "the last path tried";
  gEnv.clear();
  EXPECT_EQ(FTempDir(&p), kNotFoundErr);
  FFreePath(p);
}

TEST_F(FilesTest, ProgramPathAndDirectory) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink does not end the text with a zero, which is why one byte of the buffer was held back.
  exe[n] = 0;
  Path p = FEmptyPath(Path());
  ASSERT_EQ(FProgramPath(p), kNoErr);
  EXPECT_EQ(Text(p), Dos(exe));
  ASSERT_EQ(FProgramDir(p), kNoErr);
  EXPECT_EQ(Text(p), Dos(std::filesystem::path(exe).parent_path().string()));
  EXPECT_EQ(FProgramPath(Path()), kBadArgErr);
  HIOFailCall(kHIOProgramPath, 1, ENOENT);
  EXPECT_EQ(FProgramPath(p), kNotFoundErr);
  FFreePath(p);
}

// Fills the path it is handed. The address passed on is that of the local copy of the handle, so
// the caller sees the text because the handle already exists and is filled in place.
int32_t GoodFallback(Path p) {
  const char* t = "C:\\tmp";
  return FTextToPath(t, 6, &p);
}
int32_t BadFallback(Path) { return kNotFoundErr; }

// The directory comes from the fallback if it succeeds and from the program's own directory if it
// does not. When that fails too, or there is no fallback and it fails, the error is returned and
// the result stays null.
TEST_F(FilesTest, FindDirectoryFallsBackToTheProgramDirectory) {
  SStr key("someKey");
  Path p;
  ASSERT_EQ(FFindDirectory(key.p(), GoodFallback, &p), kNoErr);
  EXPECT_EQ(Text(p), "C:\\tmp");
  FFreePath(p);
  Path q;
  ASSERT_EQ(FFindDirectory(key.p(), BadFallback, &q), kNoErr);
  Path dir = FEmptyPath(Path());
  FProgramDir(dir);
  EXPECT_EQ(FComparePaths(q, dir), 0);
  FFreePath(q);
  FFreePath(dir);
  Path r;
  HIOFailCall(kHIOProgramPath, 1, EIO);
  EXPECT_EQ(FFindDirectory(key.p(), nullptr, &r), kIoErr);
  EXPECT_FALSE(r);
}

struct HookCall {
  int calls = 0;
  OSType type = 0, creator = 0;
  int32_t answer = kNoErr;
} gHook;
// Stands in for the resource manager: it counts its calls, keeps the last type and creator, and
// returns whatever answer the test has chosen.
int32_t FakeRSetFileInfo(Path, OSType type, OSType creator) {
  gHook.calls++;
  gHook.type = type;
  gHook.creator = creator;
  return gHook.answer;
}

TEST_F(FilesTest, SetFileInfo) {
  Path f = MakeFile("f", "x");
  FileInfo info;
  ASSERT_EQ(FGetFileInfo(f, &info), kNoErr);
  info.permissions = 0600;
  info.modified = 2082844800u + 1000000000u;  // 2001-09-09 in host time
  info.fileType = MakeOSType("TEXT");
  info.creator = MakeOSType("KRNX");
  ASSERT_EQ(FSetFileInfo(f, &info), kNoErr) << "no resource manager: not a resource file";
  struct stat st;
  stat((dir_ / "f").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  gHook = HookCall();
  FSetRSetFileInfoHook(FakeRSetFileInfo);
  info.permissions = 0644;
  // Three answers let the call go on: success, and the two that arise when the file is empty or is
  // no resource file and so cannot hold a type.
  for (int32_t accepted : {kNoErr, kEofErr, kNotRsrcFileErr}) {
    gHook.answer = accepted;
    EXPECT_EQ(FSetFileInfo(f, &info), kNoErr);
  }
  EXPECT_EQ(gHook.calls, 3);
  EXPECT_EQ(gHook.type, MakeOSType("TEXT"));
  EXPECT_EQ(gHook.creator, MakeOSType("KRNX"));
  gHook.answer = kIoErr;
  // The hook runs before the host's permissions are changed. Its error must therefore leave the
  // 0644 of the previous round, not this 0666.
  info.permissions = 0666;
  EXPECT_EQ(FSetFileInfo(f, &info), kIoErr);
  stat((dir_ / "f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "nothing applied after the failure";
  // The flag in the record decides, not the disk: f is still a plain file, yet the call succeeds
  // without reaching the hook.
  info.isDirectory = 1;
  EXPECT_EQ(FSetFileInfo(f, &info), kNoErr);
  EXPECT_EQ(gHook.calls, 4) << "nothing is applied to a directory";
  FFreePath(f);
}

}  // namespace
}  // namespace fmtest
