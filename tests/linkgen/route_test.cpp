// The toolchain routes of linkgen in-process: the outputs of toolchain = watcom and
// toolchain = gnu byte for byte, directories given as host paths, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "common/paramname.h"
#include "linkgen.h"

namespace {

struct RouteRun {
  explicit RouteRun(const std::string& text) {
    st.text = text;
    st.dirFileName = "demo.kd";
    st.files = &mem;
    st.messages = &msgs;
    status = LgRunDirectives(st);
  }
  LinkgenState st;
  LgMemFiles mem;
  std::string msgs;
  int status = -1;
};

const std::string kOk = "linkgen completed successfully\n";

std::string Kd(const std::string& route, const std::string& type, const std::string& codeDir,
               const std::string& rest) {
  return "toolchain = " + route + "\ntype = " + type + "\nname = demo\ncodeDir = " + codeDir +
         "\n" + rest;
}

struct OutCase {
  const char* label;
  std::string text;
  std::string lnkName, lnk, glu;  // glu empty: no glue file
};

void PrintTo(const OutCase& c, std::ostream* os) { *os << c.label; }

const std::string kGnuSections =
    "\n"
    "PHDRS\n"
    "{\n"
    "  code PT_LOAD FLAGS(5);\n"
    "  data PT_LOAD FLAGS(6);\n"
    "}\n"
    "\n"
    "SECTIONS\n"
    "{\n"
    "  . = 0;\n"
    "  .text : { KEEP(*(.krsbhdr)) *(.text .text.*) } :code\n"
    "  .rodata : { *(.rodata .rodata.*) } :code\n"
    "  .data : { *(.data .data.*) } :data\n"
    "  .bss : { *(.bss .bss.* COMMON) } :data\n"
    "  KrsbMemEnd = .;\n"
    "  /DISCARD/ : { *(.note .note.* .comment .eh_frame .eh_frame_hdr) }\n"
    "}\n";

const std::string kGnuHead =
    "/* GNU linker script of the code resource demo, written by linkgen. */\n"
    "OUTPUT_FORMAT(\"elf32-i386\")\n"
    "OUTPUT_ARCH(i386)\n"
    "ENTRY(KrsbHeader)\n";

const OutCase kOutCases[] = {
    // Host paths and DOS text mixed: every directory is written as its host path.
    {"WatcomHostAndDosDirs",
     Kd("watcom", "KRSB", "/home/me/proj",
        "wcDir = C:\\opt\\wc\ncinToolsDir = /opt/krsb\nsubrNames = alpha b2\n"
        "objFiles = util.obj C:\\lib\\x.lib sub\\y.obj /abs/z.obj\n"),
     "C:\\home\\me\\proj\\demo.lnk",
     "library /opt/krsb/krlib\n"
     "library /opt/wc/lib386/win/clib3r\n"
     "f /opt/krsb/krsbstrt.obj\n"
     "f demo.obj\n"
     "f demo.kob\n"
     "f /opt/wc/lib386/win/clib3r(hugeval)\n"
     "f /opt/wc/lib386/win/clib3r(seterrno)\n"
     "f /opt/wc/lib386/win/clib3r(errno)\n"
     "f util.obj\n"
     "f /lib/x.lib\n"
     "f sub/y.obj\n"
     "f /abs/z.obj\n",
     "#pragma aux retPrag = 0xc3 parm []\nvoid retPrag(long);\n\n"
     "long gKRSBalpha = 'BSRK';\nvoid alpha(void);\nvoid alpha() {\n\tretPrag(gKRSBalpha);\n\t}\n\n"
     "long gKRSBb2 = 'BSRK';\nvoid b2(void);\nvoid b2() {\n\tretPrag(gKRSBb2);\n\t}\n\n"},
    // CIN names its start-up object; a relative tools folder stays relative.
    {"WatcomCinRelativeTools", Kd("watcom", "CIN", "C:\\p", "wcDir = /wc\ncinToolsDir = tools\n"),
     "C:\\p\\demo.lnk",
     "library tools/krlib\n"
     "library /wc/lib386/win/clib3r\n"
     "f tools/krsbstrt.obj\n"
     "f tools/cinmain.obj\n"
     "f demo.obj\n"
     "f /wc/lib386/win/clib3r(hugeval)\n"
     "f /wc/lib386/win/clib3r(seterrno)\n"
     "f /wc/lib386/win/clib3r(errno)\n",
     ""},
    {"GnuScriptAndGlue",
     Kd("gnu", "KRSB", "/w/x", "wcDir = /\ncinToolsDir = /t\nsubrNames = Sub1\nobjFiles = a.o\n"),
     "C:\\w\\x\\demo.ld",
     kGnuHead + "INPUT(/t/krsbstrt.o)\nINPUT(demo.o)\nINPUT(demo.kob)\nINPUT(a.o)\n" +
         "GROUP(/t/krlib.a)\n" + kGnuSections,
     "/* Glue of the code resource demo, written by linkgen. */\n"
     "#pragma GCC diagnostic ignored \"-Wmultichar\"\n\n"
     "long gKRSBSub1 = 'BSRK';\nvoid Sub1(void);\n"
     "__attribute__((naked)) void Sub1(void) {\n\t__asm__(\"jmp *gKRSBSub1\");\n\t}\n\n"},
    {"GnuCinNoGlue", Kd("gnu", "CIN", "/w", "wcDir = /\ncinToolsDir = /t\n"), "C:\\w\\demo.ld",
     kGnuHead + "INPUT(/t/krsbstrt.o)\nINPUT(/t/cinmain.o)\nINPUT(demo.o)\n" +
         "GROUP(/t/krlib.a)\n" + kGnuSections,
     ""},
};

class RouteOutputs : public testing::TestWithParam<OutCase> {};

TEST_P(RouteOutputs, WritesExactBytes) {
  const OutCase& c = GetParam();
  RouteRun r(c.text);
  ASSERT_EQ(r.status, 0) << r.msgs;
  EXPECT_EQ(r.msgs, kOk);
  EXPECT_EQ(r.st.lnkFileName, c.lnkName);
  EXPECT_EQ(r.mem.files[c.lnkName], c.lnk);
  const std::string gluName = c.lnkName.substr(0, c.lnkName.rfind('.')) + ".glu";
  EXPECT_EQ(r.mem.files.count(gluName), c.glu.empty() ? 0u : 1u);
  if (!c.glu.empty()) {
    EXPECT_EQ(r.mem.files[gluName], c.glu);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RouteOutputs, testing::ValuesIn(kOutCases), testutil::ByLabel());

struct FailCase {
  const char* label;
  std::string text;
  std::string msgs;  // everything before "an error occurred"
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

const std::string kRest = "wcDir = /wc\ncinToolsDir = /t\n";

const FailCase kFailCases[] = {
    {"UnknownToolchain", "toolchain = msvc\n", "directive 'toolchain' must be 'watcom' or 'gnu'\n"},
    {"ToolchainTwoEntries", "toolchain = gnu watcom\n",
     "only one entry allowed on directive 'toolchain'\n"},
    {"ToolchainNoValue", "toolchain =\ntype = KRSB\n", "no info after directive toolchain\n"},
    {"ToolchainNoEquals", "toolchain gnu\n", "no '=' found after directive 'toolchain'\n"},
    {"HostCodeDirRelative", Kd("gnu", "KRSB", "home/me", kRest),
     "not a full filename on directive 'codeDir'\n"},
    {"HostCodeDirTrailingSlash", Kd("gnu", "KRSB", "/home/me/", kRest),
     "directive 'codeDir' cannot end with a slash\n"},
    {"HostCodeDirColon", Kd("watcom", "KRSB", "/home/a:b", kRest),
     "unexpected symbol ':' for directive 'codeDir'\n"},
    {"HostCodeDirTwoEntries", Kd("watcom", "KRSB", "/home/a /b", kRest),
     "only one entry allowed on directive 'codeDir'\n"},
    // A drive other than C has no host path: refused before a line names it.
    {"OtherDrive", Kd("watcom", "KRSB", "/p", "wcDir = D:\\wc\ncinToolsDir = /t\n"),
     "directory D:\\wc\\ has no host path\n"},
    // The Watcom glue declares its return helper; a subroutine of that name would clash.
    {"WatcomSubrNameRetPrag", Kd("watcom", "KRSB", "/p", kRest + "subrNames = retPrag\n"),
     "subroutine name 'retPrag' on directive 'subrNames' is reserved in the glue source (a C "
     "keyword or retPrag)\n"},
    {"GnuSubrNameKeyword", Kd("gnu", "KRSB", "/p", kRest + "subrNames = while\n"),
     "subroutine name 'while' on directive 'subrNames' is reserved in the glue source (a C "
     "keyword or retPrag)\n"},
    // Without the directive a host path is what it always was: a refused character.
    {"NoToolchainHostPath", "type = KRSB\nname = demo\ncodeDir = /p\n",
     "unexpected symbol '/' for directive 'codeDir'\n"},
};

class RouteRefusals : public testing::TestWithParam<FailCase> {};

TEST_P(RouteRefusals, PrintsWhyAndLeavesNoOutput) {
  const FailCase& c = GetParam();
  RouteRun r(c.text);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.msgs, c.msgs + "an error occurred\n");
  EXPECT_TRUE(r.mem.files.empty());
  EXPECT_EQ(r.mem.openCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RouteRefusals, testing::ValuesIn(kFailCases), testutil::ByLabel());

// The GNU glue has no return helper: there retPrag is a subroutine name like any other.
TEST(RouteNames, GnuGlueTakesRetPrag) {
  RouteRun r(Kd("gnu", "KRSB", "/p", kRest + "subrNames = retPrag\n"));
  ASSERT_EQ(r.status, 0) << r.msgs;
  EXPECT_NE(r.mem.files[r.st.gluFileName].find("void retPrag(void);"), std::string::npos)
      << r.st.gluFileName;
}

// The directive counts only where a line begins with it, so a value that holds the word
// leaves a DOS run as it was, and a commented-out first line means no route.
TEST(RouteLookup, OnlyALineThatBeginsWithItCounts) {
  const std::string dos =
      "type = KRSB\r\nname = demo\r\ncodeDir = C:\\p\r\nwcDir = C:\\wc\r\ncinToolsDir = t\r\n";
  for (const std::string& text :
       {dos + "objFiles = toolchain\r\n", "#toolchain = gnu\r\n" + dos + "toolchain = gnu\r\n"}) {
    RouteRun r(text);
    ASSERT_EQ(r.status, 0) << r.msgs;
    EXPECT_EQ(r.st.route, LgRoute::kDos);
    EXPECT_EQ(r.st.lnkFileName, "C:\\p\\demo.lnk");
    EXPECT_NE(r.mem.files["C:\\p\\demo.lnk"].find("library t\\krlib\r\n"), std::string::npos);
  }
}

}  // namespace
