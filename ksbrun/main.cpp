// ksbrun: the reference loader. Loads the code resource of a .ksb into executable memory,
// points every subroutine slot at the service of that name, calls the entry point and
// prints what the code resource did. docs/LOADING.md describes the convention.
//
// The image is linked at offset 0 and holds absolute offsets, so it runs in segments of
// its own whose base is where it lies in memory: a code and a data segment in the local
// descriptor table, both 4 GiB long so that offsets wrap around to every address. Its
// stack is a block of its own with a guard below it. A service call leaves the image's
// segments for the host's own and returns into them; the glue jumps to the slot's value,
// which is the offset of the service's entry stub from the image's base.
//
// While the code resource runs, a system call filter allows only what the services and
// the fault report need, and every fault or time limit ends the run with one line and
// status 3 after what was printed before.
#if !defined(__i386__)
#error "ksbrun is a 32-bit x86 program"
#endif
// 64-bit file offsets, so that a file too large for a resource file is refused for that
// and not as one that cannot be read.
#define _FILE_OFFSET_BITS 64

#include <asm/ldt.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ksbfile.h"
#include "platform/hosterr.h"
#include "resource/codelayout.h"
#include "toolinfo.h"

#ifdef KT_KSBRUN_FAULTS
#include "faults/readfaults.h"  // the fault build: its reading fails on request
#else
#define KrOpen open
#define KrPread pread
#define KrFopen std::fopen
#define KrFread std::fread
#define KrFerror std::ferror
#define KrReadingDone()
#endif

namespace {

constexpr uint32_t kPage = 4096;
// The code resource's stack, and the guard of unmapped pages between its memory and the
// stack: an overflow of either runs into the guard.
constexpr uint32_t kStackSize = 1024 * 1024;
constexpr uint32_t kGuardSize = 64 * 1024;
// Room above the stack's start, so that a service may read its argument words there.
constexpr uint32_t kStackSlack = 256;
constexpr unsigned kDefaultTimeout = 5;
constexpr int kFaultStatus = 3;

struct FarPtr {
  uint32_t offset;
  uint16_t selector;
} __attribute__((packed));

}  // namespace

// State the switching code reads through %fs, which holds the host's data selector.
extern "C" {
uint32_t kr_base;
uint32_t kr_stackTop;
uint16_t kr_dataSel;
uint32_t kr_savedEsp;
uint16_t kr_savedFs;
FarPtr kr_toEnter, kr_toLeave, kr_toFlat, kr_toBack;
uint32_t KrEnter(uint32_t entry);
uint32_t KrService(uint32_t index, const uint32_t* args);
void KrInImage();
void KrLeft();
void KrSvcCommon();
void KrSvcFlat();
void KrSvcBack();
}

// KrEnter(entry): from the host's segments and stack into the image's, a near call of the
// entry offset, and back. KrSvcCommon: a service entry, reached from a stub that holds the
// service's index in EAX; it keeps every register but EAX, calls KrService(index, the
// caller's arguments) in the host's segments and returns to the image with its answer.
asm(R"(
        .text
        .globl KrEnter
KrEnter:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %eax
        movw %fs, kr_savedFs
        movw %ds, %cx
        movw %cx, %fs
        movl %esp, kr_savedEsp
        movl kr_stackTop, %edx
        movw kr_dataSel, %cx
        movw %cx, %ds
        movw %cx, %es
        movw %cx, %ss
        movl %edx, %esp
        ljmp *%fs:kr_toEnter
        .globl KrInImage
KrInImage:
        call *%eax
        ljmp *%fs:kr_toLeave
        .globl KrLeft
KrLeft:
        movw %fs, %cx
        movw %cx, %ds
        movw %cx, %es
        movw %cx, %ss
        movl %fs:kr_savedEsp, %esp
        movw %fs:kr_savedFs, %cx
        movw %cx, %fs
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret

        .globl KrSvcCommon
KrSvcCommon:
        pushl %ebx
        pushl %ecx
        pushl %edx
        pushl %esi
        pushl %edi
        pushl %ebp
        ljmp *%fs:kr_toFlat
        .globl KrSvcFlat
KrSvcFlat:
        movl %esp, %ebp
        addl %fs:kr_base, %ebp
        movw %fs, %cx
        movw %cx, %ds
        movw %cx, %es
        movw %cx, %ss
        movl %ebp, %esp
        leal 28(%esp), %edx
        pushl %edx
        pushl %eax
        call KrService
        addl $8, %esp
        movl %esp, %ebp
        subl kr_base, %ebp
        movw kr_dataSel, %cx
        movw %cx, %ds
        movw %cx, %es
        movw %cx, %ss
        movl %ebp, %esp
        ljmp *%fs:kr_toBack
        .globl KrSvcBack
KrSvcBack:
        popl %ebp
        popl %edi
        popl %esi
        popl %edx
        popl %ecx
        popl %ebx
        ret
)");

