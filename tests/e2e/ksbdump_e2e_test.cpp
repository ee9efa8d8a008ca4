// ksbdump from end to end, on files the real codepack made from the demo project and from
// test fixtures: the text listing, the JSON document (parsed here and compared with what
// the fixture put in), --extract, --check, --layout, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using codefixture::Image;
using codefixture::Map;
using codefixture::WithSlots;
using rsrcfixture::BE32;
using rsrcfixture::R;
using rsrcfixture::Rsrc;
using testutil::ReadFile;
using testutil::WriteFile;

// ---- A small JSON reader ------------------------------------------------------------------
// Enough for ksbdump's document: objects, arrays, strings (\u00XX gives the byte XX),
// integers, true, false and null. Anything else fails the test.

struct J {
  // Names the field below that holds the value; the others keep their defaults. A fresh J is null,
  // so a null member also reads as s "" and n 0.
  enum K { kNull, kBool, kNum, kStr, kArr, kObj } k = kNull;
  bool b = false;
  int64_t n = 0;
  std::string s;
  std::vector<J> a;
  std::map<std::string, J> o;
  std::vector<std::string> keys;  // members in document order
  // A missing key fails the test but does not stop it: the lookup goes on with a shared empty J,
  // so a chain such as doc["x"]["y"].n gives 0 instead of crashing.
  const J& operator[](const std::string& key) const {
    static const J kMissing;
    auto it = o.find(key);
    EXPECT_TRUE(it != o.end()) << "no member " << key;
    return it == o.end() ? kMissing : it->second;
  }
  const J& operator[](size_t i) const {
    static const J kMissing;
    EXPECT_LT(i, a.size());
    return i < a.size() ? a[i] : kMissing;
  }
  bool Has(const std::string& key) const { return o.count(key) != 0; }
};

// A recursive descent parser with one position, p_, that moves forward only. Value skips blanks,
// looks at one character and calls String, or itself for what is nested; a false result at any
// depth is passed straight up, and *out may then hold a part of the document.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : t_(text) {}
  // The text has to be one value with nothing but blanks around it, so a message printed before or
  // behind the document makes the read fail.
  bool Read(J* out) {
    bool ok = Value(out);
    Space();
    return ok && p_ == t_.size();
  }

 private:
  void Space() {
    while (p_ < t_.size() &&
           (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\t' || t_[p_] == '\r')) {
      ++p_;
    }
  }
  // Leaves p_ alone when the word does not match, so Value can try one word after another from the
  // same place. p_ must not be past the end, or compare throws; Value has checked that.
  bool Lit(const char* w) {
    std::string s(w);
    if (t_.compare(p_, s.size(), s) != 0) return false;
    p_ += s.size();
    return true;
  }
  bool String(std::string* s) {
    // No bounds check is needed: indexing a const std::string at size() gives a null character,
    // which matches none of the expected ones. The single-character tests in Value rest on the
    // same rule.
    if (t_[p_++] != '"') return false;
    while (p_ < t_.size() && t_[p_] != '"') {
      char c = t_[p_++];
      if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126) return false;
      if (c != '\\') {
        s->push_back(c);
        continue;
      }
      if (p_ >= t_.size()) return false;
      char e = t_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          s->push_back(e);
          break;
        case 'b':
          s->push_back('\b');
          break;
        case 'f':
          s->push_back('\f');
          break;
        case 'n':
          s->push_back('\n');
          break;
        case 'r':
          s->push_back('\r');
          break;
        case 't':
          s->push_back('\t');
          break;
        case 'u': {
          if (p_ + 4 > t_.size()) return false;
          unsigned v = static_cast<unsigned>(std::stoul(t_.substr(p_, 4), nullptr, 16));
          if (v > 0xFF) return false;
          s->push_back(static_cast<char>(v));
          p_ += 4;
          break;
        }
        default:
          return false;
      }
    }
    return p_++ < t_.size();
  }
  bool Value(J* v) {
    Space();
    if (p_ >= t_.size()) return false;
    char c = t_[p_];
    if (c == '{') {
      v->k = J::kObj;
      ++p_;
      Space();
      // The empty object needs its own exit, as the loop expects a key at once. For the same
      // reason {"a":1,} is refused: behind the comma String finds a brace where a quote has to be.
      if (t_[p_] == '}') return ++p_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(&key)) return false;
        Space();
        if (t_[p_++] != ':') return false;
        J member;
        if (!Value(&member)) return false;
        v->keys.push_back(key);
        v->o[key] = std::move(member);
        Space();
        if (t_[p_] == ',') {
          ++p_;
          continue;
        }
        return t_[p_++] == '}';
      }
    }
    if (c == '[') {
      v->k = J::kArr;
      ++p_;
      Space();
      if (t_[p_] == ']') return ++p_, true;
      for (;;) {
        J e;
        if (!Value(&e)) return false;
        v->a.push_back(std::move(e));
        Space();
        if (t_[p_] == ',') {
          ++p_;
          continue;
        }
        return t_[p_++] == ']';
      }
    }
    if (c == '"') {
      v->k = J::kStr;
      return String(&v->s);
    }
    if (Lit("true")) return v->k = J::kBool, v->b = true, true;
    if (Lit("false")) return v->k = J::kBool, v->b = false, true;
    if (Lit("null")) return v->k = J::kNull, true;
    // What is left can only be an integer. With no digit and no minus sign p_ has not moved, and
    // the text is refused. For 1.5 this takes the 1 and leaves the point to the caller, which
    // expects a comma, a closing bracket or the end and fails.
    size_t start = p_;
    if (t_[p_] == '-') ++p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    if (p_ == start) return false;
    v->k = J::kNum;
    v->n = std::stoll(t_.substr(start, p_ - start));
    return true;
  }
  // A reference, not a copy: the text has to outlive the reader. A temporary will do in
  // JsonReader(...).Read(&doc), since it lives to the end of that full expression.
  const std::string& t_;
  size_t p_ = 0;
};

