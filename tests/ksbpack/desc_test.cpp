// The description reader: what it makes of a description, every refusal with its place
// and message, and the changes --into and --remove make to an existing file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/rsrcfixture.h"
#include "common/testutil.h"
#include "filemgr/filemgr.h"
#include "kpfixture.h"
#include "platform/hostio.h"

namespace {

using rsrcfixture::R;
using testutil::ReadFile;
using testutil::WriteFile;

// Folds the outcome of a parse into one string, "line:column: message", so a table row can state
// place and wording together. A description that parses gives "(accepted)", which matches no
// expected refusal and so shows up as a mismatch.
std::string ParseError(const std::string& text, const std::string& dir = "/nonexistent") {
  KpDesc d;
  KpError err;
  if (KpParse(text, dir, &d, &err)) return "(accepted)";
  return std::to_string(err.pos.line) + ":" + std::to_string(err.pos.column) + ": " + err.message;
}

// One description runs through the header statements, the data forms and both order blocks in a
// single parse. Its first line ends in CR LF, the others in LF, and the closing end has no line
// break after it, so these are accepted too.
TEST(Describe, ReadsEveryStatementAndDataForm) {
  testutil::ScratchDir dir;
  WriteFile(dir / "icon.bin", std::string("\0\1", 2));
  KpDesc d;
  KpError err;
  ASSERT_TRUE(
      KpParse("# comment\r\n"
              "file-type 'APPL'   # after a statement\n"
              "creator '\\41BC\\s'\n"
              "version 2\nline-end 00 FF\n"
              "map-file-type 'KRSB'\nmap-creator 'KRNX'\nmap-attributes 0xA0\n"
              "resource 'STR#' -7 \"a \\\"name\\\"\" protected attributes 0x100\n"
              "  text \"x\\n\\t\\0A\\\\\"\n  hex 00ff 7F\n  string \"ab\"\n"
              "  strings\n    \"\"\n    \"c\"\n  end\n  file \"icon.bin\"\n"
              "end\n"
              "resource 'STR#' 2147483647\n  data-of 'STR#' -7\n  text \"!\"\nend\n"
              "name-order\n 'STR#' -7\nend\n"
              "data-order\n  'STR#' 2147483647\n  'STR#' -7\nend",
              dir.path().string(), &d, &err))
      << err.pos.line << ":" << err.pos.column << ": " << err.message;
  EXPECT_EQ(d.fileType, MakeOSType("APPL"));
  // Escapes work inside a quoted type: \41 is the byte 0x41, 'A', and \s is a space, so the text
  // between the quotes comes to exactly the four bytes "ABC ".
  EXPECT_EQ(d.creator, MakeOSType("ABC "));
  EXPECT_EQ(d.version, 2);
  EXPECT_EQ(d.lineEnd[0], 0x00);
  EXPECT_EQ(d.lineEnd[1], 0xFF);
  EXPECT_TRUE(d.hasMapFileType && d.hasMapCreator);
  EXPECT_EQ(d.mapAttr, 0xA0u);
  ASSERT_EQ(d.resources.size(), 2u);
  const KpResource& r = d.resources[0];
  EXPECT_EQ(r.id, -7);
  EXPECT_EQ(r.name, "a \"name\"");
  // The word protected and the attributes value are combined: 0x08 for protected with 0x100 gives
  // 0x108.
  EXPECT_EQ(r.attrs, 0x108);
  // The statements append in order: text gives 5 bytes, hex 3 (00 FF 7F), string a length byte and
  // "ab" (3), strings a two-byte count of 2, an empty string and "c" (2 + 1 + 2), and the file 2,
  // together 18. The length is passed explicitly because the data holds zero bytes, where a plain
  // literal would end.
  EXPECT_EQ(r.data, std::string("x\n\t\n\\\0\xff\x7f\2ab\0\2\0\1c\0\1", 18));
  // data-of takes over the whole data of the earlier resource, and statements after it go on
  // appending.
  EXPECT_EQ(d.resources[1].data, r.data + "!");
  EXPECT_FALSE(d.resources[1].named);
  EXPECT_EQ(d.resources[1].id, INT32_MAX);
  // Both orders hold indexes into d.resources, not ids. 'STR#' -7 is index 0 and 'STR#' 2147483647
  // is index 1, so the data order reads {1, 0}; the name order lists the one resource that has a
  // name.
  EXPECT_EQ(d.nameOrder, std::vector<int32_t>{0});
  EXPECT_EQ(d.dataOrder, (std::vector<int32_t>{1, 0}));
}

// Each row expects the first refusal of its text, compared in full. A row that changes the wording
// or the column of a message in the parser has to be changed here as well.
TEST(Describe, BadDescriptionsSayWhereAndWhy) {
  testutil::ScratchDir dir;
  // A pipe without a writer: a plain blocking open for reading would wait on it for good, so a
  // reader that does not look at the file's kind first would hang this test instead of failing it.
  mkfifo((dir / "pipe").c_str(), 0600);
  // A data file the size of the whole format, which is never read.
  {
    int fd = open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
    // ftruncate sets the size without writing data, so the file costs next to no disk space. Its
    // 2147483647 bytes alone reach the format's limit; the header and the map come on top, so the
    // file statement is refused.
    ASSERT_EQ(ftruncate(fd, 2147483647), 0);
    close(fd);
  }
  // One byte more than the 255 that a length byte can count. It serves both as a resource name and
  // as the argument of string, which have separate messages.
  const std::string name256(256, 'n');
  // Lines and columns count from 1. In "resource 'PLAT' 0" the type's quote is column 10. An
  // argument left out is reported just behind the last word, as 1:16 after "resource 'PLAT'", and
  // a block left open at the place where the text ends, as 2:1 after one full line.
  const struct {
    std::string text, message;
  } cases[] = {
      {"resource 'PLAT' 0\nend\nresource 'PLAT' 0\nend\n",
       "3:10: duplicate resource 'PLAT' 0 (first at line 1)"},
      {"resource 'PLAT' 0 \"" + name256 + "\"\nend\n",
       "1:19: the name is 256 bytes; a name is at most 255"},
      {"resource 'PLAT' 0 \"\"\nend\n", "1:19: a name is 1 to 255 bytes; leave it out for none"},
      {"resource 'STR' 0\nend\n", "1:10: the type 'STR' is 3 bytes; a type is 4"},
      {"resource 'ABCDE' 0\nend\n", "1:10: the type 'ABCDE' is 5 bytes; a type is 4"},
      {"resource PLAT 0\nend\n", "1:10: expected a type in single quotes ('PLAT'), found \"PLAT\""},
      {"resource 'PLAT'\nend\n", "1:16: expected an id (a decimal number)"},
      {"resource 'PLAT' 12a\nend\n", "1:17: expected an id (a decimal number), found \"12a\""},
      {"resource 'PLAT' 2147483648\nend\n",
       "1:17: the id 2147483648 is outside -2147483648 to 2147483647"},
      {"resource 'PLAT' 0 changed\nend\n",
       "1:19: unexpected \"changed\" here (a name in double quotes, protected or attributes)"},
      {"resource 'PLAT' 0 attributes 0x02\nend\n",
       "1:30: the changed bit 0x02 is never stored in a file: the write-back clears it"},
      {"resource 'PLAT' 0 attributes 0x1FFFFFFFF\nend\n",
       "1:30: the value 0x1FFFFFFFF does not fit 32 bits"},
      {"resource 'PLAT' 0\n  file \"missing.bin\"\nend\n",
       "2:8: cannot read \"missing.bin\": not found"},
      {"resource 'PLAT' 0\n  file \"pipe\"\nend\n",
       "2:8: cannot read \"pipe\": not a regular file"},
      {"resource 'PLAT' 0\n  file \"huge\"\nend\n",
       "2:8: the file would be larger than 2147483647 bytes, the most the format holds"},
      {"resource 'PLAT' 0\n  text \"abc\n", "2:8: the string's quote is not closed on its line"},
      {"resource 'PLA\n", "1:10: the type's quote is not closed on its line"},
      {"resource 'PLAT' 0\n  hex 0G\nend\n",
       "2:7: expected bytes as pairs of hex digits, found \"0G\""},
      {"resource 'PLAT' 0\n  hex 123\nend\n",
       "2:7: expected bytes as pairs of hex digits, found \"123\""},
      {"resource 'PLAT' 0\n  string \"" + name256 + "\"\nend\n",
       "2:10: the string is 256 bytes; a string is at most 255"},
      {"resource 'PLAT' 0\n  data \"x\"\nend\n",
       "2:3: unknown data statement \"data\" (text, hex, file, string, strings, data-of or "
       "end)"},
      {"resource 'PLAT' 0\n  data-of 'PLAT' 0\nend\n",
       "2:11: data-of names 'PLAT' 0, which is not described before it"},
      {"resource 'PLAT' 0\n  data-of 'PLAT' 1\nend\nresource 'PLAT' 1\nend\n",
       "2:11: data-of names 'PLAT' 1, which is not described before it"},
      {"resource 'PLAT' 0\nend\nresource 'PLAT' 1\n  data-of 'PLAT'\nend\n",
       "4:17: expected an id (a decimal number)"},
      {"resource 'PLAT' 0\n  text \"a\" \"b\"\nend\n", "2:12: unexpected \"b\" here"},
      {"resource 'PLAT' 0\n  text\nend\n", "2:7: expected a string in double quotes"},
      {"resource 'PLAT' 0\n",
       "2:1: the description ends inside the resource begun at line 1 (end is missing)"},
      {"resource 'PLAT' 0\n  strings\n    \"a\"\n",
       "4:1: the description ends inside the strings begun at line 2 (end is missing)"},
      {"resource 'PLAT' 0\n  strings\n    a\n  end\nend\n",
       "3:5: expected a string in double quotes, or end, found \"a\""},
      {"end\n", "1:1: end without a resource, strings or order block to end"},
      {"file-type 'KRSB'\nfile-type 'APPL'\n", "2:1: file-type is given twice (first at line 1)"},
      {"creator\n", "1:8: expected a type in single quotes ('PLAT')"},
      {"version 4\n", "1:9: version 4: the resource manager reads versions 2 and 3"},
      {"line-end 0D\n", "1:12: expected two bytes in hex (0D 0A)"},
      {"version 3\nline-end 0A 0D\n", "2:1: a version 3 header has the line end 0D 0A"},
      {"map-creator 'KRNX'\n",
       "1:1: a file without resources has no map: map-creator describes nothing"},
      {"map-attributes 0x80\nresource 'PLAT' 0\nend\n",
       "1:1: map-attributes without the changed bit 0x20: the resource manager writes a map "
       "only when it has changed"},
      {"empty-name-list\nresource 'PLAT' 0 \"n\"\nend\n",
       "1:1: empty-name-list, but 'PLAT' 0 has a name"},
      {"frobnicate 1\n", "1:1: unknown statement \"frobnicate\""},
      {"  \x01\n", "1:3: unexpected byte \"\\01\" outside quotes"},
      {"resource 'PLAT' 0\nend\ndata-order\n  'PLAT' 1\nend\n",
       "4:3: there is no resource 'PLAT' 1 in the description"},
      {"resource 'PLAT' 0\nend\ndata-order\n  'PLAT' 0\n  'PLAT' 0\nend\n",
       "5:3: 'PLAT' 0 is listed twice in the data order (first at line 4)"},
      {"resource 'PLAT' 0\nend\nresource 'PLAT' 1\nend\ndata-order\n  'PLAT' 0\nend\n",
       "7:1: 'PLAT' 1 is missing from the data order"},
      {"resource 'PLAT' 0\nend\nname-order\n  'PLAT' 0\nend\n", "4:3: 'PLAT' 0 has no name"},
      {"resource 'PLAT' 0 \"a\"\nend\nresource 'PLAT' 1 \"b\"\nend\n"
       "name-order\n  'PLAT' 0\n  'PLAT' 1\nend\n",
       "7:3: 'PLAT' 1 cannot come after 'PLAT' 0: the names of one type stand in the reverse "
       "of their reference order"},
      {"data-order\n  'PLAT' 0\n",
       "3:1: the description ends inside the data-order begun at line 1 (end is missing)"},
  };
  // The scratch directory is passed along because the rows with missing.bin, pipe and huge resolve
  // their file names against it. EXPECT lets the remaining rows run after a mismatch, and the
  // printed text tells which row it was.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.text, dir.path().string()), c.message) << c.text;
  }
}