namespace {

using LibFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           uint32_t, uint32_t);
// The stack words a library service is given: more than any service of the convention
// takes, so that each finds its own arguments among them.
constexpr int kLibArgs = 16;
// The arguments a trace shows of a service whose count ksbrun does not know.
constexpr int kTraceWords = 4;

enum class Kind { kPrintTxt, kPrintNum, kHostNum, kAddNums, kLibrary, kStub };

// A subroutine bound to what provides it.
struct Bound {
  std::string name;
  Kind kind = Kind::kStub;
  LibFn fn = nullptr;
  uint32_t value = 0;
};

struct BuiltIn {
  const char* name;
  Kind kind;
  int args;
};
const BuiltIn kBuiltIns[] = {{"PrintTxt", Kind::kPrintTxt, 1},
                             {"PrintNum", Kind::kPrintNum, 1},
                             {"HostNum", Kind::kHostNum, 0},
                             {"AddNums", Kind::kAddNums, 2}};

// What the run is: options, the loaded code resource and where its parts lie in memory.
struct Run {
  std::string file, mapFile, servicesFile;
  bool mapGiven = false, trace = false;
  unsigned timeout = kDefaultTimeout;
  std::vector<std::pair<std::string, uint32_t>> stubs;
  std::string name;  // the code resource's, escaped
  std::vector<Bound> bound;
  std::vector<KsbSymbol> symbols;
  uint32_t memSize = 0;    // image and zeroed data
  uint32_t headerEnd = 0;  // the image offset behind the header fields
  uintptr_t guardLo = 0;   // the guard, then the stack up to stackHi
  uintptr_t stackLo = 0, stackHi = 0;
  uint16_t codeSel = 0;
  bool firstPageLocked = false;
};

Run gRun;
volatile sig_atomic_t gReturned = 0;
volatile sig_atomic_t gInService = 0;  // the index + 1 of the service being run

[[noreturn]] void Refuse(const std::string& why) {
  std::fflush(stdout);
  std::printf("ksbrun: %s: %s\n", gRun.file.c_str(), why.c_str());
  std::fflush(stdout);
  _exit(2);
}

void PrintEscaped(const char* p, size_t n) {
  // Byte by byte, with no allocation: this runs under the system call filter.
  for (size_t i = 0; i < n; ++i) {
    const std::string e = CcEscape(std::string(1, p[i]));
    std::fwrite(e.data(), 1, e.size(), stdout);
  }
}

// An LDT entry of 4 GiB at base; answers its selector, or 0.
uint16_t MakeSegment(unsigned entry, uint32_t base, bool code) {
  user_desc d{};
  d.entry_number = entry;
  d.base_addr = base;
  d.limit = 0xfffff;
  d.seg_32bit = 1;
  d.contents = code ? MODIFY_LDT_CONTENTS_CODE : MODIFY_LDT_CONTENTS_DATA;
  d.limit_in_pages = 1;
  d.useable = 1;
  if (syscall(SYS_modify_ldt, 1, &d, sizeof d) != 0) return 0;
  return static_cast<uint16_t>((entry << 3) | 7);  // LDT, privilege 3
}

uint32_t Linear(void (*fn)()) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)); }

// The bytes from the linear address p to the end of the code resource's memory or stack,
// whichever holds it; 0 when neither does.
size_t RoomAt(uintptr_t p) {
  if (p >= kr_base && p < kr_base + gRun.memSize) return kr_base + gRun.memSize - p;
  if (p >= gRun.stackLo && p < gRun.stackHi) return gRun.stackHi - p;
  return 0;
}

