// ksbrun: the reference loader. Loads the code resource of a .ksb into executable memory,
// points every subroutine slot at the host routine of that name, calls the entry point
// and prints what the code resource did. docs/LOADING.md describes the convention.
//
// The image is linked at offset 0 and holds absolute offsets, so it runs in segments of
// its own whose base is where it lies in memory: a code and a data segment in the local
// descriptor table, both 4 GiB long so that offsets wrap around to every address. The
// host's stack is used through the data segment. A service call leaves the image's
// segments for the host's own and returns into them; the glue jumps to the slot's value,
// which is the offset of the service's entry stub from the image's base.
#if !defined(__i386__)
#error "ksbrun is a 32-bit x86 program"
#endif

#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ksbfile.h"
#include "toolinfo.h"

namespace {

// Zeroed room behind the image for the data the linker does not put into the file.
constexpr uint32_t kKsbBssRoom = 64 * 1024;

struct FarPtr {
  uint32_t offset;
  uint16_t selector;
} __attribute__((packed));

}  // namespace

// State the switching code reads through %fs, which holds the host's data selector.
extern "C" {
uint32_t kr_base;
uint32_t kr_size;
uint16_t kr_dataSel;
uint32_t kr_savedEsp;
uint16_t kr_savedFs;
FarPtr kr_toEnter, kr_toLeave, kr_toFlat, kr_toBack;
uint32_t KrEnter(uint32_t entry);
uint32_t KrService(uint32_t index, const uint32_t* args);
void KrInImage();
void KrLeft();
void KrSvcFlat();
void KrSvcBack();
void KrSvc0();
void KrSvc1();
void KrSvc2();
void KrSvc3();
}

// KrEnter(entry): from the host's segments into the image's, a near call of the entry
// offset, and back. KrSvcN: a service entry, reached from the image by the glue's jump;
// it keeps every register but EAX, calls KrService(N, the caller's arguments) in the
// host's segments and returns to the image with its result in EAX.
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
        movl %esp, %edx
        subl kr_base, %edx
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

        .globl KrSvc0, KrSvc1, KrSvc2, KrSvc3
KrSvc0: movl $0, %eax
        jmp KrSvcCommon
KrSvc1: movl $1, %eax
        jmp KrSvcCommon
KrSvc2: movl $2, %eax
        jmp KrSvcCommon
KrSvc3: movl $3, %eax
        jmp KrSvcCommon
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

struct Service {
  const char* name;
  void (*stub)();
};

// The services, in the order of their index in KrService.
const Service kServices[] = {
    {"PrintTxt", KrSvc0}, {"PrintNum", KrSvc1}, {"HostNum", KrSvc2}, {"AddNums", KrSvc3}};

[[noreturn]] void Refuse(const std::string& file, const std::string& why) {
  std::fflush(stdout);
  std::printf("ksbrun: %s: %s\n", file.c_str(), why.c_str());
  std::fflush(stdout);
  _exit(2);
}

std::string gFile;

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

}  // namespace

// A service called by the code resource; args are the caller's stack words.
extern "C" uint32_t KrService(uint32_t index, const uint32_t* args) {
  switch (index) {
    case 0: {
      // Only a text inside the image is printed: the loader trusts no offset it is given.
      uint32_t at = args[0];
      const char* image = reinterpret_cast<const char*>(kr_base);
      const void* end = at < kr_size ? std::memchr(image + at, 0, kr_size - at) : nullptr;
      if (!end)
        Refuse(gFile, "PrintTxt: the text at offset " + std::to_string(at) +
                          " does not end inside the image");
      std::fwrite(image + at, 1, static_cast<const char*>(end) - (image + at), stdout);
      std::fputc('\n', stdout);
      return static_cast<uint32_t>(static_cast<const char*>(end) - (image + at));
    }
    case 1:
      std::printf("%ld\n", static_cast<long>(static_cast<int32_t>(args[0])));
      return args[0];
    case 2:
      return 1000;
    default:
      return args[0] + args[1];
  }
}

void PrintUsage() {
  std::printf(
      "usage: ksbrun FILE.ksb\n"
      "Loads the code resource of FILE.ksb, points each subroutine slot at the host routine\n"
      "of its name (PrintTxt, PrintNum, HostNum, AddNums), runs the entry point and prints\n"
      "what it returned.\n"
      "Status 0 when the code ran, 2 when the file was refused.\n"
      "  --help     this text\n"
      "  --version  the version of the tool chain\n");
}

const KtToolInfo kTool = {"ksbrun", PrintUsage, 2};

int main(int argc, char** argv) {
  KtEndOnHeapExhaustion(kTool, nullptr);
  int status = 0;
  if (argc == 2 && KtStandardOption(argv[1], kTool, &status)) return status;
  if (argc != 2) {
    std::printf("usage: ksbrun FILE.ksb\n");
    return 2;
  }
  gFile = argv[1];
  // A pipe or a device would be waited on for ever, a folder read as nothing: refuse them.
  struct stat sb;
  if (stat(gFile.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) Refuse(gFile, "is not a file");
  std::ifstream in(gFile, std::ios::binary);
  if (!in) Refuse(gFile, "cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KsbCode code;
  std::string why = KsbRead(bytes, &code);
  std::vector<std::string> provided;
  for (const Service& s : kServices) provided.push_back(s.name);
  if (why.empty()) why = KsbCheck(code, provided);
  if (!why.empty()) Refuse(gFile, why);

  const size_t room = (code.image.size() + kKsbBssRoom + 4095) & ~size_t{4095};
  void* mem =
      mmap(nullptr, room, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) Refuse(gFile, "no executable memory for the image");
  std::memcpy(mem, code.image.data(), code.image.size());
  kr_base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem));
  kr_size = static_cast<uint32_t>(code.image.size());

  // Each slot gets its service's entry as an offset in the image's code segment.
  for (const KsbSlot& s : code.slots) {
    for (const Service& svc : kServices) {
      if (s.name != svc.name) continue;
      uint32_t target = Linear(svc.stub) - kr_base;
      std::memcpy(static_cast<char*>(mem) + s.address, &target, 4);
    }
  }
  uint16_t codeSel = MakeSegment(0, kr_base, true);
  kr_dataSel = MakeSegment(1, kr_base, false);
  if (!codeSel || !kr_dataSel) {
    Refuse(gFile, std::string("the image's segments cannot be made (modify_ldt: ") +
                      std::strerror(errno) + ")");
  }
  uint16_t flatCs = 0;
  asm volatile("movw %%cs, %0" : "=r"(flatCs));
  kr_toEnter = {Linear(KrInImage) - kr_base, codeSel};
  kr_toLeave = {Linear(KrLeft), flatCs};
  kr_toFlat = {Linear(KrSvcFlat), flatCs};
  kr_toBack = {Linear(KrSvcBack) - kr_base, codeSel};

  std::printf("ksbrun: running \"%s\" (type %s, version %lu, %zu bytes, %zu subroutines)\n",
              code.name.c_str(), code.type.c_str(), static_cast<unsigned long>(code.version),
              code.image.size(), code.slots.size());
  std::fflush(stdout);
  uint32_t result = KrEnter(0);
  std::printf("ksbrun: \"%s\" returned %ld\n", code.name.c_str(),
              static_cast<long>(static_cast<int32_t>(result)));
  return KtFinishOutput(kTool, 0);
}
