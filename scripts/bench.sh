#!/usr/bin/env bash
# Builds Release into build/release and runs every benchmark in one go; prints
# one markdown table (figures only, nothing fails on a time).
#   scripts/bench.sh [pellomar_bench options: --repeat N, --serial-bytes N, --only ROW ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_GUI=ON >/dev/null
cmake --build "$build" -j2 --target pellomar_bench >/dev/null
# The rows of pellomar-run.exe under wine use the Windows build (Release).
"$root/scripts/build-windows.sh" pellomar-run >/dev/null
export PELLOMAR_WINDOWS_BUILD=${WINDOWS_BUILD_DIR:-$root/build/windows}

echo "Pellomar benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores ($(uname -m)); load before start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/pellomar_bench" "$@"
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