// A file of the resource manager, through ksbpack itself.
std::string Made(const testutil::ScratchDir& dir, const std::string& name,
                 const std::string& desc) {
  std::string host = dir / name;
  // Pack answers with an empty string on success. EXPECT does not stop the caller, so after a
  // failed pack the path is still returned and the checks that follow fail too.
  EXPECT_EQ(kpfixture::Pack(desc, dir.path().string(), host), "");
  return host;
}

// A data file that is a resource's whole data is read when the resource is added; one
// that more data follows is read at once. A file that changed in between fails the write.
TEST(Describe, DataFilesAreReadWhenTheirResourcesAreAdded) {
  // Parsing alone, as in the tests above, does without the managers; writing a resource file needs
  // them set up first.
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  WriteFile(dir / "a.bin", "alpha");
  WriteFile(dir / "b.bin", "beta");
  // a.bin appears in both roles: as the whole data of resource 1, which is put off, and as the
  // last part of resource 2, which is joined while parsing.
  const std::string text =
      "resource 'DATA' 1\n  file \"a.bin\"\nend\n"
      "resource 'DATA' 2\n  file \"b.bin\"\n  text \"+\"\n  file \"a.bin\"\nend\n"
      "data-order\n  'DATA' 2\n  'DATA' 1\nend\n";
  KpDesc d;
  KpError err;
  ASSERT_TRUE(KpParse(text, dir.path().string(), &d, &err)) << err.message;
  // The put-off resource has empty data but already knows its size, 5 for "alpha". Code that needs
  // the length must ask KpDataSize and not data.size().
  EXPECT_EQ(d.resources[0].data, "");
  EXPECT_EQ(KpDataSize(d.resources[0]), 5);
  EXPECT_EQ(d.resources[1].data, "beta+alpha");
  std::string why, out = dir / "out.ksb";
  ASSERT_EQ(KpWriteNew(d, out, &why), kNoErr) << why;
  // The list expected here has resource 1 first although data-order puts the entry of 2 ahead of
  // it: the order of the data area does not change the order in which the resources are listed.
  EXPECT_EQ(rsrcfixture::Read(ReadFile(out)),
            (std::vector<rsrcfixture::Rsrc>{R("DATA", 1, "alpha"), R("DATA", 2, "beta+alpha")}));
  std::string before = ReadFile(out);
  // The size noted while parsing was 5; a file grown to 8 bytes and one shrunk to 3 must both fail
  // the write. Resource 2 is not affected, since its copy of "alpha" was taken during the parse.
  for (const char* changed : {"alphabet", "alp"}) {
    WriteFile(dir / "a.bin", changed);
    EXPECT_NE(KpWriteNew(d, out, &why), kNoErr) << changed;
    // A failed write must leave the earlier output at the same path byte for byte, not truncated
    // or half replaced.
    EXPECT_EQ(ReadFile(out), before) << changed;
  }
}

