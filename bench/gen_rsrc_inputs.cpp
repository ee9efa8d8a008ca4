// Writes the inputs of the resource-tool comparisons into a folder (scripts/bench builds
// and runs it; it is not a benchmark program itself). The binary files are made from these
// descriptions by ksbpack, outside the timing:
//
//   map<N>.desc       N resources of 32 bytes in four types, a third of them named, data
//                     entries in map order (N = 1,000, 10,000, 50,000)
//   shuffled<N>.desc  the same resources with a data-order that shuffles them
//   remove<N>.txt     the TYPE:IDs of every 50th resource of map<N>.desc, one a line
//   one.desc          one resource of 32 bytes that none of the files holds
//   strings<N>.desc   N 'STR ' resources of 20 to 60 bytes of text
//   blobs.desc        200 resources whose data are the files blob<K>.bin of 1 MiB each
//   blobs.rc          the same 200 files as RCDATA of a resource script
//   list<N>.rc        N RCDATA resources of 32 bytes of text each, for the peers' listings
//
// Usage: gen_rsrc_inputs <folder>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

bool Put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

const char* const kTypes[] = {"DATA", "BLOB", "ICON", "RAWD"};

std::string TypeOf(int i) { return kTypes[i % 4]; }

std::string Hex(std::mt19937& rng, int bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < bytes; ++i) {
    unsigned v = rng() & 0xFF;
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

// Resource i is type i % 4, id i / 4; the description lists them type after type.
std::string Resources(int n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string d = "creator 'KRNX'\n";
  for (int t = 0; t < 4; ++t) {
    for (int i = t; i < n; i += 4) {
      d += "resource '" + TypeOf(i) + "' " + std::to_string(i / 4);
      if (i % 3 == 0) d += " \"res" + std::to_string(i) + "\"";
      d += "\n  hex " + Hex(rng, 32) + "\nend\n";
    }
  }
  return d;
}

std::string Shuffled(int n) {
  std::vector<int> order;
  for (int t = 0; t < 4; ++t) {
    for (int i = t; i < n; i += 4) order.push_back(i);
  }
  std::mt19937 rng(12345);
  std::shuffle(order.begin(), order.end(), rng);
  std::string d = Resources(n) + "data-order\n";
  for (int i : order) d += "  '" + TypeOf(i) + "' " + std::to_string(i / 4) + "\n";
  return d + "end\n";
}

std::string Strings(int n) {
  std::mt19937 rng(99);
  std::string d;
  for (int i = 0; i < n; ++i) {
    std::string text;
    for (int k = 0, len = 20 + static_cast<int>(rng() % 41); k < len; ++k) {
      text += static_cast<char>('a' + rng() % 26);
    }
    d += "resource 'STR ' " + std::to_string(i) + "\n  string \"" + text + "\"\nend\n";
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_rsrc_inputs <folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = true;
  for (int n : {1000, 10000, 50000}) {
    std::string s = std::to_string(n);
    ok = ok && Put(dir + "/map" + s + ".desc", Resources(n)) &&
         Put(dir + "/shuffled" + s + ".desc", Shuffled(n)) &&
         Put(dir + "/strings" + s + ".desc", Strings(n));
    std::string removes;
    for (int i = 0; i < n; i += 50) removes += TypeOf(i) + ":" + std::to_string(i / 4) + "\n";
    ok = ok && Put(dir + "/remove" + s + ".txt", removes);
    std::string rc;
    for (int i = 0; i < n; ++i) {
      rc += std::to_string(i + 1) + " RCDATA { \"" +
            std::string(32, static_cast<char>('a' + i % 26)) + "\" }\n";
    }
    ok = ok && Put(dir + "/list" + s + ".rc", rc);
  }
  ok = ok && Put(dir + "/one.desc",
                 "resource 'NEW ' 1 \"added\"\n  hex " + std::string(64, 'A') + "\nend\n");
  std::string desc, rc;
  for (int k = 0; k < 200 && ok; ++k) {
    std::string name = "blob" + std::to_string(k) + ".bin";
    std::string bytes(1u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + k) & 0xFF);
    ok = Put(dir + "/" + name, bytes);
    desc += "resource 'DATA' " + std::to_string(k + 1) + "\n  file \"" + name + "\"\nend\n";
    rc += std::to_string(k + 1) + " RCDATA \"" + name + "\"\n";
  }
  ok = ok && Put(dir + "/blobs.desc", desc) && Put(dir + "/blobs.rc", rc);
  if (!ok) {
    std::perror("gen_rsrc_inputs");
    return 1;
  }
  return 0;
}
