// Writes the inputs of the whole-program comparisons into a folder (scripts/bench builds
// and runs it; it is not a benchmark program itself):
//
//   big.tmp    32 MiB code image, header group n = 0
//   big.map    1 MiB map text holding 5,000 gKRSB markers among other symbol lines
//   small.tmp  4 KiB code image and small.map with three markers, for the -r runs
//   lg.kd      linkgen directive file naming 500 subroutines
//
// and the inputs of the growth rows:
//
//   img<N>.tmp, img<N>.map  code images of N MiB (1, 8, 32, 128) with a small map
//   extra<N>.rsrc           N named resources of 1 KiB in four types (500 to 32,000)
//   vi<N>.rsrc              a vi of N resources of 1 KiB (2,500 to 40,000) that holds the
//                           KRSB, PLAT and KIsb resources named "small"
//
// Usage: gen_inputs <folder> <DOS text of that folder>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/rsrcfixture.h"

namespace {

bool Put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// An image of size bytes whose header selects the field group n = 0; the rest is a
// pattern, so that a copy that drops or moves bytes shows.
std::string Image(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  s[8] = 0;
  s[9] = 0;
  return s;
}

// A map of about target bytes with markers marker lines spread evenly over it; the other
// lines are symbols that are not markers, as a linker map has many of them.
std::string Map(int markers, size_t target) {
  std::string m = "Memory Map\r\n\r\nAddress        Symbol\r\n=======        ======\r\n";
  char line[96];
  uint32_t addr = 0x1000;
  int filler = 0;
  for (int i = 0; i < markers; ++i) {
    std::snprintf(line, sizeof line, "%08x       gKRSBsub%05d_\r\n", addr, i);
    m += line;
    addr += 4;
    size_t goal = target * static_cast<size_t>(i + 1) / static_cast<size_t>(markers);
    while (m.size() < goal) {
      std::snprintf(line, sizeof line, "%08x       _localSymbolNumber%06d_\r\n", addr, filler++);
      m += line;
      addr += 16;
    }
  }
  return m;
}

std::string ExtraResources(int count, size_t size) {
  static const char* const kTypes[] = {"DATA", "STR#", "ICON", "TEXT"};
  std::vector<rsrcfixture::Rsrc> rsrcs;
  for (int i = 0; i < count; ++i) {
    rsrcfixture::Rsrc r;
    r.type = kTypes[i % 4];
    r.id = 128 + i / 4;
    r.named = true;
    r.name = "res" + std::to_string(i);
    r.data.assign(size, static_cast<char>('a' + i % 26));
    rsrcs.push_back(r);
  }
  return rsrcfixture::Write(rsrcs);
}

// A vi of count resources of 1 KiB, among them the three that codepack replaces for the
// code named small, in the middle of the data area.
std::string Vi(int count) {
  std::vector<rsrcfixture::Rsrc> rsrcs;
  std::vector<rsrcfixture::Rsrc> extra = rsrcfixture::Read(ExtraResources(count - 3, 1024));
  rsrcs.insert(rsrcs.end(), extra.begin(), extra.begin() + (count - 3) / 2);
  rsrcs.push_back(rsrcfixture::R("KRSB", 128, std::string(4096, 'k'), "small"));
  rsrcs.push_back(rsrcfixture::R("PLAT", 129, "i386", "small"));
  rsrcs.push_back(rsrcfixture::R("KIsb", 130, std::string(40, 's'), "small"));
  rsrcs.insert(rsrcs.end(), extra.begin() + (count - 3) / 2, extra.end());
  return rsrcfixture::Write(rsrcs);
}

std::string Directives(const std::string& dosDir, int names) {
  std::string d = "type = KRSB\r\nname = big\r\ncodeDir = " + dosDir +
                  "\r\nwcDir = c:\\wc\r\ncinToolsDir = c:\\hosttools\r\nsubrNames =";
  for (int i = 0; i < names; ++i) d += " s" + std::to_string(i);
  return d + "\r\nobjFiles = a.obj b.obj\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_inputs <folder> <DOS text of the folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  const char* small3[] = {"alpha", "beta", "gamma"};
  std::string smallMap = "Memory Map\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%08x       gKRSB%s_\r\n", 0x10 * (i + 1), small3[i]);
    smallMap += line;
  }
  bool ok = Put(dir + "/big.tmp", Image(32u << 20)) && Put(dir + "/big.map", Map(5000, 1u << 20)) &&
            Put(dir + "/small.tmp", Image(4096)) && Put(dir + "/small.map", smallMap) &&
            Put(dir + "/lg.kd", Directives(argv[2], 500));
  for (int mib : {1, 8, 32, 128}) {
    std::string stem = dir + "/img" + std::to_string(mib);
    ok = ok && Put(stem + ".tmp", Image(size_t(mib) << 20)) && Put(stem + ".map", smallMap);
  }
  for (int n : {500, 2000, 8000, 32000}) {
    ok = ok && Put(dir + "/extra" + std::to_string(n) + ".rsrc", ExtraResources(n, 1024));
  }
  for (int n : {2500, 10000, 40000})
    ok = ok && Put(dir + "/vi" + std::to_string(n) + ".rsrc", Vi(n));
  if (!ok) {
    std::perror("gen_inputs");
    return 1;
  }
  return 0;
}