// The steps share one file and build on each other: the add and the removal succeed and set the
// state, then each refusal is compared with the bytes saved after them.
TEST(Into, ReplacesAddsAndRemovesAndChangesNothingOnFailure) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::string file = Made(dir, "f.ksb",
                          "resource 'DATA' 1 \"one\"\n  text \"old\"\nend\n"
                          "resource 'DATA' 2\n  text \"two\"\nend\n"
                          "resource 'LOCK' 5 protected\nend\n");
  KpDesc add;
  KpError err;
  ASSERT_TRUE(
      KpParse("resource 'DATA' 1 \"uno\"\n  text \"new\"\nend\n"
              "resource 'MORE' 7\nend\nresource 'MORE' 8\nend\n",
              "/", &add, &err));
  std::string why;
  ASSERT_EQ(KpInto(file, &add, {}, &why), kNoErr) << why;
  // A replaced resource takes the new data and the new name and keeps its place; resources the
  // description does not mention stay, attributes included, and new ones follow at the end.
  EXPECT_EQ(rsrcfixture::Read(ReadFile(file)),
            (std::vector<rsrcfixture::Rsrc>{R("DATA", 1, "new", "uno"), R("DATA", 2, "two"),
                                            R("LOCK", 5, "", nullptr, 0x08), R("MORE", 7, ""),
                                            R("MORE", 8, "")}));
  // A null description means there is nothing to add, so the run consists of the removals alone.
  ASSERT_EQ(KpInto(file, nullptr, {{MakeOSType("MORE"), 7}, {MakeOSType("DATA"), 2}}, &why), kNoErr)
      << why;
  std::string before = ReadFile(file);
  EXPECT_EQ(rsrcfixture::Read(before),
            (std::vector<rsrcfixture::Rsrc>{R("DATA", 1, "new", "uno"),
                                            R("LOCK", 5, "", nullptr, 0x08), R("MORE", 8, "")}));

  // A missing or protected resource refuses the whole run, also after others that could go.
  const struct {
    std::vector<KpTypeId> removes;
    std::string why;
  } refusals[] = {
      {{{MakeOSType("MORE"), 8}, {MakeOSType("DATA"), 3}}, "there is no resource 'DATA' 3"},
      {{{MakeOSType("MORE"), 8}, {MakeOSType("LOCK"), 5}}, "'LOCK' 5 is protected"},
  };
  for (const auto& c : refusals) {
    // The text is emptied before each call so that a message left from the previous row cannot
    // satisfy the comparison.
    why.clear();
    // An absent resource and a protected one give the same code, so the message is what tells the
    // two refusals apart.
    EXPECT_EQ(KpInto(file, nullptr, c.removes, &why), kRsrcNotFoundErr);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(ReadFile(file), before);
  }
  // 'DATA' 9 is new and could be added, but it comes with a replacement of the protected 'LOCK' 5.
  // The unchanged file shows that a description goes in as a whole or not at all.
  KpDesc replaceLocked;
  ASSERT_TRUE(
      KpParse("resource 'DATA' 9\nend\nresource 'LOCK' 5\nend\n", "/", &replaceLocked, &err));
  why.clear();
  EXPECT_EQ(KpInto(file, &replaceLocked, {}, &why), kRsrcNotFoundErr);
  EXPECT_EQ(why, "'LOCK' 5 is protected");
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(FMOpenFileCount(), 0);
}

