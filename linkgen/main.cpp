// linkgen: writes the linker directive file and the glue source of a code resource from
// a directive file. All the work is in lgcore; this is only the program's entry.
#include "linkgen.h"
#include "platform/hostpath.h"

int main(int argc, char** argv) {
  // The directive file named by -f is taken against the directory linkgen was started in.
  HPPinStartDir();
  LinkgenState st;
  return LinkgenMain(argc, argv, st);
}
