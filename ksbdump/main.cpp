#include "ksbdump.h"
#include "platform/hostpath.h"

int main(int argc, char** argv) {
  // Relative names mean the directory the run was started in, whatever happens later.
  HPPinStartDir();
  return KdMain(argc, argv);
}