// ---- Fixtures ------------------------------------------------------------------------------

class KsbdumpTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  // Runs in the scratch folder, so tests can pass bare names such as demo.ksb and meet the same
  // names in the output.
  testutil::RunResult Ksbdump(const std::vector<std::string>& args) {
    return testutil::Run(KT_KSBDUMP, args, dir_.path().string(), "ksbdump");
  }
  // Runs codepack in the scratch folder on the image and the map; answers demo.ksb.
  std::string Build(const std::string& image, const std::string& map, const std::string& type,
                    const std::string& version, std::vector<std::string> more = {}) {
    WriteFile(Path("demo.tmp"), image);
    WriteFile(Path("demo.map"), map);
    std::vector<std::string> args = {"-c", "demo", "-t", type, "-v", version, "-d", "."};
    args.insert(args.end(), more.begin(), more.end());
    auto r = testutil::Run(KT_CODEPACK, args, dir_.path().string(), "codepack");
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadFile(Path("demo.ksb"));
  }
  // Parses the whole output, so it also shows that no message is mixed into the document. That
  // holds with status 2 as well: a run that met a damaged file still has to print complete JSON.
  J Json(const std::vector<std::string>& args, int status = 0) {
    auto r = Ksbdump(args);
    EXPECT_EQ(r.status, status) << r.out;
    J doc;
    EXPECT_TRUE(JsonReader(r.out).Read(&doc)) << r.out;
    return doc;
  }
  testutil::ScratchDir dir_;
};

// ---- The demo --------------------------------------------------------------------------------

