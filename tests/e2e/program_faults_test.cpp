// Every program and mode under faults, as codepack's own sweeps hold codepack: each
// allocation of the memory manager and of the C++ heap, each host call of each kind and
// a kill before each write step, made to fail in turn. After every case the status is a
// documented one, a failure says what failed, the files the run writes are byte for byte
// as they were (linkgen: absent, as every failed linkgen run leaves them), no file is
// left beside them and the inputs are unchanged; or the run succeeded and wrote exactly
// what a run without the fault writes.
//
// The programs run are the fault builds from tests/tools (<program>_faults). By default
// each range is spread (see Spread); KT_FAULT_SWEEP=long takes every N.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ksbcases.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using rsrcfixture::R;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string kBuild = KT_BUILD_DIR;

// One program and mode: what it is run with, in a folder that setup fills.
struct ProgramCase {
  const char* label;
  const char* tool;  // the fault build in the build folder
  std::vector<std::string> args;
  std::vector<std::string> outputs;  // files the run writes (or replaces)
  int failStatus;
  bool outputIsStdout;         // a success prints exactly the fault-free run's output
  bool failureRemovesOutputs;  // linkgen: a failed run leaves none of its outputs
  bool failsInOneLine;         // a failure prints exactly one line
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.label; }

std::string Desc() {
  return "creator 'KRNX'\n"
         "resource 'DATA' 1 \"one\"\n  text \"first\\n\"\n  file \"blob.bin\"\nend\n"
         "resource 'STR#' 7\n  strings\n    \"a\"\n    \"bc\"\n  end\nend\n"
         "resource 'DATA' 2 protected\n  data-of 'DATA' 1\nend\n";
}

std::string Rsrcs() {
  return rsrcfixture::Write({R("DATA", 1, std::string(3000, 'd'), "old"), R("STR ", 5, "\x02hi"),
                             R("ICON", 9, std::string(700, '\x7f'), nullptr, 0x20),
                             R("DATA", 3, "three")});
}

// The inputs of every case, and an earlier output in place of each output but linkgen's.
void WriteCase(const ProgramCase& c, const std::string& dir) {
  WriteFile(dir + "/blob.bin", std::string("\0\1\2\3", 4) + std::string(5000, 'b'));
  WriteFile(dir + "/d.desc", Desc());
  WriteFile(dir + "/f.ksb", Rsrcs());
  std::string dos = "C:" + dir;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  WriteFile(dir + "/demo.kd", "type = KRSB\r\nname = demo\r\ncodeDir = " + dos +
                                  "\r\nwcDir = c:\\wc\r\ncinToolsDir = t\r\nsubrNames = open "
                                  "close ctl\r\n");
  // A code resource whose entry point answers 42 (mov $42, %eax; ret).
  WriteFile(dir + "/x.ksb",
            ksbcases::File(ksbcases::Image().replace(0, 6, "\xB8\x2A\x00\x00\x00\xC3", 6)));
  WriteFile(dir + "/x.map", "00000000 T _start\n00000040 D slots\n");
  if (!c.failureRemovesOutputs) {
    for (const std::string& o : c.outputs) {
      if (o != "f.ksb") WriteFile(dir + "/" + o, "an earlier output\n");
    }
  }
}

const ProgramCase kCases[] = {
    {"KsbpackNew",
     "ksbpack_faults",
     {"d.desc", "-o", "out.ksb"},
     {"out.ksb"},
     2,
     false,
     false,
     false},
    {"KsbpackInto",
     "ksbpack_faults",
     {"--into", "f.ksb", "d.desc"},
     {"f.ksb"},
     2,
     false,
     false,
     false},
    {"KsbpackRemove",
     "ksbpack_faults",
     {"--into", "f.ksb", "--remove", "DATA:1", "STR:5"},
     {"f.ksb"},
     2,
     false,
     false,
     false},
    {"KsbdumpListing", "ksbdump_faults", {"f.ksb"}, {}, 2, true, false, false},
    {"KsbdumpCheckJson",
     "ksbdump_faults",
     {"--json", "--check", "f.ksb"},
     {},
     2,
     true,
     false,
     false},
    {"KsbdumpLayout", "ksbdump_faults", {"--layout", "f.ksb"}, {}, 2, true, false, false},
    {"KsbdumpSource", "ksbdump_faults", {"--source", "f.ksb"}, {}, 2, true, false, false},
    {"KsbdumpExtract",
     "ksbdump_faults",
     {"--extract", "DATA:1", "x.bin", "f.ksb"},
     {"x.bin"},
     2,
     false,
     false,
     false},
    {"Linkgen",
     "linkgen_faults",
     {"-f", "demo.kd"},
     {"demo.lnk", "demo.glu"},
     1,
     true,
     true,
     false},
#ifdef KT_KSBRUN_FAULTS
    // Its reading only: the .ksb through pread, the map beside it or the one asked for.
    {"KsbrunMapBeside", KT_KSBRUN_FAULTS, {"x.ksb"}, {}, 2, true, false, true},
    {"KsbrunMapGiven", KT_KSBRUN_FAULTS, {"--map", "x.map", "x.ksb"}, {}, 2, true, false, true},
#endif
};

