#include "codepack.h"

int main(int argc, char** argv) { return CodepackMain(argc, argv); }