uint32_t CallBuiltIn(Kind kind, const uint32_t* args) {
  switch (kind) {
    case Kind::kPrintTxt: {
      // The loader trusts no offset it is given: the text must end in the code
      // resource's own memory.
      const uintptr_t at = static_cast<uint32_t>(kr_base + args[0]);
      const size_t room = RoomAt(at);
      const char* text = reinterpret_cast<const char*>(at);
      const void* end = room ? std::memchr(text, 0, room) : nullptr;
      if (!end) {
        Refuse("PrintTxt: the text at offset " + std::to_string(args[0]) +
               " does not end inside the code resource's memory");
      }
      const size_t n = static_cast<size_t>(static_cast<const char*>(end) - text);
      PrintEscaped(text, n);
      std::fputc('\n', stdout);
      return static_cast<uint32_t>(n);
    }
    case Kind::kPrintNum:
      std::printf("%ld\n", static_cast<long>(static_cast<int32_t>(args[0])));
      return args[0];
    case Kind::kHostNum:
      return 1000;
    default:
      return args[0] + args[1];
  }
}

void TraceCall(const Bound& b, const uint32_t* args, int count, bool more, uint32_t answer) {
  std::printf("ksbrun: trace: %s(", CcEscape(b.name).c_str());
  for (int i = 0; i < count; ++i) {
    std::printf("%s%ld", i ? ", " : "", static_cast<long>(static_cast<int32_t>(args[i])));
  }
  std::printf("%s) = %ld\n", more ? (count ? ", ..." : "...") : "",
              static_cast<long>(static_cast<int32_t>(answer)));
}

}  // namespace

// A service called by the code resource; args are the caller's stack words.
extern "C" uint32_t KrService(uint32_t index, const uint32_t* args) {
  const Bound& b = gRun.bound[index];
  gInService = static_cast<sig_atomic_t>(index + 1);
  // The words that lie in the stack or memory the caller's arguments are in.
  const size_t room = RoomAt(reinterpret_cast<uintptr_t>(args)) / 4;
  uint32_t words[kLibArgs] = {};
  for (size_t i = 0; i < kLibArgs && i < room; ++i) words[i] = args[i];
  uint32_t answer = 0;
  int known = -1;
  switch (b.kind) {
    case Kind::kLibrary:
      answer = b.fn(words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7],
                    words[8], words[9], words[10], words[11], words[12], words[13], words[14],
                    words[15]);
      break;
    case Kind::kStub:
      answer = b.value;
      break;
    default:
      for (const BuiltIn& bi : kBuiltIns) known = bi.kind == b.kind ? bi.args : known;
      answer = CallBuiltIn(b.kind, words);
  }
  if (gRun.trace) {
    TraceCall(b, words, known >= 0 ? known : kTraceWords, known < 0, answer);
  }
  gInService = 0;
  return answer;
}

namespace {

// ---- Faults -------------------------------------------------------------------------------

const char* FaultName(int sig, const siginfo_t* si, bool overflow, char* buf, size_t size) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      if (overflow) return "stack overflow";
      if (si->si_code == SEGV_MAPERR || si->si_code == SEGV_ACCERR) {
        std::snprintf(
            buf, size, "invalid memory access (to 0x%08lx)",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(si->si_addr) - kr_base));
        return buf;
      }
      return "invalid memory access";
    case SIGILL:
      return "illegal instruction";
    case SIGFPE:
      return "divide error";
    case SIGTRAP:
      return "breakpoint";
    case SIGSYS:
      std::snprintf(
          buf, size, "%s (number %d)",
          gInService ? "a system call the loader does not allow" : "a system call of its own",
          si->si_syscall);
      return buf;
    case SIGALRM:
      std::snprintf(buf, size, "no return within %u second%s (--timeout)", gRun.timeout,
                    gRun.timeout == 1 ? "" : "s");
      return buf;
    default:
      return "fault";
  }
}