const std::set<std::string> kInputs = {"blob.bin", "d.desc", "f.ksb", "demo.kd", "x.ksb", "x.map"};

// The folder's name in the text of a file made in it (the directive file, linkgen's
// outputs) as "@DIR@", so that runs in different folders compare.
std::string Placed(std::string text, const std::string& dir) {
  std::string dos = "C:" + dir;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  for (const std::string& name : {dos, dir}) {
    for (size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), "@DIR@");
  }
  return text;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[e.path().filename().string()] = Placed(ReadFile(e.path().string()), dir);
  }
  return files;
}

// The counts a run wrote at its exit (none when it ended at once, as on heap exhaustion).
std::map<std::string, int> ReadCounts(const std::string& file) {
  std::map<std::string, int> counts;
  if (!std::filesystem::exists(file)) return counts;
  std::istringstream in(ReadFile(file));
  std::string kind;
  int n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

bool LongMode() {
  const char* v = std::getenv("KT_FAULT_SWEEP");
  return v && std::string(v) == "long";
}

// Every N of a short range; of a longer one the first and last eight and about eight
// between (every N in the long mode).
std::vector<int> Spread(int count) {
  std::set<int> picked;
  int edge = LongMode() ? count : 8;
  for (int n = 1; n <= count && n <= edge; ++n) picked.insert(n);
  for (int n = std::max(1, count - edge + 1); n <= count; ++n) picked.insert(n);
  int stride = std::max(1, (count - 16) / 8);
  for (int n = 9; n < count - 7; n += stride) picked.insert(n);
  return std::vector<int>(picked.begin(), picked.end());
}

RunResult RunTool(const ProgramCase& c, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  testutil::Child child = testutil::Start(kBuild + "/" + c.tool, c.args, dir, c.tool, [&env] {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  });
  return testutil::Finish(child);
}

// A run without faults: the folder it leaves, its output and its counts.
struct Reference {
  std::map<std::string, std::string> before, after;
  std::string out;
  std::map<std::string, int> counts;
};

Reference MakeReference(const ProgramCase& c) {
  testutil::ScratchDir dir, side;
  std::string d = dir.path().string();
  WriteCase(c, d);
  Reference ref;
  ref.before = Snapshot(d);
  RunResult r = RunTool(c, d, {{"KT_COUNT", side / "counts"}});
  EXPECT_EQ(r.status, 0) << r.out;
  ref.out = Placed(r.out, d);
  ref.after = Snapshot(d);
  ref.counts = ReadCounts(side / "counts");
  for (const std::string& o : c.outputs) EXPECT_EQ(ref.after.count(o), 1u) << o;
  return ref;
}

// The rules for one faulted run; "" when it kept them all.
std::string Judge(const ProgramCase& c, const Reference& ref, const RunResult& r,
                  const std::string& dir, bool mayLeaveFiles) {
  std::ostringstream bad;
  if (r.signal != 0) bad << "ended by signal " << r.signal << "; ";
  if (r.status != 0 && r.status != c.failStatus) bad << "status " << r.status << "; ";
  std::map<std::string, std::string> now = Snapshot(dir);
  const std::map<std::string, std::string>& want = r.status == 0 ? ref.after : ref.before;
  if (r.status == 0 && c.outputIsStdout && Placed(r.out, dir) != ref.out) bad << "another output; ";
  if (r.status == c.failStatus && r.out.empty()) bad << "failed without a line; ";
  if (r.status == c.failStatus && c.failsInOneLine &&
      (r.out.back() != '\n' || r.out.find('\n') != r.out.size() - 1)) {
    bad << "failed in more than one line; ";
  }
  for (const auto& [name, bytes] : want) {
    bool output = std::find(c.outputs.begin(), c.outputs.end(), name) != c.outputs.end();
    if (r.status != 0 && output && c.failureRemovesOutputs) continue;
    auto it = now.find(name);
    if (it == now.end()) {
      bad << name << " is gone; ";
    } else if (it->second != bytes) {
      bad << name << (kInputs.count(name) && !output ? " (an input)" : "") << " changed; ";
    }
  }
  for (const auto& [name, bytes] : now) {
    if (want.count(name)) continue;
    bool output = std::find(c.outputs.begin(), c.outputs.end(), name) != c.outputs.end();
    if (output && c.failureRemovesOutputs && !mayLeaveFiles) {
      bad << "a failed run left " << name << "; ";
    } else if (!mayLeaveFiles) {
      bad << "left " << name << "; ";
    }
  }
  return bad.str().empty() ? "" : bad.str() + "output:\n" + r.out;
}

struct Tally {
  int cases = 0, failed = 0;
  std::vector<std::string> findings;
  void Report(const std::string& name) const {
    std::printf("%s: %d cases, %d failed as they should, %zu findings\n", name.c_str(), cases,
                failed, findings.size());
    std::fflush(stdout);
    std::string text;
    for (size_t i = 0; i < findings.size() && i < 8; ++i) text += findings[i] + "\n";
    EXPECT_TRUE(findings.empty()) << findings.size() << " of " << cases << ":\n" << text;
  }
};

// One faulted run in a fresh folder. reached: the run's own count shows the fault was
// reached (or, for the C++ heap, the run ended on it), or the case tested nothing.
void RunFaulted(const ProgramCase& c, const Reference& ref, const std::string& var,
                const std::string& setting, const std::string& kind, int nth, bool mayLeave,
                Tally* t) {
  testutil::ScratchDir dir, side;
  std::string d = dir.path().string();
  WriteCase(c, d);
  RunResult r = RunTool(c, d, {{var, setting}, {"KT_COUNT", side / "counts"}});
  std::string finding = Judge(c, ref, r, d, mayLeave);
  bool reached = ReadCounts(side / "counts")[kind] >= nth ||
                 (kind == "new" && r.out.find(": out of memory\n") != std::string::npos);
  if (!reached) finding += "the fault was never reached; ";
  ++t->cases;
  t->failed += r.status == c.failStatus;
  if (!finding.empty()) t->findings.push_back(var + "=" + setting + ": " + finding);
}

class ProgramFaults : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramFaults, EveryAllocationFails) {
  const ProgramCase& c = GetParam();
  Reference ref = MakeReference(c);
  Tally t;
  for (const char* kind : {"alloc", "new"}) {
    int count = ref.counts[kind];
    for (int n : Spread(count)) {
      RunFaulted(c, ref, kind == std::string("alloc") ? "KT_FAIL_ALLOC" : "KT_FAIL_NEW",
                 std::to_string(n), kind, n, false, &t);
    }
  }
  EXPECT_GT(ref.counts["new"], 0);
  t.Report(std::string(c.label) + " allocations (" + std::to_string(ref.counts["alloc"]) +
           " manager, " + std::to_string(ref.counts["new"]) + " heap)");
}

