// The path readers on any bytes: DOS text through FTextToPath, and the same bytes as a
// flattened path (either form) with their length. Beyond not crashing and reading nothing
// past the input, every result must keep the record's promises: a path record whose
// components fit its handle, a text whose measured length is the length written, a text
// that reads back to the same path (unless its first name holds ':'), and a flattened form that
// reads back byte for byte. The operations on paths then run on the text before the input's
// first NUL byte and the text after it, each held to what it promises: copies equal their
// source, a last name appended to the directory name gives the path back, the components
// build the same path, normalizing twice changes nothing, and the relative path from one
// normalized absolute path to another joins back to it.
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
#include "support/textfmt.h"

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

// A copy of p's handle, or none when memory fails.
Path Copy(Path p) {
  Path d = p;
  return FDupPath(&d) == kNoErr ? d : Path();
}

bool SameRecord(Path a, Path b) {
  int32_t n = AZGetHandleSize(a);
  return n == AZGetHandleSize(b) &&
         std::memcmp(AZDeref(a), AZDeref(b), static_cast<size_t>(n)) == 0;
}

// A normalized copy of p when it is an absolute path after normalizing, else none.
Path NormalAbsolute(Path p) {
  if (!FIsPathOfKind(p, kPathAbsolute)) return Path();
  Path n = Copy(p);
  if (!n) return n;
  FNormalizePath(n);
  if (!FIsPathOfKind(n, kPathAbsolute)) {
    FFreePath(n);
    return Path();
  }
  return n;
}

void CheckOne(Path p) {
  FDumpPath(p);
  // The formatted text engine prints a path's text, or its stand-in when it is too long.
  char shown[512];
  int32_t n = SPrintf(shown, "%z", p);
  std::string text = TextOf(p);
  Require(
      n >= 0 &&
      std::string(shown, static_cast<size_t>(n)) ==
          (text.size() <= static_cast<size_t>(kPathTextFormatLimit) ? text : "<path too long>"));

  // Copies, and the kind set away and back.
  Path d = Copy(p), e = FAssignPath(Path(), p);
  if (d && e) {
    Require(SameRecord(d, p) && SameRecord(e, p));
    Path f = FEmptyPath(Path());
    if (f) {
      Require(FCopyPath(f, p) == kNoErr && SameRecord(f, p));
      FFreePath(f);
    }
    int32_t kind = -1;
    Require(FGetPathKind(d, &kind) == kNoErr);
    if (FIsPath(d)) {
      Require(FSetPathKind(d, 1 - kind) == kNoErr && FIsPathOfKind(d, 1 - kind));
      Require(FComparePaths(d, p) == -1);
      Require(FSetPathKind(d, kind) == kNoErr && SameRecord(d, p));
    } else {
      Require(kind == kPathNotAPath && FSetPathKind(d, kPathAbsolute) == 1);
    }
  }
  if (d) FFreePath(d);
  if (e) FFreePath(e);

  // The text through an LStr of either zone.
  Handle az, ds;
  if (FPathToAZLStr(p, &az) == kNoErr) {
    Require(LStrLen(AZDeref(az)) == static_cast<int32_t>(text.size()));
    Require(std::memcmp(LStrBuf(AZDeref(az)), text.data(), text.size()) == 0);
    Path q;
    if (FLStrToPath(az, &q) == kNoErr) {
      Path r;
      if (FTextToPath(text, &r) == kNoErr) {
        Require(SameRecord(q, r));
        FFreePath(r);
      }
      FFreePath(q);
    }
    AZFreeHandle(az);
  }
  if (FPathToDSLStr(p, &ds) == kNoErr) {
    Require(LStrLen(DSDeref(ds)) == static_cast<int32_t>(text.size()));
    DSFreeHandle(ds);
  }

  // Normalizing again changes nothing.
  if (Path m = Copy(p)) {
    FNormalizePath(m);
    Require(FIsPathRecord(m));
    if (Path m2 = Copy(m)) {
      FNormalizePath(m2);
      Require(SameRecord(m2, m));
      FFreePath(m2);
    }
    FFreePath(m);
  }

  if (!FIsPath(p)) return;
  int32_t depth = FPathDepth(p);
  int32_t kind = FIsPathOfKind(p, kPathAbsolute) ? kPathAbsolute : kPathRelative;
  // The components build the same path.
  std::vector<const uint8_t*> list;
  std::vector<uint8_t> comps(AZDeref(p), AZDeref(p) + FPathSize(p));
  for (int32_t i = 0, off = 4; i < depth; ++i, off += comps[static_cast<size_t>(off)] + 1) {
    list.push_back(comps.data() + off);
  }
  list.push_back(nullptr);
  if (Path b = FBuildPathList(Path(), kind, list.data())) {
    Require(FComparePaths(b, p) == 0);
    FFreePath(b);
  } else {
    // Refused only for an absolute path that starts with a parent.
    Require(kind == kPathAbsolute && depth > 0 && comps[4] == 0);
  }
  if (depth == 0) {
    Require(FDirName(p, p) == kBadArgErr);
    return;
  }
  // The last name appended to the directory name gives the path back.
  Handle name = AZNewHandle(0);
  Path dir = FEmptyPath(Path());
  if (name && dir && FLastName(p, name) == kNoErr && FDirName(p, dir) == kNoErr) {
    uint8_t copy[256];
    Require(FLastNameCopy(p, copy) == kNoErr);
    Require(std::memcmp(copy, AZDeref(name), static_cast<size_t>(copy[0]) + 1) == 0);
    Require(FPathDepth(dir) == depth - 1);
    if (FAppendName(dir, AZDeref(name)) == kNoErr) Require(FComparePaths(dir, p) == 0);
  }
  if (name) AZFreeHandle(name);
  if (dir) FFreePath(dir);
  if (kind == kPathAbsolute) {
    if (Path vol = FEmptyPath(Path())) {
      if (FVolumePath(p, vol) == kNoErr) {
        Require(FPathDepth(vol) == 1 && FComparePaths(vol, p) == (depth == 1 ? 0 : 2));
      }
      FFreePath(vol);
    }
  }
}

