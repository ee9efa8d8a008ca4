// The ksbdump command line and driver.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kdsource.h"
#include "ksbdump.h"
#include "mgtypes.h"
#include "platform/hostio.h"
#include "support/report.h"
#include "toolinfo.h"

namespace {

const char kUsage[] =
    "usage: ksbdump [--json] [--layout] [--check] FILE...\n"
    "       ksbdump --extract TYPE:ID OUT FILE\n"
    "       ksbdump --source FILE\n"
    "       ksbdump --help | -h | --version\n"
    "Shows what is inside resource files (a .ksb that codepack wrote, a vi).\n"
    "  (no option)  the header, then every resource by type: id, name, attributes,\n"
    "               data size and offset; PLAT, KRSB, KIsb, STR and STR# decoded\n"
    "  --layout     the file's regions in file order, with every gap and overlap\n"
    "  --check      one line per problem (\"FILE: ok\" when there is none)\n"
    "  --json       what the other options show, as one JSON document\n"
    "  --extract    writes the data bytes of resource TYPE:ID to OUT (- for the\n"
    "               standard output); a TYPE of fewer than four characters is\n"
    "               filled with blanks (STR:128 is 'STR ' id 128)\n"
    "  --source     writes FILE as the text description ksbpack builds it from\n"
    "FILE and OUT are host paths or DOS text (C:\\...).\n"
    "Exit status: 0 done; 2 a file cannot be read or fails --check, or the command\n"
    "line is refused; 1 an internal check failed (MGERR or ASSERT).\n";

const KtToolInfo kTool{"ksbdump", [] { std::fputs(kUsage, stdout); }, kKdExitFailed};

// What Parse found, still as text: KdMain later turns typeId into a type and id, and the names
// into KdFileArg values.
struct CommandLine {
  KdOptions opt;
  bool help = false, version = false, extract = false, source = false;
  std::string typeId, out;
  std::vector<std::string> files;
};

// Parses the arguments into cl. Answers an empty text, or why the line is refused.
std::string Parse(int argc, char** argv, CommandLine* cl) {
  // Cleared by the first "--", after which a name such as -x is a file. A lone "-" is also a file,
  // since an option needs at least two characters.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      if (a == "--help" || a == "-h") {
        cl->help = true;
      } else if (a == "--version") {
        cl->version = true;
      } else if (a == "--json") {
        cl->opt.json = true;
      } else if (a == "--layout") {
        cl->opt.layout = true;
      } else if (a == "--check") {
        cl->opt.check = true;
      } else if (a == "--source") {
        cl->source = true;
      } else if (a == "--extract") {
        if (cl->extract) return "--extract is given twice";
        // Both words after --extract must exist: with argc 4 and i at 1, the last index used is 3.
        // They are taken unread, so OUT may be "-" or begin with a dash.
        if (i + 2 >= argc) return "--extract needs TYPE:ID and OUT";
        cl->extract = true;
        cl->typeId = argv[++i];
        cl->out = argv[++i];
      } else {
        return "\"" + a + "\" is not an option";
      }
    } else {
      cl->files.push_back(a);
    }
  }
  // Help and version need no FILE, so they leave before the checks on files and combinations.
  if (cl->help || cl->version) return "";
  if (cl->files.empty()) return "no FILE given";
  if (cl->extract) {
    if (cl->opt.json || cl->opt.layout || cl->opt.check) {
      return "--extract does not go with --json, --layout or --check";
    }
    if (cl->files.size() != 1) return "--extract takes exactly one FILE";
  }
  if (cl->source && (cl->extract || cl->opt.json || cl->opt.layout || cl->opt.check)) {
    return "--source goes with no other option";
  }
  if (cl->source && cl->files.size() != 1) return "--source takes exactly one FILE";
  return "";
}

int64_t LargestFile(const std::vector<KdFileArg>& files) {
  int64_t largest = 0;
  for (const KdFileArg& f : files) {
    struct stat st;
    if (f.nameErr == kNoErr && HIOStat(f.host.c_str(), &st) == 0 && st.st_size > largest) {
      largest = st.st_size;
    }
  }
  return largest;
}

