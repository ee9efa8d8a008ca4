// The description reader: lines of blank-separated tokens (words, 'types' and "strings"
// with the escapes of the library's escape codec), statements at the top level, data
// statements inside `resource ... end`, and the checks that keep a description inside
// what the resource manager can write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "ksbdump.h"
#include "ksbpack.h"
#include "platform/hostio.h"
#include "support/strutil.h"

namespace {

// Reads exactly size bytes of the file host into to: kIoErr when it cannot be opened or
// read, or holds another number of bytes than it did when it was measured.
int32_t ReadExactly(const std::string& host, int64_t size, uint8_t* to) {
  // The caller provides room for size bytes at to. On failure part of them may already be
  // overwritten.
  int fd = HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kIoErr;
  size_t want = static_cast<size_t>(size), done = 0;
  bool ok = true;
  // One read may bring fewer bytes than asked, so the loop goes on until all are in. An
  // interrupted read is tried again; an end of file before that point gives n as 0 and fails.
  while (ok && done < want) {
    ssize_t n = HIORead(fd, to + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // A file that grew since it was measured is not the file that was checked.
  uint8_t more;
  ssize_t extra;
  do {
    // With a measured size of 10, a file now 9 bytes long has already failed in the loop, and one
    // of 11 gives extra as 1 here, which fails too. The read is skipped after a failure.
    extra = ok ? HIORead(fd, &more, 1) : 0;
  } while (extra < 0 && errno == EINTR);
  HIOClose(fd);
  return ok && extra == 0 ? kNoErr : kIoErr;
}

// The largest file the format holds: its sizes and offsets are signed 32-bit.
constexpr int64_t kMaxFile = INT32_MAX;
// The fixed costs that used_ is counted with. A description without resources stands at 32 + 56 =
// 88 bytes; a resource adds a reference entry, and the first of its type a type entry too.
constexpr int64_t kHeaderBytes = 32, kMapFixed = 56, kTypeEntry = 12, kRefEntry = 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The quotes decide the kind. Keywords are compared only with kWord tokens, so a quoted "end" is a
// string and does not close a block.
enum class TokKind { kWord, kType, kString };

struct Token {
  TokKind kind = TokKind::kWord;
  std::string text;  // the word, or the decoded bytes between the quotes
  // Counted from 1 in bytes, at the opening quote for quoted tokens. A tab counts as one column.
  int32_t column = 0;
};

std::string Who(const KpResource& r) {
  return KdQuote(KdTypeText(r.type), '\'') + " " + std::to_string(r.id);
}

// Thrown at the first problem and caught in KpParse, which hands its position and message to the
// caller as a KpError.
struct Fault {
  KpPos pos;
  std::string message;
};

// A line-driven state machine: Run splits a line into toks_, and block_ picks the method that
// handles it. The methods fill the KpDesc as they go, while used_ keeps count of the file size it
// would lead to. What depends on the whole description waits for Finish. One Reader reads one
// description, since nothing is reset between runs.
class Reader {
 public:
  Reader(const std::string& text, const std::string& dir, KpDesc* desc)
      : text_(text), dir_(dir), d_(desc) {}
  // Throws Fault at the first problem.
  void Run();

 private:
  // kStrings lies inside kResource and returns to it, so a strings block needs its own end before
  // that of the resource. The other blocks return to kTop.
  enum class Block { kTop, kResource, kStrings, kDataOrder, kNameOrder };

  // Uses the current line, so it suits only problems in the line being read. Code that blames an
  // earlier line, such as Materialize and Finish, throws a Fault with a stored position.
  [[noreturn]] void Fail(int32_t column, const std::string& message) const {
    throw Fault{{line_, column}, message};
  }
  void Tokenize(const char* p, const char* end);
  void Top();
  void Body();
  void StringsLine();
  void OrderLine();
  void Finish();

  // Token access for the statement being read.
  const Token& Need(size_t i, const char* what) const {
    // A missing token is reported just behind the end of the line, where it would have stood.
    if (i >= toks_.size()) {
      int32_t col = toks_.empty() ? 1 : EndColumn();
      Fail(col, std::string("expected ") + what);
    }
    return toks_[i];
  }
  int32_t EndColumn() const { return lineLen_ + 1; }
  // n counts the keyword too: a statement with one operand calls NoMore(2).
  void NoMore(size_t n) const {
    if (toks_.size() > n) Fail(toks_[n].column, "unexpected " + Show(toks_[n]) + " here");
  }
  static std::string Show(const Token& t) {
    if (t.kind == TokKind::kWord) return "\"" + t.text + "\"";
    return KdQuote(t.text, t.kind == TokKind::kType ? '\'' : '"');
  }
  OSType TypeAt(size_t i) const;
  int32_t IdAt(size_t i) const;
  uint32_t WordValueAt(size_t i, const char* what) const;
  const std::string& StringAt(size_t i, const char* what) const;
  void Once(const std::string& keyword, KpPos* seen);
  void Append(const std::string& bytes, int32_t column);
  void AppendFile(const Token& t);
  void ReadDataFile(const Token& t, const std::string& host, std::string* to);
  void Materialize();
  void CheckRoom(int64_t more, int32_t column) const;
  int32_t FindResource(OSType type, int32_t id) const;

  // Only a reference, so the text must outlive the Reader.
  const std::string& text_;
  std::string dir_;
  KpDesc* d_;
  int32_t line_ = 0, lineLen_ = 0;
  std::vector<Token> toks_;
  Block block_ = Block::kTop;
  KpPos blockStart_;
  // What the file holds so far: header, map and every finished data entry.
  int64_t used_ = kHeaderBytes + kMapFixed;
  std::set<OSType> types_;
  // Indices rather than pointers, because the vector of resources moves its elements as it grows.
  std::map<std::pair<OSType, int32_t>, int32_t> ids_;  // to the resource's index
  std::vector<std::string> strings_;
  // The size of the open string list: its 2-byte count plus a length byte and the bytes of each
  // string.
  int32_t stringsBytes_ = 0;
  // The data file of the current resource not read yet, as named and where.
  std::string pendingShown_;
  // Lets Materialize blame the line that named the file, though the read happens at a later one.
  KpPos pendingPos_;
  // Statements given once, where they were given.
  std::map<std::string, KpPos> once_;
  struct OrderEntry {
    OSType type = 0;
    int32_t id = 0;
    KpPos pos;
  };
  std::vector<OrderEntry> dataOrder_, nameOrder_;
  void ResolveOrder(const std::vector<OrderEntry>& entries, KpPos end, bool names,
                    std::vector<int32_t>* out) const;
  KpPos dataOrderEnd_, nameOrderEnd_;
  // A line of 0 means the statement was not given, as real lines count from 1.
  KpPos mapAttrPos_, lineEndPos_, versionPos_;
};

// Splits one line into tokens. A '#' outside quotes begins a comment.
void Reader::Tokenize(const char* p, const char* end) {
  toks_.clear();
  const char* start = p;
  while (p < end) {
    char c = *p;
    int32_t column = static_cast<int32_t>(p - start) + 1;
    if (c == ' ' || c == '\t') {
      ++p;
    } else if (c == '#') {
      break;
    } else if (c == '\'' || c == '"') {
      Token t;
      t.kind = c == '\'' ? TokKind::kType : TokKind::kString;
      t.column = column;
      ++p;
      bool closed = false;
      while (p < end) {
        // Tested before the escape decoder runs, so a bare quote of the same kind closes the
        // token, while the other kind is ordinary text. Nothing between the quotes is also a
        // token, with an empty text.
        if (*p == c) {
          closed = true;
          ++p;
          break;
        }
        t.text.push_back(static_cast<char>(DecodeEscapedChar(&p, end)));
      }
      if (!closed) {
        Fail(column, c == '\'' ? "the type's quote is not closed on its line"
                               : "the string's quote is not closed on its line");
      }
      toks_.push_back(std::move(t));
    } else {
      // Compared as an unsigned byte: where char is signed, bytes from 128 up would otherwise be
      // negative.
      uint8_t b = static_cast<uint8_t>(c);
      if (b < 33 || b > 126) {
        Fail(column, "unexpected byte " + KdQuote(std::string(1, c), '"') + " outside quotes");
      }
      Token t;
      t.column = column;
      while (p < end) {
        uint8_t x = static_cast<uint8_t>(*p);
        // A quote or '#' ends a word without a blank before it, so text"abc" gives two tokens. The
        // first byte has passed the tests above, so the word is never empty.
        if (x < 33 || x > 126 || x == '#' || x == '\'' || x == '"') break;
        t.text.push_back(*p++);
      }
      toks_.push_back(std::move(t));
    }
  }
}

OSType Reader::TypeAt(size_t i) const {
  const Token& t = Need(i, "a type in single quotes ('PLAT')");
  if (t.kind != TokKind::kType) {
    Fail(t.column, "expected a type in single quotes ('PLAT'), found " + Show(t));
  }
  // Counted after decoding, so an escape counts as the byte it stands for. Blanks belong to the
  // type: 'STR ' is right and 'STR' is refused as 3 bytes.
  if (t.text.size() != 4) {
    Fail(t.column,
         "the type " + Show(t) + " is " + std::to_string(t.text.size()) + " bytes; a type is 4");
  }
  // Copies the four bytes in the order they stand in the text, without swapping them for the
  // machine.
  OSType type;
  std::memcpy(&type, t.text.data(), 4);
  return type;
}

int32_t Reader::IdAt(size_t i) const {
  const Token& t = Need(i, "an id (a decimal number)");
  const std::string& s = t.text;
  size_t digits = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // A sign alone is refused, since at least one digit must follow it. The same test keeps the
  // later look at s[0] from meeting an empty text.
  bool ok = t.kind == TokKind::kWord && s.size() > digits;
  for (size_t k = digits; ok && k < s.size(); ++k) ok = s[k] >= '0' && s[k] <= '9';
  if (!ok) Fail(t.column, "expected an id (a decimal number), found " + Show(t));
  long long v = 0;
  for (size_t k = digits; k < s.size(); ++k) {
    v = v * 10 + (s[k] - '0');
    // Stops before a long row of digits can overflow v. Any value that gets here is already beyond
    // the range, so it is refused below with either sign.
    if (v > 1LL << 32) break;
  }
  // The sign is applied in 64 bits, so that -2147483648 passes although 2147483648 would not.
  if (s[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) {
    Fail(t.column, "the id " + s + " is outside -2147483648 to 2147483647");
  }
  return static_cast<int32_t>(v);
}

// A 32-bit word: 0x and hex digits, or decimal digits.
uint32_t Reader::WordValueAt(size_t i, const char* what) const {
  const Token& t = Need(i, what);
  const std::string& s = t.text;
  // Needs a digit behind the prefix: a bare 0x is read as decimal and refused at the x.
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  bool ok = t.kind == TokKind::kWord && !s.empty();
  uint64_t v = 0;
  for (size_t k = hex ? 2 : 0; ok && k < s.size(); ++k) {
    char c = s[k];
    int digit = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
    ok = digit >= 0;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit < 0 ? 0 : digit);
    // Tested after each digit, so v stays small enough for the next step: 0xFFFFFFFF passes, and
    // one more digit is refused before 64 bits could overflow.
    if (v > UINT32_MAX) {
      Fail(t.column, "the value " + s + " does not fit 32 bits");
    }
  }
  if (!ok) Fail(t.column, std::string("expected ") + what + ", found " + Show(t));
  return static_cast<uint32_t>(v);
}

const std::string& Reader::StringAt(size_t i, const char* what) const {
  const Token& t = Need(i, what);
  if (t.kind != TokKind::kString)
    Fail(t.column, std::string("expected ") + what + ", found " + Show(t));
  return t.text;
}

// Called once the operands have been checked, so a malformed repeat is reported for its operand
// first. once_ also tells Finish which statements were given and where; seen, when not null, gets
// the same position.
void Reader::Once(const std::string& keyword, KpPos* seen) {
  auto it = once_.find(keyword);
  if (it != once_.end()) {
    Fail(toks_[0].column,
         keyword + " is given twice (first at line " + std::to_string(it->second.line) + ")");
  }
  once_[keyword] = {line_, toks_[0].column};
  if (seen) *seen = {line_, toks_[0].column};
}

// To be called before more bytes join the current resource. used_ does not hold that resource's
// data until its end, so its size is taken off here. Everything is subtracted from the limit
// rather than added up, which keeps a huge more from overflowing.
void Reader::CheckRoom(int64_t more, int32_t column) const {
  // 3 for the pad bytes behind the data.
  if (more > kMaxFile - used_ - 3 - KpDataSize(d_->resources.back())) {
    Fail(column, "the file would be larger than 2147483647 bytes, the most the format holds");
  }
}

// The room is checked before Materialize, so a description that is too large is refused without
// reading the waiting file. Even empty bytes cause that file to be read.
void Reader::Append(const std::string& bytes, int32_t column) {
  CheckRoom(static_cast<int64_t>(bytes.size()), column);
  Materialize();
  d_->resources.back().data += bytes;
}

// More data follows a data file that was to be read when added: it is read now.
void Reader::Materialize() {
  // While a file is waiting, data is empty: a file is put off only when nothing precedes it, and
  // whatever follows comes through here first. The resize therefore covers no earlier bytes. No
  // room check is needed, as KpDataSize has counted the file since it was named.
  KpResource& r = d_->resources.back();
  if (r.dataFile.empty()) return;
  r.data.resize(static_cast<size_t>(r.dataFileSize));
  if (KpReadDataFile(r, reinterpret_cast<uint8_t*>(r.data.data())) != kNoErr) {
    throw Fault{pendingPos_, "cannot read " + pendingShown_ + ": it cannot be read whole"};
  }
  // From here on KpDataSize goes by data. Leaving the name in place would make it count the file
  // and miss what is appended.
  r.dataFile.clear();
  r.dataFileSize = 0;
}

// Puts the file off when it is the first data of the resource, otherwise reads it at once behind
// what is there. In both cases its size is fixed by the stat here, and a later read of another
// length fails.
void Reader::ReadDataFile(const Token& t, const std::string& host, std::string* to) {
  std::string shown = KdQuote(t.text, '"');
  struct stat st;
  errno = 0;
  if (HIOStat(host.c_str(), &st) != 0) {
    Fail(t.column, "cannot read " + shown + ": " +
                       (errno == ENOENT || errno == ENOTDIR ? "not found" : std::strerror(errno)));
  }
  // A pipe or a device might never end.
  if (!S_ISREG(st.st_mode)) Fail(t.column, "cannot read " + shown + ": not a regular file");
  // Comes before any memory is taken, so an oversized file is refused by its measured size alone.
  CheckRoom(static_cast<int64_t>(st.st_size), t.column);
  KpResource& r = d_->resources.back();
  if (r.data.empty() && r.dataFile.empty()) {
    // The whole data so far: read when the resource is added, once it opens now.
    int fd = HIOOpen(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(t.column, "cannot read " + shown + ": it cannot be read whole");
    HIOClose(fd);
    // A name that is not empty is what marks the resource as waiting, so a file of 0 bytes waits
    // like any other.
    r.dataFile = host;
    r.dataFileSize = static_cast<int64_t>(st.st_size);
    r.dataFilePos = {line_, t.column};
    r.dataFileShown = shown;
    pendingShown_ = shown;
    pendingPos_ = {line_, t.column};
    return;
  }
  // Must come before the size is taken below: to is the data of this same resource, and a file
  // waiting there has to be in place before the second one goes behind it.
  Materialize();
  // Read straight behind the data so far.
  size_t at = to->size();
  to->resize(at + static_cast<size_t>(st.st_size));
  if (ReadExactly(host, static_cast<int64_t>(st.st_size),
                  reinterpret_cast<uint8_t*>(to->data()) + at) != kNoErr) {
    Fail(t.column, "cannot read " + shown + ": it cannot be read whole");
  }
}

void Reader::AppendFile(const Token& t) {
  // A zero byte would cut the name short in the system calls, which would then open another file
  // than the one shown.
  if (t.text.empty() || t.text.find('\0') != std::string::npos) {
    Fail(t.column, "a data file's name is not empty and holds no zero byte");
  }
  // Relative names go by the description's folder, not the directory the run was started in:
  // "a.bin" with the folder /src gives /src/a.bin.
  std::string host = t.text[0] == '/' ? t.text : dir_ + "/" + t.text;
  ReadDataFile(t, host, &d_->resources.back().data);
  // Recorded even when the read is put off, so that the caller can compare every data file with
  // its output.
  d_->dataFiles.push_back({host, {line_, t.column}});
}

// Returns the index in d_->resources, or -1. A resource is found from its opening line on, before
// its block has ended.
int32_t Reader::FindResource(OSType type, int32_t id) const {
  auto it = ids_.find({type, id});
  return it == ids_.end() ? -1 : it->second;
}

// Handles a line outside any block. A statement stores its value only after its operands have been
// checked; resource and the order statements also switch block_, which sends the following lines
// elsewhere.
void Reader::Top() {
  const std::string& k = toks_[0].text;
  if (toks_[0].kind != TokKind::kWord)
    Fail(toks_[0].column, "expected a statement, found " + Show(toks_[0]));
  if (k == "resource") {
    KpResource r;
    r.type = TypeAt(1);
    r.pos = {line_, toks_[1].column};
    r.id = IdAt(2);
    size_t i = 3;
    if (i < toks_.size() && toks_[i].kind == TokKind::kString) {
      const std::string& name = toks_[i].text;
      if (name.empty()) Fail(toks_[i].column, "a name is 1 to 255 bytes; leave it out for none");
      if (name.size() > 255) {
        Fail(toks_[i].column,
             "the name is " + std::to_string(name.size()) + " bytes; a name is at most 255");
      }
      r.named = true;
      r.name = name;
      ++i;
    }
    // protected and attributes may come in any order and more than once; their bits are joined. A
    // name is looked for only straight after the id, so a string here is refused.
    for (; i < toks_.size(); ++i) {
      const Token& t = toks_[i];
      if (t.kind == TokKind::kWord && t.text == "protected") {
        r.attrs |= 0x08;
      } else if (t.kind == TokKind::kWord && t.text == "attributes") {
        // Steps onto the operand, which the loop then passes over. When it is missing, Need throws
        // before toks_[i] is used.
        uint32_t v = WordValueAt(++i, "an attribute word (0x...)");
        if (v & 0x02) {
          Fail(toks_[i].column,
               "the changed bit 0x02 is never stored in a file: the write-back clears it");
        }
        r.attrs |= static_cast<int32_t>(v);
      } else {
        Fail(t.column, "unexpected " + Show(t) +
                           " here (a name in double quotes, protected "
                           "or attributes)");
      }
    }
    auto seen = ids_.find({r.type, r.id});
    if (seen != ids_.end()) {
      Fail(r.pos.column,
           "duplicate resource " + Who(r) + " (first at line " +
               std::to_string(d_->resources[static_cast<size_t>(seen->second)].pos.line) + ")");
    }
    // Everything the resource takes except its data: the reference, the 4-byte length in front of
    // the data, the name with its length byte, and a type entry for the first of a type. A first
    // resource named "Main" costs 20 + 4 + 5 + 12 = 41 bytes.
    int64_t cost = kRefEntry + 4 + (r.named ? 1 + static_cast<int64_t>(r.name.size()) : 0) +
                   (types_.count(r.type) ? 0 : kTypeEntry);
    if (cost > kMaxFile - used_) {
      Fail(r.pos.column,
           "the file would be larger than 2147483647 bytes, the most the format holds");
    }
    used_ += cost;
    // Takes the size before the push below, which is the index the resource is about to get.
    ids_[{r.type, r.id}] = static_cast<int32_t>(d_->resources.size());
    types_.insert(r.type);
    // From here to its end the resource is d_->resources.back(), which the data statements rely
    // on. No other resource can begin before block_ is back at kTop.
    d_->resources.push_back(std::move(r));
    block_ = Block::kResource;
    blockStart_ = {line_, 1};
    return;
  }
  if (k == "file-type" || k == "creator" || k == "map-file-type" || k == "map-creator") {
    OSType t = TypeAt(1);
    NoMore(2);
    Once(k, nullptr);
    if (k == "file-type") d_->fileType = t;
    if (k == "creator") d_->creator = t;
    // The flag records that the type was given at all, which the value alone would not tell.
    if (k == "map-file-type") d_->mapFileType = t, d_->hasMapFileType = true;
    if (k == "map-creator") d_->mapCreator = t, d_->hasMapCreator = true;
    return;
  }
  if (k == "version") {
    uint32_t v = WordValueAt(1, "a version (2 or 3)");
    NoMore(2);
    // Compares the value, not the spelling, so 0x3 is taken as well as 3.
    if (v != 2 && v != 3) {
      Fail(toks_[1].column,
           "version " + toks_[1].text + ": the resource manager reads versions 2 and 3");
    }
    Once(k, &versionPos_);
    d_->version = static_cast<int32_t>(v);
    return;
  }
  if (k == "line-end") {
    for (size_t i = 1; i <= 2; ++i) {
      const Token& t = Need(i, "two bytes in hex (0D 0A)");
      // The length is tested first, so a single digit or a form like 0x0D is refused and neither
      // index goes past the text.
      int hi = t.text.size() == 2 ? HexDigit(t.text[0]) : -1;
      int lo = t.text.size() == 2 ? HexDigit(t.text[1]) : -1;
      if (t.kind != TokKind::kWord || hi < 0 || lo < 0) {
        Fail(t.column, "expected a byte as two hex digits, found " + Show(t));
      }
      d_->lineEnd[i - 1] = static_cast<uint8_t>(hi * 16 + lo);
    }
    NoMore(3);
    Once(k, &lineEndPos_);
    return;
  }
  if (k == "map-attributes") {
    uint32_t v = WordValueAt(1, "an attribute word (0x...)");
    NoMore(2);
    Once(k, &mapAttrPos_);
    d_->mapAttr = v;
    return;
  }
  if (k == "empty-name-list") {
    NoMore(1);
    Once(k, nullptr);
    d_->emptyNameList = true;
    return;
  }
  if (k == "data-order" || k == "name-order") {
    NoMore(1);
    Once(k, nullptr);
    block_ = k == "data-order" ? Block::kDataOrder : Block::kNameOrder;
    blockStart_ = {line_, 1};
    return;
  }
  if (k == "end") Fail(toks_[0].column, "end without a resource, strings or order block to end");
  Fail(toks_[0].column, "unknown statement " + Show(toks_[0]));
}

// Handles one line inside a resource. The data statements add up: each one appends to what the
// lines before it gave.
void Reader::Body() {
  const Token& k = toks_[0];
  KpResource& r = d_->resources.back();
  if (k.kind == TokKind::kWord && k.text == "end") {
    NoMore(1);
    int64_t entry = 4 + KpDataSize(r);
    // Adds the data and its padding to a multiple of 4; the length's own 4 bytes were counted when
    // the resource began. For 5 bytes of data, entry is 9, the padding 3, and used_ grows by 9 + 3
    // - 4 = 8.
    used_ += entry + (4 - entry % 4) % 4 - 4;
    block_ = Block::kTop;
    return;
  }
  if (k.kind == TokKind::kWord && k.text == "text") {
    const std::string& s = StringAt(1, "a string in double quotes");
    NoMore(2);
    Append(s, toks_[1].column);
  } else if (k.kind == TokKind::kWord && k.text == "string") {
    const std::string& s = StringAt(1, "a string in double quotes");
    NoMore(2);
    if (s.size() > 255) {
      Fail(toks_[1].column,
           "the string is " + std::to_string(s.size()) + " bytes; a string is at most 255");
    }
    // A length byte goes in front, hence the limit of 255: "abc" becomes 03 61 62 63.
    Append(std::string(1, static_cast<char>(s.size())) + s, toks_[1].column);
  } else if (k.kind == TokKind::kWord && k.text == "hex") {
    std::string bytes;
    for (size_t i = 1; i < toks_.size(); ++i) {
      const Token& t = toks_[i];
      // The even length makes t.text[c + 1] valid below. Words may hold several pairs, so hex 0A
      // 0B0C gives three bytes.
      bool ok = t.kind == TokKind::kWord && t.text.size() % 2 == 0;
      for (size_t c = 0; ok && c < t.text.size(); c += 2) {
        int hi = HexDigit(t.text[c]), lo = HexDigit(t.text[c + 1]);
        ok = hi >= 0 && lo >= 0;
        // A bad digit pushes a meaningless byte, but the Fail after the loop throws before bytes
        // is used.
        bytes.push_back(static_cast<char>(hi * 16 + lo));
      }
      if (!ok) Fail(t.column, "expected bytes as pairs of hex digits, found " + Show(t));
    }
    Append(bytes, k.column);
  } else if (k.kind == TokKind::kWord && k.text == "file") {
    StringAt(1, "a file name in double quotes");
    NoMore(2);
    AppendFile(toks_[1]);
  } else if (k.kind == TokKind::kWord && k.text == "data-of") {
    OSType type = TypeAt(1);
    int32_t id = IdAt(2);
    NoMore(3);
    // Only a finished block: the data of this one is still being read.
    int32_t i = FindResource(type, id);
    if (i < 0 || static_cast<size_t>(i) + 1 == d_->resources.size()) {
      KpResource probe;
      probe.type = type;
      probe.id = id;
      Fail(toks_[1].column, "data-of names " + Who(probe) + ", which is not described before it");
    }
    Append(d_->resources[static_cast<size_t>(i)].data, toks_[1].column);
  } else if (k.kind == TokKind::kWord && k.text == "strings") {
    NoMore(1);
    strings_.clear();
    // Starts with the 2-byte count, which is written even for a list without strings.
    stringsBytes_ = 2;
    CheckRoom(2, k.column);
    block_ = Block::kStrings;
    blockStart_ = {line_, 1};
  } else {
    Fail(k.column, "unknown data statement " + Show(k) +
                       " (text, hex, file, string, strings, data-of or end)");
  }
  (void)r;
}

// Collects the strings until end, because the count that goes in front is known only then.
void Reader::StringsLine() {
  const Token& k = toks_[0];
  if (k.kind == TokKind::kWord && k.text == "end") {
    NoMore(1);
    std::string bytes(2, '\0');
    WriteBE16(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint16_t>(strings_.size()));
    // The list of "a" and "bc" becomes 00 02 01 61 02 62 63, the 7 bytes stringsBytes_ has
    // counted.
    for (const std::string& s : strings_) bytes += static_cast<char>(s.size()) + s;
    // Appends without another room check, since each string was checked with the whole list so
    // far. A waiting file has to be read first to keep the order of the statements.
    Materialize();
    d_->resources.back().data += bytes;
    block_ = Block::kResource;
    return;
  }
  const std::string& s = StringAt(0, "a string in double quotes, or end");
  NoMore(1);
  if (s.size() > 255) {
    Fail(k.column, "the string is " + std::to_string(s.size()) + " bytes; a string is at most 255");
  }
  // The count is stored in 16 bits and would wrap to 0 with one string more.
  if (strings_.size() == 65535) Fail(k.column, "a string list holds at most 65535 strings");
  CheckRoom(stringsBytes_ + 1 + static_cast<int64_t>(s.size()), k.column);
  stringsBytes_ += 1 + static_cast<int32_t>(s.size());
  strings_.push_back(s);
}

// Serves both order blocks; block_ tells which list and which end position to fill. The position
// of end is kept for ResolveOrder to report what the list lacks.
void Reader::OrderLine() {
  bool data = block_ == Block::kDataOrder;
  const Token& k = toks_[0];
  if (k.kind == TokKind::kWord && k.text == "end") {
    NoMore(1);
    (data ? dataOrderEnd_ : nameOrderEnd_) = {line_, k.column};
    block_ = Block::kTop;
    return;
  }
  OrderEntry e;
  e.type = TypeAt(0);
  e.id = IdAt(1);
  e.pos = {line_, k.column};
  NoMore(2);
  // Resources may follow the order block: the entries are matched in Finish.
  (data ? dataOrder_ : nameOrder_).push_back(e);
}

// Each resource of the list once; with names, only named ones, and the names of one type
// in the reverse of their reference order, the only order the name list can hold them in.
void Reader::ResolveOrder(const std::vector<OrderEntry>& entries, KpPos end, bool names,
                          std::vector<int32_t>* out) const {
  const char* list = names ? "name order" : "data order";
  // Holds where each resource was listed. A line of 0 means not yet, which serves both the test
  // for repeats and the final search for gaps.
  std::vector<KpPos> listed(d_->resources.size());
  std::map<OSType, int32_t> lastOfType;  // the description index of the type's last name
  for (const OrderEntry& e : entries) {
    int32_t i = FindResource(e.type, e.id);
    KpResource probe;
    probe.type = e.type;
    probe.id = e.id;
    if (i < 0) throw Fault{e.pos, "there is no resource " + Who(probe) + " in the description"};
    const KpResource& r = d_->resources[static_cast<size_t>(i)];
    if (listed[static_cast<size_t>(i)].line != 0) {
      throw Fault{e.pos, Who(r) + " is listed twice in the " + list + " (first at line " +
                             std::to_string(listed[static_cast<size_t>(i)].line) + ")"};
    }
    listed[static_cast<size_t>(i)] = e.pos;
    if (names && !r.named) throw Fault{e.pos, Who(r) + " has no name"};
    if (names) {
      auto last = lastOfType.find(r.type);
      // Indices of one type have to fall. With PLAT 1 at index 0 and PLAT 2 at index 1, the list
      // must name 2 before 1; after 1, index 0 < 1 refuses 2. Names of different types may be
      // mixed freely.
      if (last != lastOfType.end() && last->second < i) {
        throw Fault{e.pos, Who(r) + " cannot come after " +
                               Who(d_->resources[static_cast<size_t>(last->second)]) +
                               ": the names of one type stand in the reverse of their "
                               "reference order"};
      }
      lastOfType[r.type] = i;
    }
    out->push_back(i);
  }
  // Repeats are already excluded, so whatever is still unmarked is missing. In a name order,
  // resources without a name are allowed to be absent.
  for (size_t i = 0; i < d_->resources.size(); ++i) {
    const KpResource& r = d_->resources[i];
    if (listed[i].line == 0 && (!names || r.named)) {
      throw Fault{end, Who(r) + " is missing from the " + list};
    }
  }
}

// Runs after the last line for the rules that need the whole description, as statements may come
// in any order: a name may follow empty-name-list, and a line-end may follow version.
void Reader::Finish() {
  KpPos eof{line_ + 1, 1};
  if (block_ != Block::kTop) {
    const char* what = block_ == Block::kResource    ? "the resource"
                       : block_ == Block::kStrings   ? "the strings"
                       : block_ == Block::kDataOrder ? "the data-order"
                                                     : "the name-order";
    throw Fault{eof, std::string("the description ends inside ") + what + " begun at line " +
                         std::to_string(blockStart_.line) + " (end is missing)"};
  }
  // Looks the keywords up in the order of this list, so with several of them the one reported need
  // not be the first in the text.
  if (d_->resources.empty()) {
    for (const char* k : {"map-file-type", "map-creator", "map-attributes", "empty-name-list",
                          "data-order", "name-order"}) {
      auto it = once_.find(k);
      if (it != once_.end()) {
        throw Fault{it->second, std::string("a file without resources has no map: ") + k +
                                    " describes nothing"};
      }
    }
  }
  if (!(d_->mapAttr & 0x20)) {
    throw Fault{mapAttrPos_,
                "map-attributes without the changed bit 0x20: the resource "
                "manager writes a map only when it has changed"};
  }
  if (d_->version == 3 && (d_->lineEnd[0] != 0x0D || d_->lineEnd[1] != 0x0A)) {
    // Points at line-end when it was given, otherwise at the version statement.
    throw Fault{lineEndPos_.line ? lineEndPos_ : versionPos_,
                "a version 3 header has the line end 0D 0A"};
  }
  if (d_->emptyNameList) {
    for (const KpResource& r : d_->resources) {
      if (r.named) {
        throw Fault{once_["empty-name-list"], "empty-name-list, but " + Who(r) + " has a name"};
      }
    }
  }
  // The presence of the statement decides, not the number of entries: an order block left empty
  // while there are resources to list is refused. Without the statement the order in the KpDesc
  // stays empty.
  if (once_.count("data-order")) ResolveOrder(dataOrder_, dataOrderEnd_, false, &d_->dataOrder);
  if (once_.count("name-order")) ResolveOrder(nameOrder_, nameOrderEnd_, true, &d_->nameOrder);
}

void Reader::Run() {
  const char* p = text_.data();
  const char* end = p + text_.size();
  while (p < end) {
    // Gives null for a last line without a line feed, which then runs to the end of the text.
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = eol ? eol : end;
    ++line_;
    const char* last = stop;
    // Drops one carriage return, so text with CR LF line ends reads the same and lineLen_ does not
    // count it.
    if (last > p && last[-1] == '\r') --last;
    lineLen_ = static_cast<int32_t>(last - p);
    Tokenize(p, last);
    p = eol ? eol + 1 : end;
    // Skips blank lines and pure comments in every block, so the methods below can rely on
    // toks_[0].
    if (toks_.empty()) continue;
    switch (block_) {
      case Block::kTop:
        Top();
        break;
      case Block::kResource:
        Body();
        break;
      case Block::kStrings:
        StringsLine();
        break;
      case Block::kDataOrder:
      case Block::kNameOrder:
        OrderLine();
        break;
    }
  }
  Finish();
}

}  // namespace

// On success desc describes the whole file, though the data of some resources may still have to
// come from their files. On failure it is emptied again, so no half-read description reaches the
// caller, and err holds the first problem.
bool KpParse(const std::string& text, const std::string& dir, KpDesc* desc, KpError* err) {
  *desc = KpDesc();
  // Line numbers and columns are 32-bit; so is every size a description can make.
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    *err = {{1, 1}, "the description is larger than 2147483647 bytes"};
    return false;
  }
  Reader reader(text, dir, desc);
  try {
    reader.Run();
  } catch (const Fault& f) {
    *err = {f.pos, f.message};
    *desc = KpDesc();
    return false;
  }
  return true;
}

// Groups the resource indices by type, the types in the order they first appear and the indices
// rising within each. Resources of the types A, B, A give {0, 2} and {1}.
std::vector<std::vector<int32_t>> KpTypeGroups(const KpDesc& desc) {
  std::vector<std::vector<int32_t>> groups;
  std::map<OSType, size_t> at;
  for (size_t i = 0; i < desc.resources.size(); ++i) {
    auto it = at.find(desc.resources[i].type);
    if (it == at.end()) {
      it = at.emplace(desc.resources[i].type, groups.size()).first;
      groups.emplace_back();
    }
    groups[it->second].push_back(static_cast<int32_t>(i));
  }
  return groups;
}

// The groups joined end to end: types A, B, A give 0, 2, 1, which differs from the description's
// order as soon as types are mixed.
std::vector<int32_t> KpMapOrder(const KpDesc& desc) {
  std::vector<int32_t> order;
  for (const auto& g : KpTypeGroups(desc)) order.insert(order.end(), g.begin(), g.end());
  return order;
}

std::vector<int32_t> KpDefaultNameOrder(const KpDesc& desc) {
  std::vector<int32_t> order;
  for (const auto& g : KpTypeGroups(desc)) {
    // Walks each group backwards, as the name list needs it; this meets the rule ResolveOrder
    // applies to a given order. For types A, B, A, all named, the result is 2, 0, 1.
    for (auto it = g.rbegin(); it != g.rend(); ++it) {
      if (desc.resources[static_cast<size_t>(*it)].named) order.push_back(*it);
    }
  }
  return order;
}

// Works before and after the data is read: while a file is waiting it gives the measured size,
// otherwise the number of bytes held.
int64_t KpDataSize(const KpResource& r) {
  return r.dataFile.empty() ? static_cast<int64_t>(r.data.size()) : r.dataFileSize;
}

// For a resource whose dataFile is set; to needs room for dataFileSize bytes. Fails when the
// file's length is no longer what was measured.
int32_t KpReadDataFile(const KpResource& r, uint8_t* to) {
  return ReadExactly(r.dataFile, r.dataFileSize, to);
}

// An estimate on the generous side, in bytes. Waiting data files count with their measured size,
// so it can be made before they are read.
int64_t KpArenaSize(const KpDesc& desc, int64_t fileSize) {
  int64_t data = 0, names = 0;
  for (const KpResource& r : desc.resources) {
    // Adds a flat 16 bytes for each resource: 100 bytes of data count as 116 and so add 232 to the
    // result.
    data += KpDataSize(r) + 16;
    names += static_cast<int64_t>(r.name.size()) + 1;
  }
  // At most one type entry besides its reference for each resource.
  int64_t map = kRsrcFirstTypeEntry +
                (kRsrcTypeEntrySize + kRsrcRefSize) * static_cast<int64_t>(desc.resources.size()) +
                names;
  // The last term is a fixed 1 MiB, which leaves room even for an empty description and a file
  // size of 0. The sum is in 64 bits, as the multiples of a file near the format's limit exceed
  // 32.
  return 2 * data + 4 * map + 3 * fileSize + (1 << 20);
}
