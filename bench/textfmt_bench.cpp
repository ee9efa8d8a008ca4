// The formatted text engine against the C library on the messages codepack prints: the
// same texts made by PrintfCore (through the slots a front end packs) and by snprintf
// with the equivalent standard formats. Both sides format the whole set per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fmtargs.h"
#include "support/textfmt.h"

namespace {

constexpr int32_t kBuf = 512;  // the message printer's buffer

const uint8_t kName[] =
    "\x04"
    "demo";
const uint8_t kRsrcName[] =
    "\x07"
    "res1234";
const char kType[] = "KRSB";
const char kVi[] = "C:\\home\\me\\projects\\app.vi";
const char kRsrc[] = "extra.rsrc";
const char kProg[] = "codepack";

// PrintfCore as MsgPrintf calls it: slots packed per call, a cursor over them.
template <typename... A>
int32_t Core(char* buf, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return PrintfCore(buf, kBuf, fmt, static_cast<int32_t>(std::strlen(fmt)), cur);
}

int32_t OsTypeBits(const char* four) {
  int32_t v;
  std::memcpy(&v, four, 4);
  return v;
}

// Calls f(text) with each message formatted by the engine, in a fixed order.
template <typename F>
void OursAll(char* buf, F&& f) {
  f(buf, Core(buf, "application zone set to %ld bytes", 100000000));
  f(buf, Core(buf, "Korvane resource file, type '%.4s', name '%p.ksb', created properly.", kType,
              kName));
  f(buf,
    Core(buf, "didn't add resource type %4c, id %ld, '%p'", OsTypeBits("PLAT"), 130, kRsrcName));
  f(buf, Core(buf, "error %ld opening new code resource's resource file", 7));
  f(buf, Core(buf, "couldn't get resource named %p in vi %s", kName, kVi));
  f(buf, Core(buf, "FMOpen error %ld on map file", 7));
  f(buf, Core(buf, "not enough memory for resource %ld of type %ld of %s, even after a bailout", 49,
              2, kRsrc));
  f(buf, Core(buf, "AddResource:  Duplicate ID=%ld.  Type '%.4s'.", 0, "PLAT"));
  f(buf, Core(buf, "%s - \"%s\" is not an option.", kProg, "-x"));
  f(buf, Core(buf, "%s - need an option (dash-character) for arg %ld", kProg, 3));
}

// The same messages with the C library's formats (%p of an SStr is %.*s of its bytes,
// %4c of a type is its four characters).
template <typename F>
void TheirsAll(char* buf, F&& f) {
  const int nameLen = kName[0], rsrcLen = kRsrcName[0];
  const char* name = reinterpret_cast<const char*>(kName + 1);
  const char* rname = reinterpret_cast<const char*>(kRsrcName + 1);
  f(buf, std::snprintf(buf, kBuf + 1, "application zone set to %ld bytes", 100000000L));
  f(buf, std::snprintf(buf, kBuf + 1,
                       "Korvane resource file, type '%.4s', name '%.*s.ksb', created properly.",
                       kType, nameLen, name));
  f(buf, std::snprintf(buf, kBuf + 1, "didn't add resource type %.4s, id %ld, '%.*s'", "PLAT", 130L,
                       rsrcLen, rname));
  f(buf, std::snprintf(buf, kBuf + 1, "error %ld opening new code resource's resource file", 7L));
  f(buf,
    std::snprintf(buf, kBuf + 1, "couldn't get resource named %.*s in vi %s", nameLen, name, kVi));
  f(buf, std::snprintf(buf, kBuf + 1, "FMOpen error %ld on map file", 7L));
  f(buf, std::snprintf(buf, kBuf + 1,
                       "not enough memory for resource %ld of type %ld of %s, even after a bailout",
                       49L, 2L, kRsrc));
  f(buf, std::snprintf(buf, kBuf + 1, "AddResource:  Duplicate ID=%ld.  Type '%.4s'.", 0L, "PLAT"));
  f(buf, std::snprintf(buf, kBuf + 1, "%s - \"%s\" is not an option.", kProg, "-x"));
  f(buf,
    std::snprintf(buf, kBuf + 1, "%s - need an option (dash-character) for arg %ld", kProg, 3L));
}

// Both sides must make the same texts, or the comparison means nothing.
bool SameTexts() {
  std::string ours, theirs;
  char buf[kBuf + 1];
  OursAll(buf, [&](char* b, int32_t n) { ours.append(b, static_cast<size_t>(n)).push_back('\n'); });
  TheirsAll(buf, [&](char* b, int n) { theirs.append(b, static_cast<size_t>(n)).push_back('\n'); });
  if (ours != theirs) {
    std::fprintf(stderr, "texts differ:\n%s--\n%s", ours.c_str(), theirs.c_str());
    return false;
  }
  return true;
}

void BM_PrintfCore(benchmark::State& state) {
  char buf[kBuf + 1];
  for (auto _ : state) {
    OursAll(buf, [](char* b, int32_t n) {
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(n);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_PrintfCore);

void BM_Snprintf(benchmark::State& state) {
  char buf[kBuf + 1];
  for (auto _ : state) {
    TheirsAll(buf, [](char* b, int n) {
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(n);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_Snprintf);

}  // namespace

int main(int argc, char** argv) {
  if (!SameTexts()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
