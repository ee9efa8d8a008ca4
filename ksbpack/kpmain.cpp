// The ksbpack command line and driver.
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ksbdump.h"
#include "ksbpack.h"
#include "platform/hostio.h"
#include "support/report.h"
#include "toolinfo.h"

namespace {

// Goes to stderr after a refused command line; for --help it is handed over through a callback
// that writes it to stdout.
const char kUsage[] =
    "usage: ksbpack DESC -o OUT\n"
    "       ksbpack --into FILE DESC\n"
    "       ksbpack --into FILE --remove TYPE:ID...\n"
    "       ksbpack --help | -h | --version\n"
    "Builds resource files from a text description (as ksbdump --source writes it).\n"
    "  -o OUT       writes the file DESC describes to OUT\n"
    "  --into FILE  adds the resources DESC describes to the resource file FILE, in\n"
    "               place of those of the same type and id\n"
    "  --remove     removes the resources TYPE:ID from FILE (TYPE as for ksbdump\n"
    "               --extract: STR:128 is 'STR ' id 128)\n"
    "A file is written whole or not at all. DESC, OUT and FILE are host paths or DOS\n"
    "text (C:\\...); data files named in DESC are taken from DESC's folder.\n"
    "Exit status: 0 done; 2 a refused description or command line, or a failed write;\n"
    "1 an internal check failed (MGERR or ASSERT).\n";

// Parse fills this from argv and KpMain acts on it. The file names stay as typed until
// KdMakeFileArg takes them.
struct CommandLine {
  bool help = false, version = false, remove = false;
  std::string out, into;
  // Kept apart from the strings, so that an empty name still counts as given and a second one is
  // refused.
  bool hasOut = false, hasInto = false;
  std::vector<std::string> args;  // DESC, or the TYPE:IDs after --remove
};

// Returns the text of the first refusal, or an empty string when the command line can be used.
// Options count only before --remove or --; after that an argument goes to args even when it
// begins with a dash. So --into must come first: in --remove STR:128 --into F the last two are
// taken for TYPE:IDs, and the line is refused because no target was given.
std::string Parse(int argc, char** argv, CommandLine* cl) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && !cl->remove && a.size() > 1 && a[0] == '-') {
      if (a == "--help" || a == "-h") {
        cl->help = true;
      } else if (a == "--version") {
        cl->version = true;
      } else if (a == "-o" || a == "--into") {
        bool& has = a == "-o" ? cl->hasOut : cl->hasInto;
        if (has) return a + " is given twice";
        // The next argument is taken whatever it looks like: -o -x means a file named -x.
        if (i + 1 >= argc) return a + " needs a file name";
        has = true;
        (a == "-o" ? cl->out : cl->into) = argv[++i];
      } else if (a == "--remove") {
        cl->remove = true;
      } else {
        return "\"" + a + "\" is not an option";
      }
    } else {
      cl->args.push_back(a);
    }
  }
  // Help skips the checks below. --version does not, but KpMain looks at that flag before it looks
  // at the refusal.
  if (cl->help) return "";
  // Equal flags mean both or neither, and exactly one target is wanted.
  if (cl->hasOut == cl->hasInto) return "give either -o OUT or --into FILE";
  if (cl->remove && !cl->hasInto) return "--remove goes with --into FILE";
  if (cl->remove && cl->args.empty()) return "--remove needs at least one TYPE:ID";
  if (!cl->remove && cl->args.size() != 1) return "give exactly one DESC";
  return "";
}

void Complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "ksbpack: %s\n", text.c_str());
}

// Expects a path with a slash in it: /a/b.txt gives /a, and a file in the root gives / rather than
// an empty string.
std::string Folder(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
}

