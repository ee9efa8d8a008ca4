#!/usr/bin/env bash
# Builds the example code resource "real" with add_code_resource on the free route and,
# when WATCOM names the Watcom tools, on the Watcom route; runs each with ksbrun and
# compares what it prints with the same C built natively (gcc -m32, native/host.c in
# place of the loader). KT_BIN names a folder with linkgen, codepack and ksbrun already
# built (else they are built in build/), KT_RUN_DIR the scratch folder (else
# build/example-real), KT_NATIVE_CC the native compiler (else gcc). Status 77: ksbrun
# cannot run images on this host.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
bin="${KT_BIN:-}"
if [ -z "$bin" ]; then
  cmake -S "$top" -B "$top/build" >/dev/null
  cmake --build "$top/build" -j2 --target linkgen codepack ksbrun
  bin="$top/build"
fi
run="${KT_RUN_DIR:-$top/build/example-real}"
rm -rf "$run"
mkdir -p "$run"

echo "== native build (${KT_NATIVE_CC:-gcc} -m32)"
"${KT_NATIVE_CC:-gcc}" -m32 -O2 -I"$top/cmake/krsb" "$here"/*.c "$here/native/host.c" \
  -o "$run/native"
"$run/native" >"$run/native.out"

routes=(gnu)
if [ -n "${WATCOM:-}" ] && [ -x "$WATCOM/binl64/wcc386" ]; then
  routes+=(watcom)
else
  echo "== the Watcom route is skipped: no tools (set WATCOM)"
fi
for route in "${routes[@]}"; do
  echo "== $route route: build real.ksb"
  cmake -S "$here" -B "$run/$route" -DKORVANE_ROUTE="$route" \
    -DKORVANE_LINKGEN="$bin/linkgen" -DKORVANE_CODEPACK="$bin/codepack" >/dev/null
  cmake --build "$run/$route"
  echo "== $route route: ksbrun real.ksb"
  status=0
  "$bin/ksbrun" "$run/$route/real.krsb/real.ksb" >"$run/$route.out" || status=$?
  if [ "$status" -ne 0 ] && grep -q "segments cannot be made" "$run/$route.out"; then
    cat "$run/$route.out"
    exit 77
  fi
  head -n 1 "$run/$route.out"
  # The first line names the image's size, which differs between the routes.
  if ! tail -n +2 "$run/$route.out" | diff - "$run/native.out"; then
    echo "run.sh: the $route route printed otherwise than the native build (status $status)" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || exit 1
  echo "== $route route: same output as the native build"
done
