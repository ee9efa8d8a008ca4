// Small helpers shared by the tests: scratch folders, whole-file reads and writes, and
// running a real program with its output captured.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kt-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Every entry below a folder by its path from there: a file as its bytes, a link as "-> "
// and what it names, a folder as "<folder>".
using Files = std::map<std::string, std::string>;

inline Files Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Files files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      files[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      files[rel] = "<folder>";
    } else {
      files[rel] = ReadFile(it->path().string());
    }
  }
  return files;
}

// How the entries found differ from the ones wanted, a line for each entry that is
// missing, differs or appeared; empty when they are the same.
inline std::string FilesDiffer(const Files& want, const Files& got) {
  std::string why;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      why += name + " is missing\n";
    } else if (it->second != bytes) {
      why += name + " differs (" + std::to_string(it->second.size()) + " bytes, " +
             std::to_string(bytes.size()) + " expected)\n";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) why += name + " appeared\n";
  }
  return why;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;  // standard output and standard error, interleaved
};

// A program started by Start: its process and the reading end of its output.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

// Starts program with args (argv[0] is argv0, or program when argv0 is empty) in cwd, its
// standard output and error on one pipe. setup, when given, runs in the child just before
// the program is executed (limits, environment).
inline Child Start(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd = "", const std::string& argv0 = "",
                   const std::function<void()>& setup = {}) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (setup) setup();
    std::vector<std::string> all{argv0.empty() ? program : argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  return Child{pid, fds[0]};
}

// Reads the started program's output to its end and waits for it.
inline RunResult Finish(Child c) {
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(c.fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(c.fd);
  int st = 0;
  waitpid(c.pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

// Runs program with args (argv[0] is argv0, or program when argv0 is empty) in cwd.
inline RunResult Run(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::string& argv0 = "") {
  return Finish(Start(program, args, cwd, argv0));
}

}  // namespace testutil