// Standard output is flushed first so that, when both streams go to one place, the message lands
// behind the listings already written.
void Complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "ksbdump: %s\n", text.c_str());
}

// Why a file shows no listing, for the error line of the text output.
std::string Reason(const KdReport& r) {
  if (r.readErr != kNoErr) return r.readErrText;
  std::string s = KdErrText(r.openErr);
  if (!r.raw.problems.empty()) s += ": " + r.raw.problems[0];
  return s;
}

// Text is written file by file, so a bad file does not stop the ones after it; JSON is held back
// until all reports are in, being one document. One failed file fixes the exit status for the
// whole run.
int Examine(const std::vector<KdFileArg>& files, const KdOptions& opt) {
  int status = kKdExitDone;
  std::vector<KdReport> reports;
  bool first = true;
  for (const KdFileArg& f : files) {
    KdReport r = KdExamine(f, opt);
    if (r.failed) status = kKdExitFailed;
    if (opt.json) {
      // The report is moved away here, so its failed flag has to be read before this and nothing
      // may use it after.
      reports.push_back(std::move(r));
      continue;
    }
    std::string text = KdTextReport(r, opt);
    // Listings and layouts of several files are set apart by a blank line.
    if (!first && !text.empty() && !opt.check) text.insert(text.begin(), '\n');
    // Only a file that printed something clears this, so a leading unreadable file does not put a
    // blank line at the top of the output.
    if (!text.empty()) first = false;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // With --check nothing is added on standard error; the failure still counts through r.failed
    // above.
    if (!opt.check && (r.readErr != kNoErr || r.openErr != kNoErr)) {
      Complain(r.display + ": " + Reason(r));
    }
  }
  if (opt.json) {
    std::string doc = KdJsonReport(reports, opt);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
  }
  return KtFinishOutput(kTool, status);
}

}  // namespace

int KdMain(int argc, char** argv) {
  CommandLine cl;
  std::string refusal = Parse(argc, argv, &cl);
  // Tested before the refusal, so "--help --bogus" shows the help. "--bogus --help" is refused,
  // because Parse stops at the first unknown option and never sees the second.
  if (cl.help || cl.version) {
    int status = kKdExitDone;
    KtStandardOption(cl.help ? "--help" : "--version", kTool, &status);
    return status;
  }
  OSType type = 0;
  int32_t id = 0;
  // Checked before any file is touched, so a malformed TYPE:ID is answered with the usage text. An
  // earlier refusal is kept, not replaced.
  if (refusal.empty() && cl.extract && !KdParseTypeId(cl.typeId, &type, &id)) {
    refusal = "--extract: \"" + cl.typeId + "\" is not TYPE:ID (ID a decimal number)";
  }
  if (!refusal.empty()) {
    Complain(refusal);
    std::fputs(kUsage, stderr);
    return kKdExitFailed;
  }
  // Every name is made absolute, against the directory the run was started in, before
  // the first file is opened.
  std::vector<KdFileArg> files;
  for (const std::string& f : cl.files) files.push_back(KdMakeFileArg(f));
  KdFileArg out;
  // For "-" only the display text is set, and that is what KdExtract compares to choose standard
  // output; any other name is resolved to a file.
  out.display = cl.out;
  if (cl.extract && cl.out != "-") out = KdMakeFileArg(cl.out);

  // Needs the resolved names, since LargestFile looks up their host paths, and has to come before
  // the three modes below, which work on the files.
  int32_t e = KdInitManagers(LargestFile(files));
  if (e != kNoErr) {
    Complain("cannot set up the memory manager: " + KdErrText(e));
    return kKdExitFailed;
  }
  // Lines the library prints would break the JSON document.
  if (cl.opt.json) MsgSetEnabled(false);
  // Parse has made sure that --source and --extract each come with exactly one file and not with
  // each other, so files[0] exists in both branches.
  if (cl.source) {
    std::string err;
    int status = KdSource(files[0], &err);
    if (status != kKdExitDone) Complain(err);
    return status;
  }
  if (cl.extract) {
    std::string err;
    int status = KdExtract(files[0], type, id, out, &err);
    if (status != kKdExitDone) Complain(err);
    return status;
  }
  return Examine(files, cl.opt);
}
