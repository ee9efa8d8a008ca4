#!/bin/sh
# The link and pack steps of add_code_resource. A step that fails leaves none of its
# outputs behind, so that the next build runs it again and no stale image is packed.
#
#   krsbstep.sh gnu-link NAME LD OBJCOPY NM [INPUT...]   NAME.ld -> NAME.tmp, NAME.map
#   krsbstep.sh watcom-link NAME WLINK [DIRECTIVE...]    NAME.lnk -> NAME.tmp, NAME.map
#   krsbstep.sh pack CODEPACK NAME [OPTION...]           codepack -c NAME OPTION..., with
#       an application zone that holds the image, the map and the -r and -vi files
set -u
step=$1
shift
case $step in
gnu-link)
  name=$1 ld=$2 objcopy=$3 nm=$4
  shift 4
  rm -f "$name.tmp" "$name.map"
  if "$ld" -m elf_i386 -nostdlib -static -T "$name.ld" -o "$name.elf" "$@" &&
    "$objcopy" -O binary "$name.elf" "$name.tmp.part" &&
    "$nm" -n "$name.elf" >"$name.map.part" &&
    mv "$name.tmp.part" "$name.tmp" && mv "$name.map.part" "$name.map"; then
    exit 0
  fi
  rm -f "$name.elf" "$name.tmp" "$name.map" "$name.tmp.part" "$name.map.part"
  exit 1
  ;;
watcom-link)
  # A flat image has no stack segment (W1014); its start is the header's jump.
  name=$1 wlink=$2
  shift 2
  rm -f "$name.tmp" "$name.map"
  if "$wlink" "@$name.lnk" "$@" format raw bin name "$name.tmp.part" \
    option "map=$name.map.part" option quiet option start=KrsbHeader disable 1014 &&
    mv "$name.tmp.part" "$name.tmp" && mv "$name.map.part" "$name.map"; then
    exit 0
  fi
  rm -f "$name.tmp" "$name.map" "$name.tmp.part" "$name.map.part"
  exit 1
  ;;
pack)
  # codepack holds the whole image and map at once and then the output's resources; its
  # default zone holds about 89 KB. A build that needs more is given twice what it reads,
  # sized as codepack's own hint sizes it (a quarter set aside, 4 KB steps).
  codepack=$1 name=$2
  shift 2
  bytes=$(($(wc -c <"$name.tmp") * 2 + $(wc -c <"$name.map") * 2))
  prev=""
  for arg in "$@"; do
    case $prev in -r | -vi) [ -f "$arg" ] && bytes=$((bytes + $(wc -c <"$arg"))) ;; esac
    prev=$arg
  done
  size=$((((bytes + 30 * 272 + 44 + 64 + 16384) * 4 + 2) / 3))
  size=$(((size + 4095) / 4096 * 4096))
  if [ "$size" -gt 131072 ]; then
    set -- "$@" -m "$size"
  fi
  exec "$codepack" -c "$name" "$@"
  ;;
*)
  echo "krsbstep.sh: unknown step $step" >&2
  exit 2
  ;;
esac