// What an update refuses, and in which order, whatever it reads first: a damaged entry is
// refused even where only its removal is asked, and a data file that went away since the
// description was read is reported only when the file itself could be updated.
TEST(Into, RefusalsKeepTheirOrder) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::string file = Made(dir, "f.ksb",
                          "resource 'DATA' 1\n  text \"one\"\nend\n"
                          "resource 'DATA' 2\n  text \"two\"\nend\n");
  std::string bytes = ReadFile(file);
  // The four bytes ahead of the data are its big-endian length. Setting the top one turns 3 into
  // 0x7F000003, still positive as a signed number but far larger than the file.
  bytes[bytes.find("two") - 4] = 0x7F;  // the length word now runs past the data area
  WriteFile(file, bytes);
  std::string why;
  EXPECT_EQ(KpInto(file, nullptr, {{MakeOSType("DATA"), 2}}, &why), kEofErr);
  EXPECT_EQ(why, "'DATA' 2 cannot be read: " + KdErrText(kEofErr));
  EXPECT_EQ(ReadFile(file), bytes);

  WriteFile(dir / "a.bin", "alpha");
  KpDesc d;
  KpError err;
  ASSERT_TRUE(KpParse("resource 'DATA' 3\n  file \"a.bin\"\nend\n", dir.path().string(), &d, &err))
      << err.message;
  // The parse noted a.bin without keeping its bytes, because it is the resource's whole data.
  // Removing it now makes the later read fail, which is the error whose rank is tested below.
  std::filesystem::remove(dir / "a.bin");
  std::string notResources = dir / "not.ksb";
  WriteFile(notResources, std::string(64, 'x'));
  const struct {
    const char* what;
    std::string target;
    std::vector<KpTypeId> removes;
    std::string why;
  } cases[] = {
      {"not a resource file", notResources, {}, "cannot be opened as a resource file: "},
      {"a missing resource", file, {{MakeOSType("DATA"), 9}}, "there is no resource 'DATA' 9"},
  };
  for (const auto& c : cases) {
    // Only the beginning of the message is compared, over the length of the expected text, as the
    // first row's message goes on with the reason.
    why.clear();
    EXPECT_NE(KpInto(c.target, &d, c.removes, &why), kNoErr) << c.what;
    EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.what;
    // KpUnreadDataFile points at the resource whose data file could not be read. It must not name
    // this one here: the fault of the target file or of the removal list has to win over the
    // vanished a.bin.
    EXPECT_NE(KpUnreadDataFile(), &d.resources[0]) << c.what;
  }
  EXPECT_EQ(ReadFile(file), bytes);
  why.clear();
  // With no removal to refuse, the run gets as far as a.bin, and now that file is reported. The
  // damaged entry of 'DATA' 2 is still in the file and does not come first, as nothing asks for
  // that resource.
  EXPECT_NE(KpInto(file, &d, {}, &why), kNoErr);
  EXPECT_EQ(KpUnreadDataFile(), &d.resources[0]);
  EXPECT_EQ(ReadFile(file), bytes);
}

