#!/usr/bin/env bash
# Builds the four programs it runs (linkgen, codepack, ksbpack and ksbdump) and runs them on
# the example project in a scratch folder under build/: linkgen writes the link file and glue source; the Watcom compiler and
# linker are not part of this project, so a small code image and the map in
# examples/demo stand in for their output; ksbpack builds a resource file from the
# description examples/demo/extra.desc, codepack then writes demo.ksb with those
# resources merged in, and ksbdump shows what is inside it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
echo "== building linkgen, codepack, ksbpack and ksbdump in build/"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j2 --target codepack linkgen ksbdump ksbpack

run="$top/build/demo-run"
rm -rf "$run"
mkdir -p "$run"
# The code directory as DOS text: drive C is the host's root.
dosdir="C:$(printf '%s' "$run" | tr '/' '\\')"
sed "s|@CODEDIR@|$(printf '%s' "$dosdir" | sed 's/\\/\\\\/g')|" \
  "$top/examples/demo/demo.kd.in" > "$run/demo.kd"

echo "== linkgen -f demo.kd"
(cd "$run" && "$top/build/linkgen" -f demo.kd)
echo "-- demo.lnk"
tr -d '\r' < "$run/demo.lnk"
echo "-- demo.glu"
tr -d '\r' < "$run/demo.glu"

# Stand-ins for the outside compiler and linker: the map, and a 192-byte image whose
# header selects the field group n = 1 (type, version and size at 24, 28, 40, and the
# memory end at 32, 0 as a link writes it for no zeroed data); the map's data segment with
# the markers lies at 0xa0 to 0xc0, and the two slots at 0xa8 and 0xac hold what the
# compiled glue leaves there: 'BSRK' as a little-endian long, the bytes KRSB.
cp "$top/examples/demo/demo.map" "$run/demo.map"
{
  printf 'KRSBHDR\0\001\0'
  head -c 22 /dev/zero | tr '\0' '\220'
  head -c 4 /dev/zero
  head -c 132 /dev/zero | tr '\0' '\220'
  printf 'KRSBKRSB'
  head -c 16 /dev/zero | tr '\0' '\220'
} > "$run/demo.tmp"

echo "== ksbpack extra.desc -o extra.rsrc"
"$top/build/ksbpack" "$top/examples/demo/extra.desc" -o "$run/extra.rsrc"

echo "== codepack -c demo -t KRSB -v 1 -d $run -r $run/extra.rsrc"
"$top/build/codepack" -c demo -t KRSB -v 1 -d "$run" -r "$run/extra.rsrc"

echo "== ksbdump demo.ksb"
(cd "$run" && "$top/build/ksbdump" demo.ksb && "$top/build/ksbdump" --check demo.ksb)
