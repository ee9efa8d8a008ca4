// codepack under faults: every allocation and every host call of a build made to fail in
// turn, a real file-size limit, many runs at once in one folder, and two runs updating one
// vi together. Whatever fails, a run ends without a signal with status 0 or 2, says what
// failed, leaves a vi byte for byte as it was unless it succeeded, and what it wrote with
// status 0 is exactly what a run without faults writes.
//
// The sweeps run codepack_faults (codepack with the test switches armed from its
// environment). By default each sweep takes every N of a short range and a spread of the
// longer ones (the first and last cases and a stride between); KT_FAULT_SWEEP=long takes
// every N from 1 to the count of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/codefixture.h"
#include "common/paramname.h"
#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

using codefixture::Image;
using codefixture::Map;
using codefixture::Markers;
using codefixture::Stamped;
using codefixture::SubrList;
using rsrcfixture::R;
using rsrcfixture::Rsrc;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::WriteFile;

const std::string kFaults = std::string(KT_BUILD_DIR) + "/codepack_faults";

// ---- Running codepack with a chosen environment and limits -------------------------------

struct Launch {
  std::string program = KT_CODEPACK;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's own
  rlim_t fileSizeLimit = RLIM_INFINITY;                  // with SIGXFSZ ignored when set
  unsigned alarmSeconds = 0;  // when set, a run that takes longer ends with SIGALRM
};

using testutil::Child;
using testutil::Finish;

