// Shared by the ksbpack tests: the managers set up once per process, a file's description
// through ksbdump's writer, a description built into a file, and the raw bytes of files
// that the resource manager reads but would never write.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "kdsource.h"
#include "ksbdump.h"
#include "ksbpack.h"
#include "memory/memory.h"
#include "support/report.h"

namespace kpfixture {

inline void EnsureManagers() {
  if (MAppZone() == 0) {
    ASSERT_EQ(KdInitManagers(8 << 20), kNoErr);
  }
  MsgSetEnabled(false);
}

// The description ksbdump --source writes of the host file; empty when it cannot.
inline std::string Source(const std::string& host) {
  KdOptions opt;
  opt.keepData = true;
  KdReport r = KdExamine(KdMakeFileArg(host), opt);
  EXPECT_EQ(r.openErr, kNoErr) << host;
  if (r.readErr != kNoErr || r.openErr != kNoErr) return "";
  return KdSourceText(r);
}

// Builds the description (data files from dir) into out; "" or the reader's or
// writer's complaint.
inline std::string Pack(const std::string& text, const std::string& dir, const std::string& out) {
  KpDesc desc;
  KpError err;
  if (!KpParse(text, dir, &desc, &err)) {
    return std::to_string(err.pos.line) + ":" + std::to_string(err.pos.column) + ": " + err.message;
  }
  std::string why;
  if (KpWriteNew(desc, out, &why) != kNoErr) return "write: " + why;
  return "";
}

// One reference of a hand-made map: dataOffset into the data area, nameOffset into the
// name list (-1 for none).
struct RawRef {
  std::string type;
  int32_t id = 0;
  int32_t nameOffset = -1;
  int32_t attrs = 0;
  int32_t dataOffset = 0;
};

struct RawFile {
  std::string fileType = "KRSB", creator = "KRNX";
  std::string copyFileType = "KRSB", copyCreator = "KRNX";
  uint16_t version = 3, copyVersion = 3;
  std::string lineEnd = "\r\n", copyLineEnd = "\r\n";
  uint32_t mapAttr = 0x20;
  std::string dataArea;      // the entries, laid out as the test wants
  std::vector<RawRef> refs;  // grouped by type, types in order of first appearance
  bool nameList = false;
  std::string names;
};

// The bytes of f: header, data area, map.
inline std::string Bytes(const RawFile& f) {
  using rsrcfixture::PutBE32;
  std::vector<std::string> types;
  std::vector<int> counts;
  for (const RawRef& r : f.refs) {
    if (types.empty() || types.back() != r.type) {
      types.push_back(r.type);
      counts.push_back(0);
    }
    ++counts.back();
  }
  std::string typeList, refs;
  PutBE32(typeList, static_cast<uint32_t>(types.size()) - 1);
  uint32_t at = 4 + 12 * static_cast<uint32_t>(types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    typeList += types[t];
    PutBE32(typeList, static_cast<uint32_t>(counts[t]) - 1);
    PutBE32(typeList, at);
    at += 20 * static_cast<uint32_t>(counts[t]);
  }
  for (const RawRef& r : f.refs) {
    for (int32_t v : {r.id, r.nameOffset, r.attrs, r.dataOffset, 0})
      PutBE32(refs, static_cast<uint32_t>(v));
  }
  uint32_t mapSize = 52 + static_cast<uint32_t>(typeList.size() + refs.size() + f.names.size());
  auto header = [&](const std::string& ft, const std::string& cr, uint16_t version,
                    const std::string& lineEnd) {
    std::string h = "RSRC" + lineEnd;
    h += static_cast<char>(version >> 8);
    h += static_cast<char>(version & 0xFF);
    h += ft + cr;
    PutBE32(h, 32 + static_cast<uint32_t>(f.dataArea.size()));
    PutBE32(h, mapSize);
    PutBE32(h, 32);
    PutBE32(h, static_cast<uint32_t>(f.dataArea.size()));
    return h;
  };
  std::string map =
      header(f.copyFileType, f.copyCreator, f.copyVersion, f.copyLineEnd) + std::string(8, '\0');
  PutBE32(map, f.mapAttr);
  PutBE32(map, 52);
  PutBE32(map, f.nameList ? 52 + static_cast<uint32_t>(typeList.size() + refs.size()) : 0);
  map += typeList + refs + f.names;
  return header(f.fileType, f.creator, f.version, f.lineEnd) + f.dataArea + map;
}

// A data entry: length word, data, zeros to a multiple of 4.
inline std::string Entry(const std::string& data) {
  std::string e = rsrcfixture::BE32(static_cast<uint32_t>(data.size())) + data;
  e.append((4 - data.size() % 4) % 4, '\0');
  return e;
}

}  // namespace kpfixture
