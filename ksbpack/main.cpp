#include "ksbpack.h"

int main(int argc, char** argv) { return KpMain(argc, argv); }
