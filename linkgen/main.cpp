// linkgen: writes the linker directive file and the glue source of a code resource from
// a directive file. All the work is in lgcore; this is only the program's entry.
#include "linkgen.h"

int main(int argc, char** argv) {
  LinkgenState st;
  return LinkgenMain(argc, argv, st);
}
