// The path readers on any bytes: DOS text through FTextToPath, and the same bytes as a
// flattened path (either form) with their length. Beyond not crashing and reading nothing
// past the input, every result must keep the record's promises: a path record whose
// components fit its handle, a text whose measured length is the length written, a text
// that reads back to the same path (unless its first name holds ':'), and a flattened form that
// reads back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filemgr/filemgr.h"
#include "memory/memory.h"
#include "support/report.h"
#include "support/strutil.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

std::string TextOf(Path p) {
  uint8_t m[4];
  LStrSetLen(m, -1);
  Require(FPathToText(p, m) == kNoErr);
  int32_t len = LStrLen(m);
  Require(len >= 0);
  std::vector<uint8_t> buf(4 + static_cast<size_t>(len) + 1, 0xEE);
  LStrSetLen(buf.data(), 0);
  Require(FPathToText(p, buf.data()) == kNoErr);
  Require(LStrLen(buf.data()) == len);
  Require(buf[4 + static_cast<size_t>(len)] == 0xEE);
  return std::string(reinterpret_cast<char*>(buf.data() + 4), static_cast<size_t>(len));
}

void CheckRecord(Path p) {
  Require(FIsPathRecord(p));
  Require(FPathSize(p) <= AZGetHandleSize(p));
}

void CheckText(const uint8_t* data, size_t size) {
  Path p;
  int32_t err = FTextToPath(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &p);
  if (err != kNoErr) return;  // out of memory is the only refusal
  CheckRecord(p);
  Require(AZGetHandleSize(p) == FPathSize(p));
  std::string text = TextOf(p);
  // A first component holding ':' (a name that climbed into the first place, as in
  // 'a\..\b:c') has no text that reads back to it: ':' ends a first component.
  const uint8_t* d = AZDeref(p);
  bool colonFirst = FPathDepth(p) > 0 && std::memchr(d + 5, ':', d[4]) != nullptr;
  if (FIsPath(p) && !colonFirst) {
    Path again;
    Require(FTextToPath(text, &again) == kNoErr);
    Require(FComparePaths(p, again) == 0);
    Require(TextOf(again) == text);
    FFreePath(again);
  }
  FFreePath(p);
}

void CheckFlat(const uint8_t* data, size_t size, bool old) {
  // A copy at the end of its own block, so that a read past the length is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  Path p;
  int32_t len = static_cast<int32_t>(size);
  int32_t n = old ? FOldFlatToPath(copy.get(), len, &p) : FFlatToPath(copy.get(), len, &p);
  Require(n >= 0 && n <= len);
  if (!p) return;
  CheckRecord(p);
  TextOf(p);
  std::vector<uint8_t> flat(static_cast<size_t>(FPathToFlat(p, nullptr)));
  Require(FPathToFlat(p, flat.data()) == static_cast<int32_t>(flat.size()));
  Path back;
  Require(FFlatToPath(flat.data(), static_cast<int32_t>(flat.size()), &back) ==
          static_cast<int32_t>(flat.size()));
  // No second handle fits when the older form asked for a huge one: none is then right.
  if (back) {
    Require(AZGetHandleSize(back) == AZGetHandleSize(p));
    Require(std::memcmp(AZDeref(back), AZDeref(p), static_cast<size_t>(AZGetHandleSize(p))) == 0);
    FFreePath(back);
  }
  FFreePath(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MsgSetEnabled(false);  // the older form's diagnostic line would flood the output
    return MInitMemory(1 << 22) == kNoErr;
  }();
  Require(ready);
  if (size > 100000) return 0;
  int32_t before = AZMaxFreeBlock();
  CheckText(data, size);
  CheckFlat(data, size, false);
  CheckFlat(data, size, true);
  Require(AZMaxFreeBlock() >= before - 64);  // nothing kept
  return 0;
}