void OnFault(int sig, siginfo_t* si, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  if (sig == SIGALRM && gReturned) return;
  const auto eip = static_cast<uint32_t>(g[REG_EIP]);
  const auto cs = static_cast<uint16_t>(g[REG_CS]);
  const auto ss = static_cast<uint16_t>(g[REG_SS]);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(si->si_addr);
  // The first page, which holds the entry point and the header, is kept from stores until
  // the code resource stores into the rest of it: a store through a null pointer lands
  // there. Such a store resumes with the page writable again.
  if (sig == SIGSEGV && si->si_code == SEGV_ACCERR && gRun.firstPageLocked && addr >= kr_base &&
      addr < kr_base + kPage && addr >= kr_base + gRun.headerEnd) {
    gRun.firstPageLocked = false;
    mprotect(reinterpret_cast<void*>(kr_base), kPage, PROT_READ | PROT_WRITE | PROT_EXEC);
    return;
  }
  // The kernel gave the handler the host's data segments; %fs is the host's again too.
  asm volatile("movw %0, %%fs" : : "r"(kr_savedFs));
  const uintptr_t esp = static_cast<uint32_t>(g[REG_ESP] + (ss == kr_dataSel ? kr_base : 0));
  const bool overflow = esp >= gRun.guardLo && esp < gRun.stackLo + kPage;
  char what[160], where[256];
  const char* name = FaultName(sig, si, overflow, what, sizeof what);
  uint32_t offset = eip;
  if (sig == SIGSYS && offset >= 2) offset -= 2;  // behind the 2-byte system call instruction
  if (cs == gRun.codeSel && offset < gRun.memSize) {
    const std::string sym = KsbNearest(gRun.symbols, offset);
    std::snprintf(where, sizeof where, "at offset 0x%08lx%s%s%s",
                  static_cast<unsigned long>(offset), sym.empty() ? "" : " (", sym.c_str(),
                  sym.empty() ? "" : ")");
  } else if (gInService) {
    std::snprintf(where, sizeof where, "in the service '%s'",
                  CcEscape(gRun.bound[static_cast<size_t>(gInService - 1)].name).c_str());
  } else {
    const uint32_t linear = cs == gRun.codeSel ? eip + kr_base : eip;
    std::snprintf(where, sizeof where, "outside the image (at 0x%08lx)",
                  static_cast<unsigned long>(linear));
  }
  std::fflush(stdout);
  std::printf("ksbrun: \"%s\": %s %s\n", gRun.name.c_str(), name, where);
  std::fflush(stdout);
  _exit(kFaultStatus);
}

void CatchFaults() {
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  if (sigaltstack(&ss, nullptr) != 0) Refuse("no signal stack for the fault report");
  struct sigaction sa {};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGALRM}) {
    sigaction(sig, &sa, nullptr);
  }
}

// ---- System call filter -------------------------------------------------------------------

