#!/usr/bin/env bash
# Builds the example code resource with the Watcom tools and runs it: linkgen writes the
# link file and the glue, wcc386 compiles them, wlink links the flat image and writes
# the map, codepack packs hello.ksb, and ksbrun loads and runs it. KT_BIN names a folder
# with linkgen, codepack and ksbrun already built (else they are built in build/),
# KT_RUN_DIR the scratch folder (else build/example-watcom). The tools are found through
# WATCOM (else ../shared/watcom beside the repository, when it is there).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
if [ -z "${WATCOM:-}" ] && [ -d "$top/../shared/watcom" ]; then
  WATCOM="$(cd "$top/../shared/watcom" && pwd)"
fi
if [ -z "${WATCOM:-}" ] || [ ! -x "$WATCOM/binl64/wcc386" ]; then
  echo "run.sh: no Watcom tools: set WATCOM to the folder that holds binl64/" >&2
  exit 2
fi
export WATCOM
bin="${KT_BIN:-}"
if [ -z "$bin" ]; then
  cmake -S "$top" -B "$top/build" >/dev/null
  cmake --build "$top/build" -j2 --target linkgen codepack ksbrun
  bin="$top/build"
fi
run="${KT_RUN_DIR:-$top/build/example-watcom}"
rm -rf "$run"
echo "== build hello.ksb (linkgen, compiler, linker, codepack)"
cmake -S "$here" -B "$run" -DKORVANE_LINKGEN="$bin/linkgen" \
  -DKORVANE_CODEPACK="$bin/codepack" >/dev/null
cmake --build "$run"
echo "== ksbrun hello.ksb"
"$bin/ksbrun" "$run/hello.krsb/hello.ksb"
