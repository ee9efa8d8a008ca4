#!/usr/bin/env bash
# Image sizes and link times of the example "real" on each route, after run.sh built it
# into KT_RUN_DIR (else build/example-real): the link step (linker, then objcopy and nm on
# the free route) and the pack step, each run N times (first argument, else 7), median.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
run="${KT_RUN_DIR:-$top/build/example-real}"
n="${1:-7}"
step="$top/cmake/krsb/krsbstep.sh"

# The median wall time, in milliseconds, of n runs of the command.
median_ms() {
  local times=() i start end
  for ((i = 0; i < n; ++i)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((n + 1) / 2))p"
}

# The link and pack commands of a route, as the build ran them.
for route in gnu watcom; do
  dir="$run/$route/real.krsb"
  [ -f "$dir/real.tmp" ] || continue
  cache="$run/$route/CMakeCache.txt"
  get() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  cd "$dir"
  if [ "$route" = gnu ]; then
    link=(sh "$step" gnu-link real "$(get KORVANE_LD)" "$(get KORVANE_OBJCOPY)" "$(get KORVANE_NM)"
      --start-group "$run/$route/krsbtools-gnu/krlib.a" "$(get KORVANE_HELPER_LIB)" --end-group)
  else
    link=(env "WATCOM=$(get KORVANE_WATCOM)" sh "$step" watcom-link real "$(get KORVANE_WLINK)")
  fi
  link_ms=$(median_ms "${link[@]}")
  pack_ms=$(median_ms sh "$step" pack "$(get KORVANE_CODEPACK)" real -t KRSB -v 1 -d .)
  image=$(wc -c <real.tmp)
  memend=$(od -An -tu4 -j32 -N4 real.tmp | tr -d ' ')
  echo "$route: image $image bytes, memory end $memend, link $link_ms ms, pack $pack_ms ms"
done
