// A reference for the codepack comparison (scripts/bench compiles and runs it; it is not
// a benchmark program itself): reads a whole file into one fresh block of memory, as
// codepack reads a code image into its arena, and writes it to a new file in one call.
// It is the floor of any program that holds the file in memory, beside cp, which copies
// inside the kernel without bringing the bytes into the process at all.
//
// With --replace it writes as codepack's output step does: the output is first made as a
// small file, the copy goes to a file beside it, and a rename puts that over the output.
// With --sync as well the file beside is put on the disk (fsync) before the rename and
// the folder after it, as every program's replace does: the cost of durability.
//
// Usage: ref_readwrite <input> <output> [--replace [--sync]]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A zeroed block of n bytes that starts on a 2 MiB boundary and is backed by large pages
// where the host can, so that the read fills it with the fewest page faults: the best
// case of the arena codepack reads the image into.
char* NewBlock(size_t n) {
  constexpr size_t kLarge = size_t{2} << 20;
  size_t whole = (n + kLarge - 1) / kLarge * kLarge;
  void* p =
      mmap(nullptr, whole + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~uintptr_t{kLarge - 1};
  madvise(reinterpret_cast<void*>(lo), whole, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(lo);
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool replace = argc >= 4 && std::strcmp(argv[3], "--replace") == 0;
  bool sync = argc == 5 && replace && std::strcmp(argv[4], "--sync") == 0;
  if (argc != 3 && !(argc == 4 && replace) && !sync) {
    std::fprintf(stderr, "usage: ref_readwrite <input> <output> [--replace [--sync]]\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size_t n = static_cast<size_t>(st.st_size);
  char* block = NewBlock(n + 1);
  if (block == nullptr) return 1;
  std::string target = argv[2], written = target;
  if (replace) {
    int first = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (first < 0 || !WriteAll(first, "RSRC", 4) || close(first) != 0) {
      std::perror(argv[2]);
      return 1;
    }
    written += ".new";
  }
  int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || !ReadAll(in, block, n) || !WriteAll(out, block, n) || (sync && fsync(out) != 0) ||
      close(out) != 0 || (replace && rename(written.c_str(), target.c_str()) != 0)) {
    std::perror("ref_readwrite");
    return 1;
  }
  if (sync) {
    std::string folder = target.find('/') == std::string::npos
                             ? std::string(".")
                             : target.substr(0, target.rfind('/') + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) {
      std::perror("ref_readwrite");
      return 1;
    }
  }
  return 0;
}
