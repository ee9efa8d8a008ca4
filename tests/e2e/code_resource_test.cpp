// add_code_resource as a project uses it: what linkgen would refuse is refused when CMake
// configures, one line naming why; definitions, compile options, extra libraries, a
// merged resource file and an existing file to pack into reach the build on each route;
// a failed link leaves no image behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/rsrcfixture.h"
#include "common/testutil.h"

namespace {

// Each test writes a throwaway CMake project into a scratch folder, configures it against the
// linkgen and codepack of the build folder, and judges by exit status, printed text and the files
// found afterwards. WriteProject has to come before Configure, and a build follows only where
// configuring is meant to succeed. The refusal test ends at configure; the two others loop over
// Routes(), once per toolchain found on the host, and exist only when KT_KSBRUN is defined.
const std::string kSource = KT_SOURCE_DIR;
const std::string kBin = KT_BUILD_DIR;

// The command reaches sh as one string, so callers put paths in single quotes themselves, and such
// a path must not hold a single quote.
testutil::RunResult Shell(const std::string& command) {
  return testutil::Run("/bin/sh", {"-c", command});
}

// A project folder with one code resource; call is the add_code_resource call.
void WriteProject(const std::string& dir, const std::string& call, const std::string& mainC) {
  std::filesystem::create_directories(dir);
  // With project(p NONE) CMake enables no language and looks for no compiler, so the compiler
  // comes from the add_code_resource call alone.
  testutil::WriteFile(dir + "/CMakeLists.txt",
                      "cmake_minimum_required(VERSION 3.20)\nproject(p NONE)\ninclude(\"" +
                          kSource + "/cmake/KorvaneCodeResource.cmake\")\n" + call + "\n");
  testutil::WriteFile(dir + "/cr.c", mainC);
}

testutil::RunResult Configure(const std::string& src, const std::string& build,
                              const std::string& extra = "") {
  // The quotes keep a build folder such as "with blank" one argument. extra stays unquoted, so it
  // can hold several arguments or none; 2>&1 brings CMake's error text into the captured output.
  return Shell("cmake -S '" + src + "' -B '" + build + "' -DKORVANE_LINKGEN='" + kBin +
               "/linkgen' -DKORVANE_CODEPACK='" + kBin + "/codepack' " + extra + " 2>&1");
}

const char kMain[] = "#include \"ksbrun.h\"\nlong KrsbMain(void) { return 1; }\n";

struct Refusal {
  const char* label;
  std::string call;
  std::string buildDir;  // under the scratch folder
  std::string extra;     // more cmake arguments
  std::string line;      // the message, as CMake prints it
};

TEST(AddCodeResource, RefusesAtConfigureWhatLinkgenWouldRefuse) {
  // PrintTxt has exactly 8 characters, the longest name taken, so the cases that use it are
  // refused for their own reason; toolongnm and PrintTxtX have 9.
  const std::string subs = "SUBROUTINES PrintTxt";
  const std::vector<Refusal> cases = {
      {"LongName", "add_code_resource(NAME toolongnm SOURCES cr.c " + subs + ")", "b", "",
       "add_code_resource: NAME 'toolongnm' has more than 8 characters"},
      {"LongSubroutine", "add_code_resource(NAME cr SOURCES cr.c SUBROUTINES PrintTxtX)", "b", "",
       "add_code_resource: subroutine 'PrintTxtX' has more than 8 characters"},
      {"BlankInFolder", "add_code_resource(NAME cr SOURCES cr.c " + subs + ")", "with blank", "",
       "which linkgen does not take: build in a folder without blanks"},
      {"UnknownOption", "add_code_resource(NAME cr SOURCES cr.c " + subs + " LINK_LIBRARY x.a)",
       "b", "", "add_code_resource: unknown option 'LINK_LIBRARY'"},
      {"MissingHelper", "add_code_resource(NAME cr SOURCES cr.c " + subs + ")", "b",
       "-DKORVANE_HELPER_LIB=/nowhere/libgcc.a",
       "add_code_resource: the helper library '/nowhere/libgcc.a' is missing"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case means no CMake cache carries over from the case before.
    testutil::ScratchDir dir;
    WriteProject(dir / "src", c.call, kMain);
    testutil::RunResult r = Configure(dir / "src", dir / c.buildDir, c.extra);
    EXPECT_NE(r.status, 0);
    // The expected text has to appear unbroken, so a message that CMake wraps over two lines fails
    // here.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

#ifdef KT_KSBRUN

struct Route {
  const char* name;
  std::string object;  // the command that compiles extra.c into the extra library
  std::string option;  // a compile option that defines KR_FLAG=7
};

// The gnu route is always listed; watcom joins only when WATCOM is set and its wcc386 exists, so a
// host without it still runs the tests. The && in each command keeps the library from being made
// after a failed compile.
std::vector<Route> Routes() {
  std::vector<Route> routes = {
      {"gnu", "cc -m32 -fno-pic -c extra.c -o extra.o && ar rcs libextra.a extra.o",
       "-DKR_FLAG=7"}};
  const char* wc = std::getenv("WATCOM");
  if (wc && testutil::Exists(std::string(wc) + "/binl64/wcc386")) {
    const std::string bin = std::string(wc) + "/binl64/";
    routes.push_back({"watcom",
                      "'" + bin + "wcc386' -q -zl -s extra.c -fo=extra.obj && '" + bin +
                          "wlib' -q -n extra.lib +extra.obj",
                      "-dKR_FLAG=7"});
  }
  return routes;
}

TEST(AddCodeResource, PassesEveryOptionToTheBuild) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.name);
    testutil::ScratchDir dir;
    const std::string src = dir / "src";
    const bool gnu = std::string(route.name) == "gnu";
    // This must match the file name that the route's object command produces.
    const std::string lib = gnu ? "libextra.a" : "extra.lib";
    // GREET=41 goes in bare and TWICE=2 with its -D, so both spellings of a definition are
    // covered. The library and extra.rsrc are named relative to the project folder, while the INTO
    // file lies outside it with an absolute path.
    WriteProject(
        src,
        "add_code_resource(NAME cr SOURCES cr.c SUBROUTINES PrintNum TOOLCHAIN " +
            std::string(route.name) + " DEFINITIONS GREET=41 -DTWICE=2 COMPILE_OPTIONS " +
            route.option + " LINK_LIBRARIES " + lib + " MERGE extra.rsrc INTO \"" +
            (dir / "vi.rsrc") + "\")",
        // The name an installed tree gives the header works on every route.
        "#include <korvane/ksbrun.h>\nlong Extra(long);\n"
        "long KrsbMain(void) { PrintNum(GREET + TWICE); PrintNum(Extra(5)); return KR_FLAG; }\n");
    testutil::WriteFile(src + "/extra.c", "long Extra(long x) { return x * 2; }\n");
    // The library has to exist before the build links against it; cd is needed because the object
    // command uses relative names.
    ASSERT_EQ(Shell("cd '" + src + "' && " + route.object + " 2>&1").status, 0);
    using rsrcfixture::R;
    testutil::WriteFile(src + "/extra.rsrc", rsrcfixture::Write({R("TEXT", 128, "merged")}));
    // The target already holds a KRSB named cr, the name being built, and an unrelated ICON that
    // has to survive the packing.
    testutil::WriteFile(dir / "vi.rsrc",
                        rsrcfixture::Write({R("ICON", 1, "kept"), R("KRSB", 5, "old", "cr")}));

    testutil::RunResult r = Configure(src, dir / "b");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Shell("cmake --build '" + (dir / "b") + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("into vi "), std::string::npos) << r.out;

    std::vector<std::string> types;
    for (const rsrcfixture::Rsrc& x : rsrcfixture::Read(testutil::ReadFile(dir / "vi.rsrc")))
      types.push_back(x.type);
    // ICON was in the target before, TEXT comes from the merged file, and PLAT was in neither
    // input, so the build itself must have added it.
    for (const char* t : {"ICON", "TEXT", "KRSB", "PLAT"}) {
      EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
    }
    r = testutil::Run(KT_KSBRUN, {dir / "vi.rsrc"});
    // Skipping returns from the whole test, so later routes are not tried either; the configure,
    // build and resource checks of this route have already run by then.
    if (r.out.find("the image's segments cannot be made") != std::string::npos) {
      GTEST_SKIP() << "this host gives no local descriptor table entries";
    }
    // The first line of output is dropped. 43 is GREET + TWICE (41 + 2), 10 is Extra(5) from the
    // extra library, and 7 is KR_FLAG from the compile option, so each value proves one option
    // arrived.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "43\n10\nksbrun: \"cr\" returned 7\n");
  }
}

TEST(AddCodeResource, FailedLinkLeavesNoImage) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.name);
    testutil::ScratchDir dir;
    // Missing is declared but defined nowhere: the source compiles, and the fault shows only at
    // the link.
    WriteProject(dir / "src",
                 std::string("add_code_resource(NAME cr SOURCES cr.c SUBROUTINES PrintTxt "
                             "TOOLCHAIN ") +
                     route.name + ")",
                 "long Missing(void);\nlong KrsbMain(void) { return Missing(); }\n");
    ASSERT_EQ(Configure(dir / "src", dir / "b").status, 0);
    testutil::RunResult r = Shell("cmake --build '" + (dir / "b") + "' 2>&1");
    EXPECT_NE(r.status, 0);
    // Finding the symbol's name in the output ties the failure to the unresolved call and not to
    // some other broken step.
    EXPECT_NE(r.out.find("Missing"), std::string::npos) << r.out;
    for (const char* f : {"cr.tmp", "cr.map", "cr.ksb", "cr.tmp.part", "cr.map.part", "cr.elf"}) {
      EXPECT_FALSE(testutil::Exists(dir / ("b/cr.krsb/" + std::string(f)))) << f;
    }
  }
}

#endif

}  // namespace
