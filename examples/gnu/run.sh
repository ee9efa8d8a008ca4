#!/usr/bin/env bash
# Builds the example code resource with the GNU tools and runs it: linkgen writes the
# linker script and the glue, clang or gcc compiles for 32-bit x86, ld.lld or GNU ld
# links the flat image, nm writes the map, codepack packs hello.ksb, and ksbrun loads and
# runs it. KT_BIN names a folder with linkgen, codepack and ksbrun already built (else
# they are built in build/), KT_RUN_DIR the scratch folder (else build/example-gnu).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
bin="${KT_BIN:-}"
if [ -z "$bin" ]; then
  cmake -S "$top" -B "$top/build" >/dev/null
  cmake --build "$top/build" -j2 --target linkgen codepack ksbrun
  bin="$top/build"
fi
run="${KT_RUN_DIR:-$top/build/example-gnu}"
rm -rf "$run"
echo "== build hello.ksb (linkgen, compiler, linker, codepack)"
cmake -S "$here" -B "$run" -DKORVANE_LINKGEN="$bin/linkgen" \
  -DKORVANE_CODEPACK="$bin/codepack" >/dev/null
cmake --build "$run"
echo "== ksbrun hello.ksb"
"$bin/ksbrun" "$run/hello.krsb/hello.ksb"