TEST(Into, RemovingEveryResourceLeavesTheEmptyHeader) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::string file =
      Made(dir, "f.ksb", "creator 'ME  '\nresource 'DATA' 1 \"one\"\n  text \"x\"\nend\n");
  std::string why;
  ASSERT_EQ(KpInto(file, nullptr, {{MakeOSType("DATA"), 1}}, &why), kNoErr) << why;
  // What is left is 32 bytes: 16 of magic, line end, version 3, file type and the kept creator,
  // then map offset 32, map size 0, data offset 32 and data size 0. The literal needs its length
  // given because of the zero byte in the version.
  EXPECT_EQ(ReadFile(file), std::string("RSRC\r\n\0\3KRSBME  ", 16) + rsrcfixture::BE32(32) +
                                rsrcfixture::BE32(0) + rsrcfixture::BE32(32) +
                                rsrcfixture::BE32(0));
}

// An entry that many references share stays one entry when the file is written back, and
// the description holds its data once.
TEST(Into, ASharedEntryStaysOne) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  kpfixture::RawFile raw;
  const std::string big(4096, 'z');
  // The first entry takes 4 length bytes and 4096 data bytes, so the second begins at 4100, the
  // offset that the 'GONE' reference uses below. The 200 'DATA' references all point at offset 0.
  raw.dataArea = kpfixture::Entry(big) + kpfixture::Entry("gone");
  for (int32_t id = 0; id < 200; ++id) raw.refs.push_back({"DATA", id, -1, 0, 0});
  raw.refs.push_back({"GONE", 1, -1, 0, 4100});
  std::string file = dir / "f.ksb";
  WriteFile(file, kpfixture::Bytes(raw));
  std::string why;
  // Removing the unrelated resource forces the whole file to be written back, which is when a
  // shared entry could be split up.
  ASSERT_EQ(KpInto(file, nullptr, {{MakeOSType("GONE"), 1}}, &why), kNoErr) << why;
  std::string after = ReadFile(file);
  // With a copy for each reference the data area alone would pass 800,000 bytes; sharing kept, the
  // file shrinks by the removed entry and its reference.
  EXPECT_LT(after.size(), kpfixture::Bytes(raw).size());
  auto rsrcs = rsrcfixture::Read(after);
  ASSERT_EQ(rsrcs.size(), 200u);
  for (const auto& r : rsrcs) EXPECT_EQ(r.data, big) << r.id;
  std::string desc = kpfixture::Source(file);
  // The 199 repeats need roughly 8,400 bytes as data-of blocks and the data itself some 4,000,
  // well under the bound. Writing the data out 200 times would take over 800,000.
  EXPECT_LT(desc.size(), 30000u);
  EXPECT_NE(desc.find("resource 'DATA' 199\n  data-of 'DATA' 0\nend\n"), std::string::npos);
}