TEST_P(ProgramFaults, EveryHostCallFails) {
  const ProgramCase& c = GetParam();
  Reference ref = MakeReference(c);
  Tally t;
  std::vector<const char*> errs = {"EIO"};
  if (LongMode()) errs = {"EIO", "ENOSPC", "EACCES"};
  for (const auto& [kind, count] : ref.counts) {
    if (kind == "alloc" || kind == "new" || count == 0) continue;
    // The clock and the environment answer for the whole run; they are swept where they
    // matter, in the programs' own tests.
    if (kind == "clockGettime" || kind == "getenv" || kind == "umask") continue;
    for (const char* err : errs) {
      for (int n : Spread(count)) {
        std::string setting = kind + ":" + std::to_string(n) + ":" + err;
        RunFaulted(c, ref, "KT_FAIL_IO", setting, kind, n, kind == "unlink", &t);
      }
    }
  }
  t.Report(std::string(c.label) + " host calls");
}

// Ended by a kill just before each call that changes the disk: the outputs are as they
// were or complete, the inputs as they were; only temporary files may stay.
TEST_P(ProgramFaults, EndedAtEveryWriteStep) {
  const ProgramCase& c = GetParam();
  Reference ref = MakeReference(c);
  Tally t;
  for (const char* kind :
       {"open", "fwrite", "write", "fflush", "fsync", "fclose", "rename", "chmod", "unlink"}) {
    for (int n : Spread(ref.counts[kind])) {
      std::string setting = std::string(kind) + ":" + std::to_string(n);
      testutil::ScratchDir dir;
      std::string d = dir.path().string();
      WriteCase(c, d);
      RunResult r = RunTool(c, d, {{"KT_KILL_AT", setting}});
      std::ostringstream bad;
      if (r.signal != SIGKILL) bad << "not ended at the call (status " << r.status << "); ";
      std::map<std::string, std::string> now = Snapshot(d);
      std::set<std::string> names;
      for (const auto& [name, bytes] : ref.before) names.insert(name);
      names.insert(c.outputs.begin(), c.outputs.end());
      auto state = [](const std::map<std::string, std::string>& files, const std::string& name) {
        auto it = files.find(name);
        return it == files.end() ? std::string("(none)") : it->second;
      };
      for (const std::string& name : names) {
        bool output = std::find(c.outputs.begin(), c.outputs.end(), name) != c.outputs.end();
        std::string got = state(now, name);
        if (got != state(ref.before, name) && !(output && got == state(ref.after, name))) {
          bad << name << " is neither old nor new; ";
        }
      }
      ++t.cases;
      if (!bad.str().empty()) t.findings.push_back(setting + ": " + bad.str() + r.out);
    }
  }
  t.Report(std::string(c.label) + " ended at a write step");
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgramCase>& i) {
                           return std::string(i.param.label);
                         });

}  // namespace

