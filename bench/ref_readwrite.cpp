// A reference for the codepack comparison (scripts/bench compiles and runs it; it is not
// a benchmark program itself): reads a whole file into one zeroed block of memory, as
// codepack reads a code image into its arena, and writes it to a new file in one call.
// It is the floor of any program that holds the file in memory, beside cp, which copies
// inside the kernel without bringing the bytes into the process at all.
//
// Usage: ref_readwrite <input> <output>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Large pages for the block, as the memory manager asks for its arena.
void AdviseLargePages(void* p, size_t n) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: ref_readwrite <input> <output>\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size_t n = static_cast<size_t>(st.st_size);
  char* block = static_cast<char*>(std::calloc(1, n + 1));
  if (block == nullptr) return 1;
  AdviseLargePages(block, n);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || !ReadAll(in, block, n) || !WriteAll(out, block, n) || close(out) != 0) {
    std::perror("ref_readwrite");
    return 1;
  }
  return 0;
}