// A host call of an update in place that fails leaves the file as it was and says so;
// one that fails after the new file took its name (the rename is the commit) loses
// nothing and is no failed update: the file is the new one, with status 0.
TEST(Into, AFailureIsTrueToWhatIsOnDisk) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  std::string file = Made(dir, "f.ksb", "resource 'DATA' 1\n  text \"one\"\nend\n");
  const std::string before = ReadFile(file);
  KpDesc add;
  KpError err;
  ASSERT_TRUE(KpParse("resource 'MORE' 2\n  text \"two\"\nend\n", "/", &add, &err));
  std::string why;
  // The counters start from zero so that they cover this one update. The undisturbed run supplies
  // both the expected new file and the number of calls of each kind that can be made to fail.
  HIOReset();
  ASSERT_EQ(KpInto(file, &add, {}, &why), kNoErr) << why;
  const std::string want = ReadFile(file);
  int32_t counts[kHIOKindCount];
  for (int k = 0; k < kHIOKindCount; ++k) counts[k] = HIOCallCount(static_cast<HIOKind>(k));
  int landedAfterFailure = 0;
  for (HIOKind kind : {kHIOOpen, kHIOFwrite, kHIOFflush, kHIOFsync, kHIORename, kHIOFclose,
                       kHIOClose, kHIOFlock, kHIOStat}) {
    // A kind that is not called would give the inner loop nothing to do and pass unnoticed, so a
    // count of zero stops the test.
    ASSERT_GT(counts[kind], 0) << HIOKindName(kind);
    for (int32_t n = 1; n <= counts[kind]; ++n) {
      // Each round starts from the old file, since an earlier round may have committed the new
      // one. Then the n-th call of this kind, counted from 1, is set to fail with EIO.
      WriteFile(file, before);
      HIOReset();
      HIOFailCall(kind, n, EIO);
      why.clear();
      int32_t e = KpInto(file, &add, {}, &why);
      // Disarmed before the checks, so that a failure still pending cannot hit anything that
      // follows.
      HIOReset();
      std::string got = ReadFile(file);
      // The status decides which file must be there: an error goes with the old bytes, kNoErr with
      // the complete new ones. No third state, such as a mixture, is accepted.
      if (e != kNoErr) {
        EXPECT_EQ(got, before) << HIOKindName(kind) << " " << n << ": " << why;
      } else {
        EXPECT_EQ(got, want) << HIOKindName(kind) << " " << n;
        // Status 0 with a message is the case after the commit: the update holds, and the text
        // still reports the call that failed.
        landedAfterFailure += !why.empty();
      }
      // One directory entry means that no temporary file was left beside the target, whichever
      // call failed.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
          << HIOKindName(kind) << " " << n;
      EXPECT_EQ(FMOpenFileCount(), 0) << HIOKindName(kind) << " " << n;
    }
  }
  // The close after the rename, at least, fails after the commit.
  EXPECT_GT(landedAfterFailure, 0);
}

