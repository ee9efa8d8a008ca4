// What every program of the tool chain answers the same way: --help and --version on
// standard output with status 0, and the end of a run whose standard output could not be
// written, which is a failure whatever the run did. Standard library only, so that
// linkgen can use it too.
#pragma once

// The tool chain's version ("1.2.3"), from the project's version in CMakeLists.txt.
const char* KtVersion();

// What a program tells the helpers below about itself.
struct KtToolInfo {
  const char* name;      // the program's name, printed by --version and in complaints
  void (*printUsage)();  // writes the program's usage text to standard output
  int failStatus;        // the program's exit status for a failure
};

// When arg is "--help" (or its short form "-h") or "--version", writes the usage text or the line
// "<name> (korvane code tools) <version>" to standard output, sets *status to the exit
// status (0, or failStatus when standard output cannot be written) and answers true.
// Any other arg (or none) answers false and leaves *status alone.
bool KtStandardOption(const char* arg, const KtToolInfo& tool, int* status);

// Flushes standard output at the end of a run. When a write to it failed, says so on
// standard error ("<name>: the standard output cannot be written"), once for the lost
// output (the stream's error indicator is cleared), and answers failStatus if status was
// 0; otherwise answers status unchanged.
int KtFinishOutput(const KtToolInfo& tool, int status);

// Makes exhaustion of the C++ heap end the run as a failure instead of an abort: at the
// allocation that cannot be met, cleanup (when given) removes what the run has begun
// writing, standard output is flushed, "<name>: out of memory" goes to standard error
// and the program ends with failStatus. tool must live for the whole run.
void KtEndOnHeapExhaustion(const KtToolInfo& tool, void (*cleanup)());
