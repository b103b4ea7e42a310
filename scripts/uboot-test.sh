#!/usr/bin/env bash
# A real boot loader in the loop: Debian's U-Boot 2023.01 for QEMU's "virt"
# board in qemu-system-arm, its console on a pseudo-terminal, no network, no
# disk and nothing of this machine's (tests/replay/uboot-unit.sh).
# tests/replay/uboot_run_test runs each U-Boot case of
# tests/replay/recordings/cases.txt against it with today's pellomar-run and
# checks that it ends as its committed recording did (exit status, message
# boxes, script and settings), and that the good run, recorded now, replays
# against the tool. The recordings themselves are replayed without QEMU by
# replay_run_test in the ctest run.
#
#   scripts/uboot-test.sh [GTEST OPTIONS...]
#
# BUILD_DIR names the build whose programs run (default build/test; the test
# and the programs it runs are built first when they are missing). The cases
# run one after another: each QEMU keeps a core busy while U-Boot polls its
# console. About 95 s.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${UBOOT_PACKAGES[@]}"

test_program=$build/tests/replay/uboot_run_test
if [ ! -x "$test_program" ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target uboot_run_test
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$test_program" --gtest_brief=1 "$@"
