#!/usr/bin/env bash
# Builds linkgen and codepack and runs them on the example project in a scratch folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j2 --target codepack linkgen

echo "== codepack"
"$top/build/codepack" || true