// Starts the program with its standard output and error on one pipe.
Child Start(const Launch& l) {
  return testutil::Start(l.program, l.args, l.cwd, "codepack", [&l] {
    for (const auto& [k, v] : l.env) setenv(k.c_str(), v.c_str(), 1);
    if (l.fileSizeLimit != RLIM_INFINITY) {
      // A write past the limit then fails with EFBIG instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {l.fileSizeLimit, l.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    if (l.alarmSeconds) alarm(l.alarmSeconds);
  });
}

RunResult RunOnce(const Launch& l) { return Finish(Start(l)); }

// ---- Inputs ----------------------------------------------------------------------------

const Markers kMarkers = {{0x20, "open"}, {0x1a8, "readBlock"}, {0x2f0, "ab"}};

// The -r file of the issue: 50 resources of five types, named and unnamed, of 0 to about
// 1,500 bytes, one of them a PLAT of id 0 that collides with the one codepack adds.
std::string ExtraFile() {
  static const char* const kTypes[] = {"STR ", "DATA", "ICON", "CODE", "PLAT"};
  std::vector<Rsrc> rs;
  for (int i = 0; i < 50; ++i) {
    std::string type = kTypes[i % 5];
    int32_t id = type == "PLAT" && i == 4 ? 0 : 1000 + i;
    std::string data(static_cast<size_t>((i * 331) % 1500), static_cast<char>('A' + i % 26));
    std::string name = "extra" + std::to_string(i);
    rs.push_back(R(type, id, data, i % 3 ? name.c_str() : nullptr, (i % 7 == 0) ? 8 : 0));
  }
  return rsrcfixture::Write(rs, "rsrc", "KRNX");
}

// Twelve resources of 9 KB: more than the default zone holds at once, so that the copy
// goes through memory bailouts even without an injected fault.
std::string BigExtraFile() {
  std::vector<Rsrc> rs;
  for (int i = 0; i < 12; ++i) rs.push_back(R("BLOB", 200 + i, std::string(9000, 'a' + i)));
  return rsrcfixture::Write(rs);
}

// The vi of the issue: 20 resources, among them the old PLAT, KRSB and KIsb of "demo".
std::string ViFile() {
  std::vector<Rsrc> rs = {
      R("KRSB", 128, "old code of demo", "demo"), R("PLAT", 129, "i386", "demo"),
      R("KIsb", 130, SubrList("demo", {{0x8, "gone"}}), "demo"),
      R("KRSB", 131, std::string(700, 'k'), "other"), R("PLAT", 132, "i386", "other")};
  for (int i = 0; rs.size() < 20; ++i) {
    std::string name = "view" + std::to_string(i);
    rs.push_back(R(i % 2 ? "STR#" : "VIEW", i, std::string(static_cast<size_t>(40 * i), 'v'),
                   name.c_str(), i % 4 == 0 ? 8 : 0));
  }
  return rsrcfixture::Write(rs, "LVIN", "LBVW");
}

// ---- Build shapes ---------------------------------------------------------------------------

struct Shape {
  const char* label;
  std::vector<std::string> more;  // options beyond -c, -t, -v, -d
  const char* target;             // the file the run writes
  bool vi;                        // the target is a vi that must stay as it was on failure
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.label; }

const Shape kShapes[] = {
    {"NewOutput", {}, "demo.ksb", false},
    {"Rsrc50", {"-r", "extra.rsrc"}, "demo.ksb", false},
    {"Vi20", {"-vi", "app.vi"}, "app.vi", true},
    {"ViWithBailouts", {"-vi", "app.vi", "-r", "big.rsrc"}, "app.vi", true},
};

const std::vector<std::string> kInputs = {"demo.tmp", "demo.map", "extra.rsrc",
                                          "big.rsrc", "app.vi",   "demo.ksb"};

// The output of an earlier run, in place before every run: a new output that fails must
// leave it byte for byte, and a vi run must not touch it.
std::string PreviousOutput() {
  return rsrcfixture::Write({R("PLAT", 0, "i386", "demo"), R("KRSB", 0, "earlier build", "demo")});
}

// The inputs of every shape, written into a fresh folder.
void WriteInputs(const std::string& dir) {
  static const std::string image = Image(3000, 2, 1);
  static const std::string map = Map(kMarkers);
  static const std::string extra = ExtraFile();
  static const std::string big = BigExtraFile();
  static const std::string vi = ViFile();
  WriteFile(dir + "/demo.tmp", image);
  WriteFile(dir + "/demo.map", map);
  WriteFile(dir + "/extra.rsrc", extra);
  WriteFile(dir + "/big.rsrc", big);
  WriteFile(dir + "/app.vi", vi);
  WriteFile(dir + "/demo.ksb", PreviousOutput());
}

std::vector<std::string> Args(const Shape& s) {
  std::vector<std::string> a = {"-c", "demo", "-t", "DRVR", "-v", "3", "-d", "."};
  a.insert(a.end(), s.more.begin(), s.more.end());
  return a;
}

const std::string kSuccess =
    "Korvane resource file, type 'DRVR', name 'demo.ksb', created properly.\n";

// Names in the folder beyond the inputs and the target: files left behind.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& target) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n != target && std::find(kInputs.begin(), kInputs.end(), n) == kInputs.end()) {
      left.push_back(n);
    }
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The counts a run wrote through KT_COUNT: "alloc" and one per host-call kind.
std::map<std::string, int> ReadCounts(const std::string& file) {
  std::map<std::string, int> counts;
  std::istringstream in(ReadFile(file));
  std::string kind;
  int n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

// What a run without faults leaves: the target's bytes and the counts of the run.
struct Reference {
  std::string target;
  std::string originalVi;
  std::map<std::string, int> counts;
};

Reference MakeReference(const Shape& s) {
  testutil::ScratchDir dir, side;
  WriteInputs(dir.path().string());
  Launch l{kFaults, Args(s), dir.path().string(), {{"KT_COUNT", side / "counts"}}};
  RunResult r = RunOnce(l);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
  EXPECT_EQ(Leftovers(dir.path().string(), s.target), std::vector<std::string>{});
  Reference ref;
  ref.target = ReadFile(dir / s.target);
  ref.originalVi = ViFile();
  ref.counts = ReadCounts(side / "counts");
  // The independent reader takes the result: the reference is a well-formed file.
  EXPECT_NO_THROW(rsrcfixture::Read(ref.target));
  return ref;
}

bool LongMode() {
  const char* v = std::getenv("KT_FAULT_SWEEP");
  return v && std::string(v) == "long";
}

// The N to try for a run that makes count calls: all of them in the long mode or when
// there are few; otherwise the first and last twelve and about as many between.
std::vector<int> Spread(int count) {
  std::vector<int> ns;
  if (LongMode() || count <= 36) {
    for (int n = 1; n <= count; ++n) ns.push_back(n);
    return ns;
  }
  std::set<int> picked;
  for (int n = 1; n <= 12; ++n) picked.insert(n);
  for (int n = count - 11; n <= count; ++n) picked.insert(n);
  int stride = std::max(1, (count - 24) / 12);
  for (int n = 13; n < count - 11; n += stride) picked.insert(n);
  return std::vector<int>(picked.begin(), picked.end());
}

// The resources of a resource file as the independent reader sees them, or none when it
// cannot read the file.
std::optional<std::vector<Rsrc>> ReadRsrcs(const std::string& bytes) {
  try {
    return rsrcfixture::Read(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What one faulted run came to: the rules it broke ("" for none), and whether it wrote a
// complete output whose data entries lie in another order than without the fault.
struct Outcome {
  std::string finding;
  bool relaid = false;
};

// Checks one faulted run against the rules.
//
// A memory bailout writes the output part-way and the write-back puts the entries already
// on disk first, so a fault that causes a bailout the run without faults did not make
// (or moves one) gives the same resources with their data entries in another order. Such
// an output is accepted when it has the size of the reference and the independent reader
// finds every resource, in map order, with the same type, id, name, attributes and data.
Outcome Judge(const Shape& s, const Reference& ref, const RunResult& r, const std::string& dir,
              bool mayLeaveFiles) {
  Outcome o;
  std::ostringstream bad;
  if (r.signal != 0) bad << "ended by signal " << r.signal << "; ";
  if (r.status != 0 && r.status != 2) bad << "status " << r.status << "; ";
  bool success = r.out.find(kSuccess) != std::string::npos;
  if (r.status == 0) {
    if (!success) bad << "status 0 without the success line; ";
    std::string got = ReadFile(dir + "/" + s.target);
    if (got != ref.target) {
      auto rsrcs = ReadRsrcs(got);
      o.relaid = got.size() == ref.target.size() && rsrcs && *rsrcs == *ReadRsrcs(ref.target);
      if (!o.relaid) bad << s.target << " differs from the run without faults; ";
    }
  } else if (r.status == 2) {
    if (r.out.empty()) bad << "status 2 without a line saying what failed; ";
    if (success) bad << "status 2 after the success line; ";
  }
  if (s.vi && r.status != 0 && ReadFile(dir + "/" + s.target) != ref.originalVi) {
    bad << "the vi changed; ";
  }
  if (s.vi && ReadFile(dir + "/demo.ksb") != PreviousOutput()) bad << "demo.ksb changed; ";
  // A new output that failed leaves the previous one as it was.
  if (!s.vi && r.status != 0 && ReadFile(dir + "/" + s.target) != PreviousOutput()) {
    bad << "the previous " << s.target << " changed; ";
  }
  if (!mayLeaveFiles) {
    for (const std::string& n : Leftovers(dir, s.target)) bad << "left " << n << "; ";
  }
  if (!bad.str().empty()) o.finding = bad.str() + "output:\n" + r.out;
  return o;
}

// With KT_FAULT_KEEP=folder, the folder of a case that broke the rules is copied there
// (named after the shape and the fault) with the run's output, for study.
void KeepForStudy(const testutil::ScratchDir& dir, const std::string& finding, std::string name) {
  const char* keep = std::getenv("KT_FAULT_KEEP");
  if (!keep || finding.empty()) return;
  for (char& c : name) c = c == ':' ? '-' : c;
  std::filesystem::path to = std::filesystem::path(keep) / name;
  std::filesystem::create_directories(to);
  std::filesystem::copy(
      dir.path(), to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  WriteFile((to / "finding.txt").string(), finding);
}

// The tally of a sweep.
struct Sweep {
  int cases = 0;
  int failed = 0;  // runs that ended with status 2
  int relaid = 0;
  std::vector<std::string> findings;
};

// Runs one faulted build in a fresh folder and adds it to the sweep under label.
void RunFaulted(const Shape& s, const Reference& ref,
                const std::pair<std::string, std::string>& fault, const std::string& kind, int nth,
                bool mayLeaveFiles, const std::string& label, Sweep* sweep) {
  testutil::ScratchDir dir, side;
  WriteInputs(dir.path().string());
  Launch l{kFaults, Args(s), dir.path().string(), {fault, {"KT_COUNT", side / "counts"}}};
  RunResult r = RunOnce(l);
  Outcome o = Judge(s, ref, r, dir.path().string(), mayLeaveFiles);
  // The fault must have been reached, or the case tested nothing.
  if (ReadCounts(side / "counts")[kind] < nth) o.finding += "the fault was never reached; ";
  KeepForStudy(dir, o.finding, s.label + std::string("-") + fault.second);
  ++sweep->cases;
  sweep->failed += r.status == 2;
  sweep->relaid += o.relaid;
  if (!o.finding.empty()) sweep->findings.push_back(label + ": " + o.finding);
}

// Reports a sweep, the first few findings in full.
void Report(const std::string& name, const Sweep& sweep) {
  const std::vector<std::string>& findings = sweep.findings;
  int cases = sweep.cases;
  std::printf("%s: %d cases, %d ended with status 2, %d re-laid out by a bailout, %zu findings\n",
              name.c_str(), cases, sweep.failed, sweep.relaid, findings.size());
  std::fflush(stdout);
  std::string text;
  for (size_t i = 0; i < findings.size() && i < 8; ++i) text += findings[i] + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " of " << cases << " cases broke the rules:\n"
                                << text;
}

class FaultSweep : public testing::TestWithParam<Shape> {};

TEST_P(FaultSweep, EveryAllocationFails) {
  const Shape& s = GetParam();
  Reference ref = MakeReference(s);
  int count = ref.counts["alloc"];
  ASSERT_GT(count, 0);
  Sweep sweep;
  for (int n : Spread(count)) {
    RunFaulted(s, ref, {"KT_FAIL_ALLOC", std::to_string(n)}, "alloc", n, false,
               "allocation " + std::to_string(n), &sweep);
  }
  Report(std::string(s.label) + " allocations (of " + std::to_string(count) + ")", sweep);
}

// The host-call kinds a build makes, with the errors each is failed with.
const char* const kIoKinds[] = {"open",   "fdopen",    "close",  "fclose", "fread",  "fwrite",
                                "fseek",  "ftell",     "fflush", "fsync",  "flock",  "fstat",
                                "rename", "ftruncate", "stat",   "chmod",  "unlink", "readlink"};
const char* const kErrnos[] = {"EIO", "ENOSPC", "EACCES"};

TEST_P(FaultSweep, EveryHostCallFails) {
  const Shape& s = GetParam();
  Reference ref = MakeReference(s);
  Sweep sweep;
  std::ostringstream ranges;
  for (const char* kind : kIoKinds) {
    int count = ref.counts[kind];
    if (count == 0) continue;
    ranges << " " << kind << " " << count;
    for (const char* err : kErrnos) {
      for (int n : Spread(count)) {
        std::string setting = std::string(kind) + ":" + std::to_string(n) + ":" + err;
        // A removal that fails leaves its file: nothing can take it away then.
        bool mayLeave = std::string(kind) == "unlink";
        RunFaulted(s, ref, {"KT_FAIL_IO", setting}, kind, n, mayLeave, setting, &sweep);
      }
    }
  }
  Report(std::string(s.label) + " host calls (" + ranges.str() + " )", sweep);
}

// A failure whose clean-up fails as well: the removal of the half-written file and the
// close of a descriptor that got no stream fail too (every time), so files may stay
// behind, but the rules hold otherwise.
TEST_P(FaultSweep, CleanUpFailsToo) {
  const Shape& s = GetParam();
  Reference ref = MakeReference(s);
  Sweep sweep;
  for (const char* kind : {"fdopen", "fread", "fwrite", "fseek", "fflush", "rename", "fclose"}) {
    for (int n : Spread(ref.counts[kind])) {
      std::string setting =
          std::string(kind) + ":" + std::to_string(n) + ":EIO,unlink:1:EIO:s,close:1:EIO:s";
      RunFaulted(s, ref, {"KT_FAIL_IO", setting}, kind, n, true, setting, &sweep);
    }
  }
  Report(std::string(s.label) + " host calls with failing clean-up", sweep);
}

// A run ended at a host call of its write path, as by a kill: it cannot clean up, so its
// temporary files stay, but the target (a vi or a new output) is either as it was or the
// complete result, and a run started afterwards in the same folder writes exactly what a
// run without faults writes.
TEST_P(FaultSweep, EndedAtEveryWriteStep) {
  const Shape& s = GetParam();
  Reference ref = MakeReference(s);
  Sweep sweep;
  int leftBehind = 0;
  for (const char* kind : {"open", "fwrite", "fflush", "fsync", "fclose", "rename", "chmod"}) {
    for (int n : Spread(ref.counts[kind])) {
      std::string setting = std::string(kind) + ":" + std::to_string(n);
      testutil::ScratchDir dir;
      std::string d = dir.path().string();
      WriteInputs(d);
      RunResult r = RunOnce(Launch{kFaults, Args(s), d, {{"KT_KILL_AT", setting}}});
      std::ostringstream bad;
      if (r.signal != SIGKILL) bad << "not ended at the call (status " << r.status << "); ";
      std::string target = dir / s.target;
      std::string got = ReadFile(target);
      bool unchanged = got == (s.vi ? ref.originalVi : PreviousOutput());
      if (!unchanged && got != ref.target) bad << s.target << " is neither old nor new; ";
      leftBehind += !Leftovers(d, s.target).empty();
      if (!s.vi || unchanged) {
        RunResult again = RunOnce(Launch{KT_CODEPACK, Args(s), d, {}});
        if (again.status != 0 || ReadFile(target) != ref.target) {
          bad << "the run afterwards did not write the reference: " << again.out;
        }
      }
      ++sweep.cases;
      if (!bad.str().empty()) sweep.findings.push_back(setting + ": " + bad.str() + r.out);
    }
  }
  Report(std::string(s.label) + " ended at a write step (" + std::to_string(leftBehind) +
             " left temporary files)",
         sweep);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FaultSweep, testing::ValuesIn(kShapes), testutil::ByLabel());

}  // namespace

namespace {

// ---- A real file-size limit ------------------------------------------------------------

// With a file-size limit between the old vi and the new one (and SIGXFSZ ignored, so a
// write past it fails with EFBIG), the write-back cannot finish: the vi, or the previous
// output, stays as it was, nothing stays beside it, and the run says so and ends with 2.
TEST(DiskFull, WritesPastTheLimitLeaveEverythingAsItWas) {
  const std::string image = Image(60000, 1, 5);
  struct {
    const char* label;
    std::vector<std::string> more;
    const char* target;
  } cases[] = {
      {"vi", {"-vi", "app.vi"}, "app.vi"},
      {"vi with bailouts", {"-vi", "app.vi", "-r", "big.rsrc"}, "app.vi"},
      {"new output", {}, "demo.ksb"},
  };
  for (const auto& c : cases) {
    testutil::ScratchDir dir;
    std::string d = dir.path().string();
    WriteInputs(d);
    WriteFile(dir / "demo.tmp", image);
    const std::string vi = ReadFile(dir / "app.vi");
    rlim_t limit = vi.size() + 20000;  // the new vi holds the 60,000-byte image
    Shape shape{c.label, c.more, c.target, false};
    Launch l{KT_CODEPACK, Args(shape), d, {}, limit};
    RunResult r = RunOnce(l);
    EXPECT_EQ(r.signal, 0) << c.label;
    EXPECT_EQ(r.status, 2) << c.label << "\n" << r.out;
    EXPECT_FALSE(r.out.empty()) << c.label;
    EXPECT_EQ(r.out.find(kSuccess), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir / "app.vi"), vi) << c.label;
    EXPECT_EQ(ReadFile(dir / "demo.ksb"), PreviousOutput()) << c.label;
    EXPECT_EQ(Leftovers(d, c.target), std::vector<std::string>{}) << c.label;
    // The same run without the limit succeeds: the limit was what stopped it.
    l.fileSizeLimit = RLIM_INFINITY;
    r = RunOnce(l);
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
    EXPECT_GT(ReadFile(dir / c.target).size(), limit) << c.label;
  }
}

// ---- Bad input -------------------------------------------------------------------------

// A named pipe where codepack expects a file (the map, the -r file, the vi) is refused at
// once with "access denied" (8), as a folder is: opening it would wait for a writer
// without end.
TEST(BadInput, NamedPipesAreRefusedNotWaitedFor) {
  struct {
    const char* pipe;
    std::vector<std::string> more;
    std::string out;
  } cases[] = {
      {"demo.map", {}, "FMOpen error 8 on map file\n"},
      {"pipe.rsrc",
       {"-r", "pipe.rsrc"},
       "error 8 opening new code resource's resource file\n  (8: access denied: pipe.rsrc)\n"
       "error adding additional resources\n"},
      {"pipe.vi",
       {"-vi", "pipe.vi"},
       "into vi pipe.vi\nerror 8 opening new code resource's resource file\n"},
  };
  for (const auto& c : cases) {
    testutil::ScratchDir dir;
    WriteInputs(dir.path().string());
    std::filesystem::remove(dir / c.pipe);
    ASSERT_EQ(mkfifo((dir / c.pipe).c_str(), 0600), 0);
    Shape shape{c.pipe, c.more, "demo.ksb", false};
    Launch l{KT_CODEPACK, Args(shape), dir.path().string(), {}};
    l.alarmSeconds = 30;
    RunResult r = RunOnce(l);
    EXPECT_EQ(r.signal, 0) << c.pipe;
    EXPECT_EQ(r.status, 2) << c.pipe << "\n" << r.out;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.pipe;
  }
}

// ---- Runs at once ------------------------------------------------------------------------

// Sixteen builds at once in one folder, each with its own name, image and markers: every
// output is exactly the file the layout gives, and nothing else is left, in every round.
TEST(Parallel, SixteenBuildsInOneFolderAreAllExact) {
  constexpr int kRuns = 16;
  testutil::ScratchDir dir;
  std::string d = dir.path().string();
  std::vector<std::string> expected(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    std::string name = "part" + std::to_string(i);
    std::string img = Image(2000 + 137 * i, i % 3, i);
    Markers markers;
    for (int k = 0; k < i % 4; ++k)
      markers.push_back({0x40u * (k + 1) + i, "fn" + std::to_string(k)});
    WriteFile(dir / (name + ".tmp"), img);
    WriteFile(dir / (name + ".map"), Map(markers));
    std::vector<Rsrc> rs = {R("PLAT", 0, "i386", name.c_str()),
                            R("KRSB", 0, Stamped(img, "CIN ", i % 10), name.c_str())};
    if (!markers.empty()) rs.push_back(R("KIsb", 0, SubrList(name, markers), name.c_str()));
    expected[i] = rsrcfixture::Write(rs);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<Child> children;
    for (int i = 0; i < kRuns; ++i) {
      std::string name = "part" + std::to_string(i);
      std::filesystem::remove(dir / (name + ".ksb"));
      children.push_back(Start(Launch{
          KT_CODEPACK, {"-c", name, "-t", "CIN", "-v", std::to_string(i % 10), "-d", "."}, d, {}}));
    }
    for (int i = 0; i < kRuns; ++i) {
      std::string name = "part" + std::to_string(i);
      RunResult r = Finish(children[i]);
      EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
      EXPECT_EQ(r.out,
                "Korvane resource file, type 'CIN ', name '" + name + ".ksb', created properly.\n");
    }
    for (int i = 0; i < kRuns; ++i) {
      std::string name = "part" + std::to_string(i);
      EXPECT_EQ(ReadFile(dir / (name + ".ksb")), expected[i]) << name << " round " << round;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d),
                            std::filesystem::directory_iterator()),
              3 * kRuns);
  }
}

// Two runs updating one vi at once, each from its own code directory. The second waits
// for the first's lock on the vi, so the vi ends as one run's result on the other's:
// both updates land, never one lost or a mix of the two, and nothing is left beside it.
TEST(Parallel, TwoRunsOnOneViBothLand) {
  const std::string imageA = Image(5000, 0, 11), imageB = Image(2600, 3, 12);
  const std::string vi = ViFile();
  auto prepare = [&](const std::string& d) {
    WriteInputs(d);
    std::filesystem::create_directories(d + "/codeA");
    std::filesystem::create_directories(d + "/codeB");
    WriteFile(d + "/codeA/demo.tmp", imageA);
    WriteFile(d + "/codeA/demo.map", Map(kMarkers));
    WriteFile(d + "/codeB/demo.tmp", imageB);
    WriteFile(d + "/codeB/demo.map", Map({}));
  };
  for (bool withBailouts : {false, true}) {
    auto launch = [&](const std::string& d, const char* code) {
      std::vector<std::string> a = {"-c", "demo", "-t", "KRSB", "-v",
                                    "1",  "-d",   code, "-vi",  "app.vi"};
      if (withBailouts) a.insert(a.end(), {"-r", "big.rsrc"});
      return Launch{KT_CODEPACK, a, d, {}};
    };
    // The two serial outcomes, each made one run after the other.
    std::set<std::string> allowed;
    for (const auto& order :
         std::vector<std::vector<const char*>>{{"codeA", "codeB"}, {"codeB", "codeA"}}) {
      testutil::ScratchDir ref;
      prepare(ref.path().string());
      for (const char* code : order) {
        RunResult r = RunOnce(launch(ref.path().string(), code));
        ASSERT_EQ(r.status, 0) << r.out;
      }
      allowed.insert(ReadFile(ref / "app.vi"));
    }
    testutil::ScratchDir dir;
    std::string d = dir.path().string();
    prepare(d);
    for (int round = 0; round < 20; ++round) {
      WriteFile(dir / "app.vi", vi);
      Child a = Start(launch(d, "codeA"));
      Child b = Start(launch(d, "codeB"));
      RunResult ra = Finish(a), rb = Finish(b);
      EXPECT_EQ(ra.status, 0) << ra.out;
      EXPECT_EQ(rb.status, 0) << rb.out;
      EXPECT_EQ(allowed.count(ReadFile(dir / "app.vi")), 1u)
          << (withBailouts ? "with" : "without") << " bailouts, round " << round;
      EXPECT_EQ(Leftovers(d, "app.vi"), (std::vector<std::string>{"codeA", "codeB"}));
    }
  }
}

// Two ksbpack --into runs on one file at once, as make -j starts them: both resources
// are in the file afterwards, whichever went first.
TEST(Parallel, TwoKsbpackUpdatesOfOneFileBothLand) {
  testutil::ScratchDir dir;
  std::string d = dir.path().string();
  WriteFile(dir / "a.desc", "resource 'AAAA' 1\n  text \"" + std::string(20000, 'a') + "\"\nend\n");
  WriteFile(dir / "b.desc", "resource 'BBBB' 2\n  text \"b\"\nend\n");
  const std::string start = ViFile();
  for (int round = 0; round < 20; ++round) {
    WriteFile(dir / "app.vi", start);
    Child a = Start(Launch{KT_KSBPACK, {"--into", "app.vi", "a.desc"}, d, {}});
    Child b = Start(Launch{KT_KSBPACK, {"--into", "app.vi", "b.desc"}, d, {}});
    RunResult ra = Finish(a), rb = Finish(b);
    EXPECT_EQ(ra.status, 0) << ra.out;
    EXPECT_EQ(rb.status, 0) << rb.out;
    auto rsrcs = rsrcfixture::Read(ReadFile(dir / "app.vi"));
    int both = 0;
    for (const auto& r : rsrcs) both += r.type == "AAAA" || r.type == "BBBB";
    EXPECT_EQ(both, 2) << "round " << round;
    EXPECT_EQ(rsrcs.size(), rsrcfixture::Read(start).size() + 2) << "round " << round;
  }
}

}  // namespace
