#include "ksbdump.h"

int main(int argc, char** argv) { return KdMain(argc, argv); }