// A write-back whose file would pass the format's signed 32-bit offsets is refused before
// anything is written: here a file of almost 2 GiB (sparse, one entry) gets 70,000 bytes.
TEST(Into, AFileThatWouldPassTheOffsetLimitIsRefusedBeforeAnyWrite) {
  kpfixture::EnsureManagers();
  testutil::ScratchDir dir;
  // 0x7FFF0000 is 2147418112, which leaves 65535 bytes up to the limit of 2147483647. The file
  // itself still fits with its small map, while 70,000 more bytes do not.
  const uint32_t area = 0x7FFF0000u;
  kpfixture::RawFile raw;
  raw.dataArea = std::string(8, '\0');  // stands for the area; its size is put in below
  raw.refs = {{"DATA", 1, -1, 0, 0}};
  std::string small = kpfixture::Bytes(raw);
  std::string map = small.substr(32 + 8);
  std::string header = small.substr(0, 32);
  // The header and the copy of it at the start of the map have the same layout, so both get the
  // same two changes: the map offset at byte 16 and the data area size at byte 28. Otherwise the
  // copy would still describe the small file.
  for (std::string* h : {&header, &map}) {
    std::string fields;
    rsrcfixture::PutBE32(fields, 32 + area);
    h->replace(16, 4, fields);
    fields.clear();
    rsrcfixture::PutBE32(fields, area);
    h->replace(28, 4, fields);
  }
  std::string file = dir / "f.ksb";
  std::string word;
  // The single entry fills the area exactly: its 4-byte length word plus area - 4 bytes of data.
  rsrcfixture::PutBE32(word, area - 4);
  WriteFile(file, header + word);
  int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Writing the map far behind the 36 bytes already there leaves a hole that reads as zeros, so
  // the entry has its full length without the disk space. The open above does not truncate, which
  // keeps the header.
  ASSERT_EQ(pwrite(fd, map.data(), map.size(), 32 + static_cast<off_t>(area)),
            static_cast<ssize_t>(map.size()));
  close(fd);
  const off_t size = 32 + static_cast<off_t>(area) + static_cast<off_t>(map.size());

  KpDesc add;
  KpError err;
  ASSERT_TRUE(KpParse("resource 'MORE' 2\n  text \"" + std::string(70000, 'm') + "\"\nend\n", "/",
                      &add, &err));
  std::string why;
  // Counting starts here, so the call counts below belong to KpInto alone.
  HIOReset();
  EXPECT_NE(KpInto(file, &add, {}, &why), kNoErr);
  EXPECT_EQ(HIOCallCount(kHIOFwrite), 0);
  EXPECT_EQ(why, "cannot be written: " + KdErrText(kIoErr));
  EXPECT_EQ(HIOCallCount(kHIOOpen), 2) << "the lock's and the read's, no new file";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The size stands in for a comparison of the bytes, which would mean reading almost 2 GiB;
  // together with the write count of 0 it shows the target was left alone.
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(FMOpenFileCount(), 0);
}

}  // namespace
