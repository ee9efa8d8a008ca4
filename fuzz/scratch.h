// The scratch folder of a fuzz target: made once per run in the host's temporary folder,
// and removed with everything in it when the program ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzscratch {

inline std::string& Folder() {
  static std::string dir;
  return dir;
}

inline void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

// The folder, made on the first call and named after prefix ("cpfuzz-XXXXXX"); a folder
// that cannot be made ends the run.
inline const std::string& ScratchDir(const char* prefix) {
  std::string& dir = Folder();
  if (dir.empty()) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::atexit(RemoveFolder);
  }
  return dir;
}

}  // namespace fuzzscratch