// A data file that is the whole data of its resource is read when the resource is added:
// a read that fails then names the file where the description names it, and nothing is
// written.
TEST(KsbpackDataFile, AFailedLaterReadNamesTheFile) {
  const ProgramCase c{"KsbpackDataFile",
                      "ksbpack_faults",
                      {"e.desc", "-o", "out.ksb"},
                      {"out.ksb"},
                      2,
                      false,
                      false,
                      true};
  testutil::ScratchDir dir;
  const std::string d = dir.path().string();
  WriteFile(d + "/blob.bin", std::string(5000, 'b'));
  WriteFile(d + "/e.desc", "resource 'DATA' 1\n  file \"blob.bin\"\nend\n");
  RunResult r = RunTool(c, d, {{"KT_FAIL_IO", "read:1:5"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "e.desc:2:8: cannot read \"blob.bin\": it cannot be read whole\n");
  EXPECT_FALSE(testutil::Exists(d + "/out.ksb"));
}

#ifdef KT_KSBRUN_FAULTS
// What a failed read of ksbrun's tells: a read error is never taken as the end of a file.
TEST(KsbrunReading, AFailedReadIsNoEnd) {
  const ProgramCase& beside = kCases[std::size(kCases) - 2];
  const ProgramCase& given = kCases[std::size(kCases) - 1];
  const Reference ref = MakeReference(beside);
  struct {
    const ProgramCase& c;
    const char* fault;
    int status;
    std::string out;  // "" for the fault-free run's
  } const cases[] = {
      {beside, "open:1:EACCES", 2, "ksbrun: x.ksb: cannot be read: permission denied\n"},
      {beside, "pread:1:EIO", 2, "ksbrun: x.ksb: cannot be read\n"},
      {beside, "pread:2:EIO", 2, "ksbrun: x.ksb: cannot be read\n"},
      {beside, "fopen:1:EIO", 0, ""},
      {beside, "fread:1:EIO", 0, ""},
      {given, "fopen:1:EIO", 2, "ksbrun: x.ksb: the map x.map cannot be read\n"},
      {given, "fread:1:EIO", 2, "ksbrun: x.ksb: the map x.map cannot be read\n"},
  };
  for (const auto& k : cases) {
    testutil::ScratchDir dir;
    WriteCase(k.c, dir.path().string());
    RunResult r = RunTool(k.c, dir.path().string(), {{"KT_FAIL_IO", k.fault}});
    EXPECT_EQ(r.status, k.status) << k.c.label << " " << k.fault << "\n" << r.out;
    EXPECT_EQ(r.out, k.out.empty() ? ref.out : k.out) << k.c.label << " " << k.fault;
  }
}
#endif
