#!/usr/bin/env bash
# Runs the fault matrix (ctest label "faults") and prints its markdown table,
# as measured, for docs/reliability.md. Takes about five minutes on 2 cores.
#   scripts/fault-matrix.sh [BUILD_DIR]      (default build/faults)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/faults}"

cmake -S "$root" -B "$build" -DPELLOMAR_TEST_DIRS=integration -DPELLOMAR_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target fault_matrix_test >/dev/null
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" -L faults -j2 -V >"$log" 2>&1 || status=$?

echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores ($(uname -m)); ctest -j2."
echo
echo "| # | Fault | Link | Wall time (bound) | Exit | Messages (stderr) | Unit's image |"
echo "|---|---|---|---|---|---|---|"
sed -n 's/^[0-9]*: MATRIX|//p' "$log" | sort -t'|' -k1,1n -k3,3 | sed 's/^/| /'
echo
grep -E "tests passed|tests failed" "$log" || true
grep -E "\*\*\*Failed|\*\*\*Timeout|Not Run" "$log" || true
exit $status
