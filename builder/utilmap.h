// Reading of the linker's map file.
#pragma once

// Map utilities of a larger host that nothing in this program calls; each ends the
// program with "Called a stub".
[[noreturn]] void MapUtilStubA();
[[noreturn]] void MapUtilStubB();