// Reads and checks DESC; the file to write may be neither DESC nor a data file of it.
bool ReadDesc(const KdFileArg& arg, const KdFileArg& output, KpDesc* desc) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (arg.nameErr != kNoErr) {
    Complain(arg.display + ": names no file on drive C: " + KdErrText(arg.nameErr));
    return false;
  }
  if (KdReadFile(arg.host, &bytes, &why) != kNoErr) {
    Complain(arg.display + ": " + why);
    return false;
  }
  if (KdSameFile(arg.host, output.host)) {
    Complain(output.display + ": is the description itself");
    return false;
  }
  std::string text(bytes.begin(), bytes.end());
  KpError err;
  if (!KpParse(text, Folder(arg.host), desc, &err)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d:%d: %s\n", arg.display.c_str(), err.pos.line, err.pos.column,
                 err.message.c_str());
    return false;
  }
  // KpParse has noted where each data file is named, so the message can point at that line of
  // DESC. This must come before any writing, since a data file may still be unread here and is
  // opened again when its resource is added.
  for (const auto& [host, pos] : desc->dataFiles) {
    if (KdSameFile(host, output.host)) {
      std::fprintf(stderr, "%s:%d:%d: the data file is %s itself\n", arg.display.c_str(), pos.line,
                   pos.column, output.display.c_str());
      return false;
    }
  }
  return true;
}

// A file that cannot be examined counts as 0 bytes. The result only feeds the arena estimate, so
// no error is reported here.
int64_t FileSize(const std::string& host) {
  struct stat st;
  return HIOStat(host.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// The order of the steps matters: DESC is parsed before the managers are set up, because the arena
// is sized from what it describes, and the target is touched last.
int KpMain(int argc, char** argv) {
  CommandLine cl;
  std::string refusal = Parse(argc, argv, &cl);
  // Asked before the refusal is looked at, so that ksbpack --version works although it names no
  // target.
  if (cl.help || cl.version) {
    const KtToolInfo tool{"ksbpack", [] { std::fputs(kUsage, stdout); }, kKpExitFailed};
    int status = kKpExitDone;
    KtStandardOption(cl.help ? "--help" : "--version", tool, &status);
    return status;
  }
  std::vector<KpTypeId> removes;
  std::set<std::pair<OSType, int32_t>> given;
  // Ends at the first bad entry. The set holds parsed pairs, not the typed text, so two spellings
  // that parse to the same type and id count as given twice.
  for (size_t i = 0; refusal.empty() && cl.remove && i < cl.args.size(); ++i) {
    KpTypeId t;
    if (!KdParseTypeId(cl.args[i], &t.type, &t.id)) {
      refusal = "--remove: \"" + cl.args[i] + "\" is not TYPE:ID (ID a decimal number)";
    } else if (!given.emplace(t.type, t.id).second) {
      refusal = "--remove: \"" + cl.args[i] + "\" is given twice";
    }
    removes.push_back(t);
  }
  if (!refusal.empty()) {
    Complain(refusal);
    std::fputs(kUsage, stderr);
    return kKpExitFailed;
  }
  // Every name is made absolute before the first file is opened, against the directory
  // the run was started in.
  KdFileArg target = KdMakeFileArg(cl.hasOut ? cl.out : cl.into);
  if (target.nameErr != kNoErr) {
    Complain(target.display + ": names no file on drive C: " + KdErrText(target.nameErr));
    return kKpExitFailed;
  }
  KpDesc desc;
  bool hasDesc = !cl.remove;
  if (hasDesc && !ReadDesc(KdMakeFileArg(cl.args[0]), target, &desc)) return kKpExitFailed;

  int64_t arena = KpArenaSize(desc, cl.hasInto ? FileSize(target.host) : 0);
  int32_t e = KdInitManagers(arena / 3);
  if (e != kNoErr) {
    Complain("cannot set up the memory manager: " + KdErrText(e));
    return kKpExitFailed;
  }
  // The resource manager's progress lines are not ksbpack's output.
  MsgSetEnabled(false);
  std::string why;
  // For --remove KpInto gets a null description and the list; for --into with DESC it gets the
  // description and an empty list.
  e = cl.hasOut ? KpWriteNewGivingUpData(&desc, target.host, &why)
                : KpInto(target.host, hasDesc ? &desc : nullptr, removes, &why);
  if (const KpResource* r = e != kNoErr ? KpUnreadDataFile() : nullptr) {
    // A data file that could be read with the description but not when it was added.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d:%d: cannot read %s: it cannot be read whole\n",
                 KdMakeFileArg(cl.args[0]).display.c_str(), r->dataFilePos.line,
                 r->dataFilePos.column, r->dataFileShown.c_str());
  } else if (e != kNoErr || !why.empty()) {
    // Also reached when e is kNoErr but why holds text: the message is shown and the exit status
    // is still that of success.
    Complain(target.display + ": " + why);
  }
  return e != kNoErr ? kKpExitFailed : kKpExitDone;
}