// The path from base to target joins back to target, for normalized absolute paths; a
// relative other joined to base gives an absolute path or not a path.
void CheckPair(Path base, Path other) {
  Path out = FEmptyPath(Path());
  if (!out) return;
  if (FIsPathOfKind(base, kPathAbsolute) && FIsPathOfKind(other, kPathRelative) &&
      FJoinPath(base, other, out) == kNoErr) {
    Require(FIsPathOfKind(out, kPathAbsolute) || (FIsPathRecord(out) && !FIsPath(out)));
  }
  Path bn = NormalAbsolute(base);
  Path tn = NormalAbsolute(FIsPathOfKind(other, kPathRelative) ? out : other);
  Path rel = FEmptyPath(Path());
  if (bn && tn && rel && FMakeRelative(bn, tn, rel) == kNoErr) {
    Require(FIsPathOfKind(rel, kPathRelative));
    if (FJoinPath(bn, rel, rel) == kNoErr) Require(FComparePaths(rel, tn) == 0);
  }
  for (Path q : {out, bn, tn, rel}) {
    if (q) FFreePath(q);
  }
}

void CheckOps(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t la = nul ? static_cast<size_t>(nul - data) : size;
  const uint8_t* second = nul ? nul + 1 : data;
  size_t lb = nul ? size - la - 1 : size;
  Path a, b;
  if (FTextToPath(reinterpret_cast<const char*>(data), static_cast<int32_t>(la), &a) != kNoErr) {
    return;
  }
  if (FTextToPath(reinterpret_cast<const char*>(second), static_cast<int32_t>(lb), &b) == kNoErr) {
    CheckOne(a);
    CheckOne(b);
    CheckPair(a, b);
    CheckPair(b, a);
    FFreePath(b);
  }
  FFreePath(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MsgSetEnabled(false);  // the older form's diagnostic line would flood the output
    if (MInitMemory(1 << 22) != kNoErr) return false;
    FInit();
    return true;
  }();
  Require(ready);
  if (size > 100000) return 0;
  int32_t before = AZMaxFreeBlock();
  CheckText(data, size);
  CheckFlat(data, size, false);
  CheckFlat(data, size, true);
  CheckOps(data, size);
  Require(AZMaxFreeBlock() >= before - 64);  // nothing kept
  return 0;
}