// Installs the filter: a 32-bit process may write to standard output and error, grow its
// heap, end, return from a signal handler and unlock the first page of the image; every
// other call, and every call made from inside the code resource's memory, raises SIGSYS.
bool InstallFilter(uint32_t imageEnd, std::string* why) {
  constexpr uint32_t kNr = offsetof(seccomp_data, nr);
  constexpr uint32_t kArch = offsetof(seccomp_data, arch);
  constexpr uint32_t kIp = offsetof(seccomp_data, instruction_pointer);  // low word first
  constexpr uint32_t kArg0 = offsetof(seccomp_data, args);
  const sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      // A call from the image's own code: its instruction pointer is an image offset.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIp),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, imageEnd, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 10, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 9, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 8, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sigreturn, 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_brk, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 5, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      // write: to standard output or standard error only.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{};
  prog.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  prog.filter = const_cast<sock_filter*>(filter);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// ---- Command line and binding -------------------------------------------------------------

void PrintUsage() {
  std::printf(
      "usage: ksbrun [OPTION]... FILE.ksb\n"
      "Loads the code resource of FILE.ksb, points each subroutine slot at the service of\n"
      "its name, runs the entry point and prints what it returned. The built-in services\n"
      "are PrintTxt, PrintNum, HostNum and AddNums.\n"
      "  --services LIB.so  binds subroutines to the functions of a 32-bit shared library\n"
      "  --stub NAME=VALUE  binds the subroutine NAME to a routine that answers VALUE\n"
      "  --trace            prints a line for every service call\n"
      "  --map FILE         the link map for fault reports (default: the .map beside FILE)\n"
      "  --timeout SECONDS  ends a code resource that runs longer (default 5; 0: none)\n"
      "  -h, --help         this text\n"
      "  --version          the version of the tool chain\n"
      "Status 0 when the code ran, 2 when the file or the command line was refused, 3\n"
      "when the code resource faulted or ran out of time.\n");
}

const KtToolInfo kTool = {"ksbrun", PrintUsage, 2};

[[noreturn]] void Usage(const std::string& why) {
  if (!why.empty()) std::printf("ksbrun: %s\n", why.c_str());
  std::printf("usage: ksbrun [OPTION]... FILE.ksb\n");
  std::fflush(stdout);
  _exit(2);
}

// A 32-bit number in decimal (with a sign) or hexadecimal (0x).
bool ParseWord(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const bool negative = s[0] == '-';
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  if (negative ? v < INT32_MIN : v > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

void ParseArgs(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--trace") {
      gRun.trace = true;
    } else if (a == "--map") {
      gRun.mapFile = value();
      gRun.mapGiven = true;
    } else if (a == "--services") {
      if (!gRun.servicesFile.empty()) Usage("--services is given twice");
      gRun.servicesFile = value();
    } else if (a == "--stub") {
      const std::string v = value();
      const size_t eq = v.find('=');
      uint32_t word = 0;
      if (eq == 0 || eq == std::string::npos || !ParseWord(v.substr(eq + 1), &word)) {
        Usage("--stub needs NAME=VALUE with a 32-bit number: '" + CcEscape(v) + "'");
      }
      gRun.stubs.emplace_back(v.substr(0, eq), word);
    } else if (a == "--timeout") {
      const std::string v = value();
      uint32_t t = 0;
      if (v.empty() || v[0] == '-' || !ParseWord(v, &t) || t > 86400) {
        Usage("--timeout needs a number of seconds from 0 to 86400: '" + CcEscape(v) + "'");
      }
      gRun.timeout = t;
    } else if (a == "--help" || a == "--version" || a == "-h") {
      Usage("");  // alone on the command line only
    } else if (a.size() > 1 && a[0] == '-') {
      Usage("unknown option '" + CcEscape(a) + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1) Usage("");
  gRun.file = files[0];
}

// Whether the symbol sym lies in the library h itself, not in one it depends on.
bool InLibrary(void* h, void* sym) {
  link_map* lm = nullptr;
  Dl_info info{};
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || dladdr(sym, &info) == 0) return false;
  return info.dli_fname && lm->l_name && std::strcmp(info.dli_fname, lm->l_name) == 0;
}

// Binds every subroutine: a --stub first, then the services library, then a built-in.
void Bind(const KsbCode& code) {
  void* lib = nullptr;
  if (!gRun.servicesFile.empty()) {
    std::string path = gRun.servicesFile;
    if (path.find('/') == std::string::npos) path = "./" + path;
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      Refuse("the services library " + CcEscape(gRun.servicesFile) +
             " cannot be loaded: " + (e ? e : "?"));
    }
  }
  std::vector<std::string> provided;
  for (const KsbSlot& s : code.slots) {
    Bound b;
    b.name = s.name;
    bool found = false;
    for (const auto& [name, value] : gRun.stubs) {
      if (name != s.name) continue;
      b.kind = Kind::kStub;
      b.value = value;
      found = true;
    }
    void* sym = !found && lib ? dlsym(lib, s.name.c_str()) : nullptr;
    if (sym && InLibrary(lib, sym)) {
      b.kind = Kind::kLibrary;
      b.fn = reinterpret_cast<LibFn>(sym);
      found = true;
    }
    for (const BuiltIn& bi : kBuiltIns) {
      if (found || s.name != bi.name) continue;
      b.kind = bi.kind;
      found = true;
    }
    if (found) provided.push_back(s.name);
    gRun.bound.push_back(b);
  }
  const std::string why = KsbCheck(code, provided);
  if (!why.empty()) Refuse(why);
}

// The file's bytes through pread: only the parts the rules use are read.
CcSource FileSource(int fd, uint64_t size) {
  CcSource src;
  src.size = size;
  src.read = [fd](uint64_t off, uint64_t len, std::string* out) {
    out->assign(static_cast<size_t>(len), '\0');
    size_t done = 0;
    while (done < len) {
      const ssize_t n = KrPread(fd, &(*out)[done], static_cast<size_t>(len - done),
                                static_cast<off_t>(off + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  return src;
}

// The map's symbols, read a line at a time: only the symbols a fault report can name are
// kept, and a map whose kept symbols pass a bound is refused, so that ksbrun's memory
// stays bounded whatever the map holds. A line is read to kMapLine bytes; the rest of a
// longer one is skipped.
void ReadMap() {
  if (!gRun.mapGiven) {
    const std::string& f = gRun.file;
    const bool ksb = f.size() > 4 && f.compare(f.size() - 4, 4, ".ksb") == 0;
    gRun.mapFile = (ksb ? f.substr(0, f.size() - 4) : f) + ".map";
  }
  const std::string shown = CcEscape(gRun.mapFile);
  // A map that cannot be read is refused when it was asked for, else not used: a read
  // error is no end of the map, whose first part would name faults wrongly.
  auto unreadable = [&shown] {
    if (gRun.mapGiven) Refuse("the map " + shown + " cannot be read");
  };
  // A pipe or a device would be waited on for ever: only files are read.
  struct stat sb;
  FILE* in = stat(gRun.mapFile.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)
                 ? KrFopen(gRun.mapFile.c_str(), "rb")
                 : nullptr;
  if (!in) return unreadable();
  // Each line is looked at up to this many bytes; the rest of a longer one is no symbol.
  constexpr size_t kMapLine = 4095;
  KsbMapKeeper keeper(gRun.memSize);
  std::string line;
  bool full = true;  // the line so far fits; false once it is cut
  auto add = [&]() {
    if (keeper.Add(line)) return;
    std::fclose(in);
    Refuse("the map " + shown + " holds more symbols inside the code resource's memory than " +
           "ksbrun keeps (" + std::to_string(kKsbMapKeep) + " bytes)");
  };
  char buf[65536];
  for (size_t n; (n = KrFread(buf, 1, sizeof buf, in)) > 0;) {
    for (size_t i = 0; i < n;) {
      const char* end = static_cast<const char*>(std::memchr(buf + i, '\n', n - i));
      const size_t stop = end ? static_cast<size_t>(end - buf) : n;
      if (full) {
        line.append(buf + i, std::min(stop - i, kMapLine - line.size()));
        full = line.size() < kMapLine;
      }
      if (!end) break;
      add();
      line.clear();
      full = true;
      i = stop + 1;
    }
  }
  const bool failed = KrFerror(in);
  if (!failed && !line.empty()) add();
  std::fclose(in);
  if (failed) return unreadable();
  gRun.symbols = keeper.Take();
}

}  // namespace

int main(int argc, char** argv) {
  KtEndOnHeapExhaustion(kTool, nullptr);
  int status = 0;
  if (argc == 2 && KtStandardOption(argv[1], kTool, &status)) return status;
  ParseArgs(argc, argv);
  // A pipe or a device would be waited on for ever, a folder read as nothing: refuse them.
  struct stat sb;
  if (stat(gRun.file.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) Refuse("is not a file");
  const int fd = KrOpen(gRun.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &sb) != 0) {
    Refuse(std::string("cannot be read: ") + HostErrorText(errno ? errno : EIO));
  }
  KsbCode code;
  std::string why = CcReadCode(FileSource(fd, static_cast<uint64_t>(sb.st_size)), &code);
  close(fd);
  if (!why.empty()) Refuse(why);
  gRun.name = CcEscape(code.name);
  Bind(code);
  const uint64_t zeroed = CcZeroedSize(code.memEnd, code.image.size());
  gRun.memSize = static_cast<uint32_t>(code.image.size() + zeroed);
  ReadMap();
  KrReadingDone();

  // One block: the image and its zeroed data, the guard, the stack.
  const uint32_t memRoom = (gRun.memSize + kPage - 1) & ~(kPage - 1);
  const size_t total = size_t{memRoom} + kGuardSize + kStackSize + kPage;
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    Refuse("no memory for the code resource (" + std::to_string(gRun.memSize) + " bytes)");
  }
  kr_base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem));
  gRun.guardLo = kr_base + memRoom;
  gRun.stackLo = gRun.guardLo + kGuardSize;
  gRun.stackHi = gRun.stackLo + kStackSize + kPage;
  kr_stackTop = static_cast<uint32_t>(gRun.stackHi - kStackSlack - kr_base);
  std::memcpy(mem, code.image.data(), code.image.size());
  gRun.headerEnd = static_cast<uint32_t>(ImageGroupBase(code.n) + kImageGroupEnd);
  code.image = std::string();

  // A stub per subroutine: mov $index, %eax; jmp KrSvcCommon, reached through the image's
  // code segment, whose offsets differ from the linear addresses by the same base.
  const size_t stubBytes = (16 * gRun.bound.size() + kPage) & ~size_t{kPage - 1};
  auto* stubs = static_cast<unsigned char*>(
      mmap(nullptr, stubBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (stubs == MAP_FAILED) Refuse("no memory for the service entries");
  for (size_t i = 0; i < gRun.bound.size(); ++i) {
    unsigned char* p = stubs + 16 * i;
    const auto index = static_cast<uint32_t>(i);
    const uint32_t rel =
        Linear(KrSvcCommon) - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p + 10));
    p[0] = 0xB8;
    std::memcpy(p + 1, &index, 4);
    p[5] = 0xE9;
    std::memcpy(p + 6, &rel, 4);
    const uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) - kr_base;
    std::memcpy(static_cast<char*>(mem) + code.slots[i].address, &target, 4);
  }
  bool locked = mprotect(stubs, stubBytes, PROT_READ | PROT_EXEC) == 0;
  locked = locked && mprotect(mem, memRoom, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
  locked = locked && mprotect(static_cast<char*>(mem) + memRoom, kGuardSize, PROT_NONE) == 0;
  if (!locked)
    Refuse(std::string("no executable memory for the image (") + std::strerror(errno) + ")");
  gRun.firstPageLocked = mprotect(mem, kPage, PROT_READ | PROT_EXEC) == 0;

  gRun.codeSel = MakeSegment(0, kr_base, true);
  kr_dataSel = MakeSegment(1, kr_base, false);
  if (!gRun.codeSel || !kr_dataSel) {
    Refuse(std::string("the image's segments cannot be made (modify_ldt: ") + std::strerror(errno) +
           ")");
  }
  uint16_t flatCs = 0;
  asm volatile("movw %%cs, %0" : "=r"(flatCs));
  kr_toEnter = {Linear(KrInImage) - kr_base, gRun.codeSel};
  kr_toLeave = {Linear(KrLeft), flatCs};
  kr_toFlat = {Linear(KrSvcFlat), flatCs};
  kr_toBack = {Linear(KrSvcBack) - kr_base, gRun.codeSel};

  std::printf("ksbrun: running \"%s\" (type %s, version %lu, %zu bytes, %zu subroutines)\n",
              gRun.name.c_str(), CcEscape(code.type).c_str(),
              static_cast<unsigned long>(code.version), static_cast<size_t>(gRun.memSize - zeroed),
              code.slots.size());
  std::fflush(stdout);
  CatchFaults();
  if (gRun.timeout) alarm(gRun.timeout);
  std::string filterWhy;
  if (!InstallFilter(gRun.memSize, &filterWhy)) {
    std::fprintf(stderr,
                 "ksbrun: warning: the host refuses the system call filter (%s); the code "
                 "resource runs without it\n",
                 filterWhy.c_str());
  }
  uint32_t result = KrEnter(0);
  gReturned = 1;
  std::printf("ksbrun: \"%s\" returned %ld\n", gRun.name.c_str(),
              static_cast<long>(static_cast<int32_t>(result)));
  // Ends here: the filter allows no more than writing and ending.
  _exit(KtFinishOutput(kTool, 0));
}