TEST_F(KsbdumpTest, ListsTheDemoBuild) {
  // The demo's map places the data segment, with the two markers, at 0xa0 to 0xc0: an image
  // of 192 bytes holds it.
  std::string map = ReadFile(std::string(KT_SOURCE_DIR) + "/examples/demo/demo.map");
  // The glue's initial value "KRSB" stands in both slots, at 0xa8 and 0xac.
  std::string image = std::string("KRSBHDR\0\1\0", 10) + std::string(22, '\x90') +
                      std::string(4, '\0') + std::string(132, '\x90') + "KRSBKRSB" +
                      std::string(16, '\x90');
  // The pieces put 10 + 22 + 4 + 132 = 168 = 0xA8 bytes in front of the two slots, which is where
  // the map has its markers; 8 and 16 more make the 192.
  Build(image, map, "KRSB", "1");
  auto r = Ksbdump({"demo.ksb"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The numbers hang together: a data entry is a 4-byte length and the data, so PLAT takes 8
  // bytes, KRSB starts at 8 and takes 4 + 192 = 196, and KIsb starts at 204 and ends at 204 + 84 =
  // 288, the size of the data area. File offsets add the 32 bytes of the header, and 320 + 167 =
  // 487.
  EXPECT_EQ(r.out,
            "demo.ksb: 487 bytes, 3 types, 3 resources\n"
            "  file type 'KRSB', creator 'KRNX', version 3\n"
            "  data area at 32, 288 bytes; map at 320, 167 bytes\n"
            "type 'PLAT': 1 resource\n"
            "  id 0 \"demo\", attrs none, 4 bytes at 0 (file offset 32)\n"
            "    platform \"i386\"\n"
            "type 'KRSB': 1 resource\n"
            "  id 0 \"demo\", attrs none, 192 bytes at 8 (file offset 40)\n"
            "    code image: n 1, code type 'KRSB', version 1, size field 192 (equals the "
            "resource's size)\n"
            "type 'KIsb': 1 resource\n"
            "  id 0 \"demo\", attrs none, 80 bytes at 204 (file offset 236)\n"
            "    subroutine list \"demo\": count 2, 2 records\n"
            "      \"alpha\" at 0x000000A8, inside KRSB \"demo\"\n"
            "      \"beta\" at 0x000000AC, inside KRSB \"demo\"\n");
  r = Ksbdump({"--check", "demo.ksb"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "demo.ksb: ok\n");
  // Files are named as host paths or as DOS text.
  std::string dos = "C:" + Path("demo.ksb");
  for (char& c : dos) c = c == '/' ? '\\' : c;
  r = Ksbdump({"--check", dos, Path("demo.ksb")});
  EXPECT_EQ(r.out, dos + ": ok\n" + Path("demo.ksb") + ": ok\n");
}

// ---- JSON against the fixture ------------------------------------------------------------------

TEST_F(KsbdumpTest, JsonHoldsWhatTheFixturePutIn) {
  // Offsets of the slots in the 128-byte image. The last, 0x7c = 124, leaves just the four bytes
  // up to the image's end and still has to be reported as inside it.
  std::vector<std::pair<uint32_t, std::string>> markers = {
      {0x10, "ab"}, {0x64, "alpha"}, {0x7c, "beta9"}};
  std::vector<Rsrc> extra = {R("STR ", 5, "\x08greeting", "hello"), R("STR#", 128, ""),
                             R("DATA", -3, std::string(300, '\7'), "blob", 8)};
  // Set here with explicit lengths because the data has null bytes in it, at which a plain literal
  // would end: count 3, then "one", an empty string, and five bytes that include a quote and E9,
  // both of which have to be escaped in the JSON.
  extra[1].data = std::string("\0\3", 2) + "\x03one" + std::string(1, '\0') + "\x05th\"r\xe9";
  WriteFile(Path("extra.rsrc"), rsrcfixture::Write(extra, "rsrc", "KRNX"));
  std::string file =
      Build(WithSlots(Image(128, 2), markers), Map(markers), "DRVR", "7", {"-r", "extra.rsrc"});
  // The fixture's own reader gives the second opinion on the finished file, which also has the
  // resources that codepack added.
  std::vector<Rsrc> stored = rsrcfixture::Read(file);

  J doc = Json({"--json", "demo.ksb"});
  EXPECT_EQ(doc["ksbdump"].n, 1);
  ASSERT_EQ(doc["files"].a.size(), 1u);
  const J& f = doc["files"][0];
  EXPECT_EQ(f["file"].s, "demo.ksb");
  EXPECT_EQ(f["size"].n, static_cast<int64_t>(file.size()));
  EXPECT_EQ(f["error"].k, J::kNull);
  EXPECT_EQ(f["header"]["fileType"].s, "KRSB");
  EXPECT_EQ(f["header"]["creator"].s, "KRNX");
  EXPECT_EQ(f["header"]["version"].n, 3);
  EXPECT_EQ(f["header"]["mapOffset"].n, static_cast<int64_t>(rsrcfixture::GetBE32(file, 16)));
  EXPECT_EQ(f["header"]["mapSize"].n, static_cast<int64_t>(rsrcfixture::GetBE32(file, 20)));
  EXPECT_EQ(f["header"]["dataAreaSize"].n, static_cast<int64_t>(rsrcfixture::GetBE32(file, 28)));

  // Every resource, in map order, with the stored fields.
  std::vector<std::pair<std::string, const J*>> listed;
  // Flattens the types into one list in document order, which has to equal the order of stored.
  // The pointers lead into doc, so doc must stay unchanged while listed is in use.
  for (const J& t : f["types"].a) {
    for (const J& res : t["resources"].a) listed.emplace_back(t["type"].s, &res);
  }
  ASSERT_EQ(listed.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    const J& res = *listed[i].second;
    EXPECT_EQ(listed[i].first, stored[i].type) << i;
    EXPECT_EQ(res["id"].n, stored[i].id) << i;
    // An unnamed resource gives null and an empty name gives "". Both read as an empty s, so the
    // kind has to be compared as well.
    EXPECT_EQ(res["name"].k == J::kNull, !stored[i].named) << i;
    EXPECT_EQ(res["name"].s, stored[i].name) << i;
    EXPECT_EQ(res["size"].n, static_cast<int64_t>(stored[i].data.size())) << i;
    EXPECT_EQ(res["attrs"].n, stored[i].attrs) << i;
    int64_t at = res["fileOffset"].n;
    // fileOffset points at the 4-byte length in front of the data, hence the + 4. In the demo
    // build above, PLAT is listed at 32 and its bytes start at 36.
    EXPECT_EQ(file.substr(static_cast<size_t>(at) + 4, stored[i].data.size()), stored[i].data);
    EXPECT_EQ(res["error"].k, J::kNull);
  }
  // The decoded contents are what went into the build.
  auto find = [&listed](const std::string& type) -> const J& {
    for (const auto& [t, res] : listed) {
      if (t == type) return *res;
    }
    static const J kNone;
    ADD_FAILURE() << "no " << type;
    return kNone;
  };
  EXPECT_EQ(find("PLAT")["decoded"]["text"].s, "i386");
  const J& image = find("KRSB")["decoded"];
  EXPECT_EQ(image["n"].n, 2);
  EXPECT_EQ(image["codeType"].s, "DRVR");
  EXPECT_EQ(image["version"].n, 7);
  EXPECT_EQ(image["sizeField"].n, 128);
  EXPECT_TRUE(image["sizeMatches"].b);
  EXPECT_EQ(image["problems"].a.size(), 0u);
  const J& list = find("KIsb")["decoded"];
  EXPECT_EQ(list["name"].s, "demo");
  EXPECT_EQ(list["count"].n, 3);
  EXPECT_TRUE(list["endTag"].b);
  EXPECT_EQ(list["image"]["size"].n, 128);
  ASSERT_EQ(list["subroutines"].a.size(), markers.size());
  for (size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(list["subroutines"][i]["name"].s, markers[i].second);
    EXPECT_EQ(list["subroutines"][i]["address"].n, markers[i].first);
    EXPECT_TRUE(list["subroutines"][i]["inImage"].b);
  }
  EXPECT_EQ(find("STR ")["name"].s, "hello");
  EXPECT_EQ(find("STR ")["decoded"]["text"].s, "greeting");
  const J& strs = find("STR#")["decoded"];
  EXPECT_EQ(strs["count"].n, 3);
  ASSERT_EQ(strs["strings"].a.size(), 3u);
  EXPECT_EQ(strs["strings"][0].s, "one");
  EXPECT_EQ(strs["strings"][1].s, "");
  EXPECT_EQ(strs["strings"][2].s, "th\"r\xe9");
  EXPECT_EQ(find("DATA")["decoded"].k, J::kNull);
  // The copy does not take the attributes: the protected bit of DATA stays behind.
  EXPECT_FALSE(find("DATA")["protected"].b);
}

TEST_F(KsbdumpTest, JsonOfDamagedAndMissingFiles) {
  std::string file = Build(Image(64, 1), Map({}), "KRSB", "1");
  // The map stands at the end of the file, so with one byte less it reaches past the end, while
  // the header still gives its full size.
  WriteFile(Path("cut.ksb"), file.substr(0, file.size() - 1));
  J doc = Json({"--json", "--check", "--layout", "demo.ksb", "cut.ksb", "none.ksb"}, 2);
  ASSERT_EQ(doc["files"].a.size(), 3u);
  EXPECT_EQ(doc["files"][0]["problems"].a.size(), 0u);
  EXPECT_EQ(doc["files"][0]["layout"][0]["kind"].s, "header");
  const J& cut = doc["files"][1];
  EXPECT_EQ(cut["error"]["code"].n, 13);
  EXPECT_NE(cut["error"]["reason"].s.find("outside the file"), std::string::npos);
  EXPECT_FALSE(cut["problems"].a.empty());
  EXPECT_EQ(doc["files"][2]["error"]["code"].n, 7);
  EXPECT_EQ(doc["files"][2]["size"].k, J::kNull);
}

// ---- --extract
// -----------------------------------------------------------------------------------

TEST_F(KsbdumpTest, ExtractGivesBackTheExactBytesOfEachResource) {
  std::vector<Rsrc> extra = {R("STR ", 5, "\x05hello", "x"),
                             R("DATA", -3, std::string("\0\1\2", 3)), R("EMPT", 9, "")};
  WriteFile(Path("extra.rsrc"), rsrcfixture::Write(extra));
  codefixture::Markers markers = {{0x20, "alpha"}};
  std::string file =
      Build(WithSlots(Image(100, 1), markers), Map(markers), "CIN", "3", {"-r", "extra.rsrc"});
  std::vector<Rsrc> stored = rsrcfixture::Read(file);
  // PLAT, KRSB and KIsb from the build and three from extra.rsrc. The count is checked so that the
  // loop cannot pass by running over too few.
  ASSERT_EQ(stored.size(), 6u);
  for (const Rsrc& r : stored) {
    std::string arg = r.type + ":" + std::to_string(r.id);
    auto run = Ksbdump({"--extract", arg, "out.bin", "demo.ksb"});
    EXPECT_EQ(run.status, 0) << arg << run.out;
    EXPECT_EQ(run.out, "") << arg;
    EXPECT_EQ(ReadFile(Path("out.bin")), r.data) << arg;
    // To the standard output, byte for byte.
    run = Ksbdump({"--extract", arg, "-", "demo.ksb"});
    EXPECT_EQ(run.status, 0) << arg;
    EXPECT_EQ(run.out, r.data) << arg;
  }
  // A short type is filled with blanks.
  EXPECT_EQ(Ksbdump({"--extract", "STR:5", "-", "demo.ksb"}).out, "\x05hello");
  auto missing = Ksbdump({"--extract", "KRSB:1", "out.bin", "demo.ksb"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "ksbdump: demo.ksb: there is no resource 'KRSB' id 1\n");
  // A device that takes no more says why.
  if (testutil::Exists("/dev/full")) {
    auto full = Ksbdump({"--extract", "STR:5", "/dev/full", "demo.ksb"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.out, "ksbdump: /dev/full: cannot be written: disk full\n");
  }
  // The file it reads is never its output, under its own name or another.
  std::filesystem::create_symlink("demo.ksb", Path("other.ksb"));
  // The link has another name but leads to the same file, so a comparison of names would miss it.
  // Opening the output for writing could empty the very file that is to be read, which is why its
  // bytes are compared afterwards.
  for (const char* out : {"demo.ksb", "other.ksb"}) {
    auto self = Ksbdump({"--extract", "STR:5", out, "demo.ksb"});
    EXPECT_EQ(self.status, 2) << out;
    EXPECT_EQ(self.out,
              "ksbdump: " + std::string(out) + ": is the resource file it is extracted from\n");
    EXPECT_EQ(ReadFile(Path("demo.ksb")), file) << out;
  }
}

// ---- --check
// ---------------------------------------------------------------------------------------

TEST_F(KsbdumpTest, CheckNamesTheProblemOfADamagedBuild) {
  codefixture::Markers markers = {{0x30, "alpha"}, {0x40, "beta"}};
  std::string file = Build(WithSlots(Image(96, 1), markers), Map(markers), "KRSB", "2");
  auto ok = Ksbdump({"--check", "demo.ksb"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "demo.ksb: ok\n");

  // The subroutine list's count field, behind "\0\1KRSB\4demo\0" and the zero word.
  size_t list = file.find(std::string("\0\1KRSB\4demo", 11));
  ASSERT_NE(list, std::string::npos);
  std::string count = file;
  // The 14 is 2 + 4 + 1 + 4 + 1 bytes up to and with the null, and 2 for the zero word. The field
  // is big-endian, and 3 disagrees with the two records.
  count.replace(list + 14, 4, BE32(3));
  WriteFile(Path("count.ksb"), count);
  // The image's size field (n = 1: at 24 + 16) behind the image's length word.
  size_t image = file.find(std::string("\0\0\0\x60", 4));
  ASSERT_NE(image, std::string::npos);
  std::string size = file;
  // The 4 steps over the length word, the 40 leads to the field inside the image. Unlike the
  // count, this field is little-endian: 50 00 00 00 is 80, against a real size of 0x60 = 96.
  size.replace(image + 4 + 40, 4, std::string("\x50\0\0\0", 4));
  WriteFile(Path("size.ksb"), size);
  WriteFile(Path("cut.ksb"), file.substr(0, file.size() - 20));

  // The sound file goes last to show that the run goes on behind the damaged ones, although the
  // status stays 2.
  auto r = Ksbdump({"--check", "count.ksb", "size.ksb", "cut.ksb", "demo.ksb"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "count.ksb: 'KIsb' id 0 \"demo\": the count field says 3; the list holds 2 records\n"
            "size.ksb: 'KRSB' id 0 \"demo\": the size field holds 80; the image is 96 bytes\n"
            "cut.ksb: the header places the map (offset " +
                std::to_string(rsrcfixture::GetBE32(file, 16)) + ", size " +
                std::to_string(rsrcfixture::GetBE32(file, 20)) + ") outside the file (" +
                std::to_string(file.size() - 20) +
                " bytes)\n"
                "demo.ksb: ok\n");
  // Without --check, the damaged count and size are listed and the run succeeds; the cut
  // file cannot be listed.
  EXPECT_EQ(Ksbdump({"count.ksb", "size.ksb"}).status, 0);
  auto cut = Ksbdump({"cut.ksb"});
  EXPECT_EQ(cut.status, 2);
  // With start 0, rfind can match at position 0 alone, so this tests how the text begins and
  // leaves the numbers behind it open.
  EXPECT_EQ(cut.out.rfind("ksbdump: cut.ksb: not a resource file: the header places the map", 0),
            0u)
      << cut.out;
}

// ---- --layout
// ---------------------------------------------------------------------------------------

TEST_F(KsbdumpTest, LayoutShowsTheGapAndTheOverlapOfAHandMadeFile) {
  // Two resources, AAAA at 0 and BBBB at 16 of the data area, 8 unused bytes between them.
  std::string file = rsrcfixture::Write({R("AAAA", 1, "abcd"), R("BBBB", 2, "efgh")});
  size_t mapSize = rsrcfixture::GetBE32(file, 20);
  // The written file has the two 8-byte entries at 32 and 40 and the map at 48. Eight zero bytes
  // put in at 40 move BBBB to 48 and the map to 56.
  std::string gap = file.substr(0, 40) + std::string(8, '\0') + file.substr(40);
  for (size_t h : {size_t{0}, size_t{56}}) {  // the header and the map's copy
    // The map begins with a copy of the file header, so the new map offset, 56, and the new data
    // area size, 56 - 32 = 24, go into both at the same distances.
    gap.replace(h + 16, 4, BE32(56));
    gap.replace(h + 28, 4, BE32(24));
  }
  // The reference of BBBB: from the map at 56 come 52 bytes of map header, 4 + 24 of type list and
  // the 20 of AAAA's reference, which makes 156. The data offset stands 12 bytes into a reference.
  size_t ref2 = 56 + 52 + 4 + 24 + 20;
  gap.replace(ref2 + 12, 4, BE32(16));
  ASSERT_EQ(gap.size(), 56 + mapSize);
  WriteFile(Path("gap.ksb"), gap);
  std::string overlap = gap;
  // BBBB now points at AAAA's entry, so both claim the 8 bytes at file offset 32: 4 of length and
  // 4 of data.
  overlap.replace(ref2 + 12, 4, BE32(0));
  WriteFile(Path("overlap.ksb"), overlap);

  auto r = Ksbdump({"--layout", "gap.ksb"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "gap.ksb: layout of 176 bytes\n"
            "      offset  hex               size  region\n"
            "           0  0x00000000          32  file header\n"
            "          32  0x00000020           8  data entry of 'AAAA' id 1: 4 bytes\n"
            "          40  0x00000028           8  gap: 8 bytes that no region holds\n"
            "          48  0x00000030           8  data entry of 'BBBB' id 2: 4 bytes\n"
            "          56  0x00000038          52  map header\n"
            "         108  0x0000006C          28  type list (2 types)\n"
            "         136  0x00000088          20  references of 'AAAA' (1 resource)\n"
            "         156  0x0000009C          20  references of 'BBBB' (1 resource)\n");
  // A gap is read as it is; an overlap makes --check fail.
  EXPECT_EQ(Ksbdump({"--check", "gap.ksb"}).out, "gap.ksb: ok\n");
  r = Ksbdump({"--layout", "--check", "overlap.ksb"});
  EXPECT_EQ(r.status, 2);
  std::string shared =
      "overlap: data entry of 'AAAA' id 1: 4 bytes and data entry of 'BBBB' id 2: 4 bytes share 8 "
      "bytes\n";
  EXPECT_NE(r.out.find("          32  0x00000020           8  " + shared), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("overlap.ksb: " + shared), std::string::npos) << r.out;
}

// ---- Damaged files and the command line
// ------------------------------------------------------------

TEST_F(KsbdumpTest, DamagedFilesNeverCrashIt) {
  // The STR# literal is split because \x takes as many hex digits as follow: "\x01a" would be the
  // single byte 1A instead of 01 and the letter a.
  std::vector<Rsrc> extra = {R("STR ", 5, "\x05hello", "x"), R("STR#", 6,
                                                               std::string("\0\2", 2) + "\x01"
                                                                                        "a\x01"
                                                                                        "b")};
  WriteFile(Path("extra.rsrc"), rsrcfixture::Write(extra));
  std::string file = Build(WithSlots(Image(80, 1), {{0x10, "ab"}, {0x20, "cde"}}),
                           Map({{0x10, "ab"}, {0x20, "cde"}}), "KRSB", "1", {"-r", "extra.rsrc"});
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--check"}, {"--layout"}, {"--json", "--check", "--layout"}, {"--json"}};
  // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing
  // "corruption 17" comes back with the same bytes as long as the build stays the same.
  std::mt19937 rng(77);
  int runs = 0;
  auto expectSound = [&](const std::string& bytes, const std::string& what) {
    WriteFile(Path("d.ksb"), bytes);
    // The counter runs on over both loops below, so the five modes take turns: the cut at 0 is
    // listed plainly, the cut at 3 goes through --check.
    std::vector<std::string> args = modes[static_cast<size_t>(runs++) % modes.size()];
    args.push_back("d.ksb");
    auto r = Ksbdump(args);
    EXPECT_TRUE(r.status == 0 || r.status == 2) << what << " status " << r.status << "\n" << r.out;
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.out.find("ASSERT"), std::string::npos) << what << r.out;
    EXPECT_EQ(r.out.find("MGERR"), std::string::npos) << what << r.out;
    if (args[0] == "--json") {
      J doc;
      // Cuts the output behind its last brace, so text after the document is not judged here. With
      // no brace at all, npos + 1 wraps to 0 and the reader gets an empty text, which fails.
      EXPECT_TRUE(JsonReader(r.out.substr(0, r.out.rfind('}') + 1)).Read(&doc)) << what << r.out;
    }
  };
  for (size_t n = 0; n < file.size(); n += 3)
    expectSound(file.substr(0, n), "cut at " + std::to_string(n));
  for (int i = 0; i < 150; ++i) {
    std::string bytes = file;
    for (int c = 0, k = 1 + static_cast<int>(rng() % 4); c < k; ++c) {
      // One to four bytes are written. A place can come up twice and a new value can equal the old
      // one, so a copy may be less damaged than k says, or not at all.
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    expectSound(bytes, "corruption " + std::to_string(i));
  }
}

TEST_F(KsbdumpTest, CommandLine) {
  auto help = Ksbdump({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: ksbdump [--json] [--layout] [--check] FILE...\n", 0), 0u);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // None of the named files exists in the folder, so the expected messages also show that the
  // command line is judged before a file is opened.
  const std::vector<Case> cases = {
      {{}, "ksbdump: no FILE given\n"},
      {{"--list", "a.ksb"}, "ksbdump: \"--list\" is not an option\n"},
      {{"--extract", "KRSB:0"}, "ksbdump: --extract needs TYPE:ID and OUT\n"},
      {{"--extract", "KRSB", "out", "a.ksb"},
       "ksbdump: --extract: \"KRSB\" is not TYPE:ID (ID a decimal number)\n"},
      {{"--extract", "KRSB:0", "out", "a.ksb", "b.ksb"},
       "ksbdump: --extract takes exactly one FILE\n"},
      {{"--json", "--extract", "KRSB:0", "out", "a.ksb"},
       "ksbdump: --extract does not go with --json, --layout or --check\n"},
  };
  for (const Case& c : cases) {
    auto r = Ksbdump(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("usage: ksbdump"), std::string::npos) << c.message;
  }
  // After "--" every argument is a file.
  auto r = Ksbdump({"--check", "--", "--help"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "--help: cannot be opened: not found\n");
  // One file that cannot be read makes the run fail; the others are still listed.
  Build(Image(64, 0), Map({}), "KRSB", "1");
  r = Ksbdump({"none.ksb", "demo.ksb"});
  EXPECT_EQ(r.status, 2);
  // The compared text runs on into the first line of demo.ksb's listing, which shows that the run
  // did not stop at the missing file.
  EXPECT_EQ(r.out.rfind("ksbdump: none.ksb: cannot be opened: not found\ndemo.ksb: ", 0), 0u)
      << r.out;
}

}  // namespace
