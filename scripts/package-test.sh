#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and checks them as a user
# meets them: unpacked into a temporary folder, the programs start from there
# and flash the demo image (scripts/demo.sh --bin-dir); lintian reports no
# errors; the desktop entry and the AppStream description validate.
# Installs the Debian packages it needs first. Exit status 0 when every check
# passed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${PACKAGE_TEST_PACKAGES[@]}" qt6-qpa-plugins

mapfile -t debs < <("$root/scripts/package.sh")
[ ${#debs[@]} -eq 2 ] || { echo "package-test: expected two packages, got: ${debs[*]}" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failed=1
    fi
}

for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb --field "$deb" Package Version Depends Recommends
    dpkg-deb --contents "$deb" | awk '{ print $1, $NF }'
    dpkg-deb -x "$deb" "$tmp/root"
done
bin=$tmp/root/usr/bin
share=$tmp/root/usr/share

no_missing_libraries() {
    local p
    for p in "$bin"/*; do
        if ldd "$p" | grep 'not found'; then return 1; fi
    done
}
check "the unpacked programs find every library" no_missing_libraries
run_version() { "$bin/pellomar-run" --version | grep -Ex 'pellomar-run [0-9]+\.[0-9]+' >/dev/null; }
check "pellomar-run --version" run_version
unit_help() { [ "$("$bin/pellomar-unit" --help | sed -n 1p)" = "Usage: pellomar-unit [options]" ]; }
check "pellomar-unit --help" unit_help
# Without any display, as on a build host.
gui_version() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/pellomar" --version | grep -Ex 'pellomar [0-9]+\.[0-9]+' >/dev/null; }
check "pellomar --version without a display" gui_version

# The desktop tool up to its main window, offscreen, without the port search.
gui_starts() {
    mkdir -p "$tmp/gui"
    sed 's/^SkipComSearch = FALSE$/SkipComSearch = TRUE/' \
        "$share/doc/pellomar-cli/examples/LoaderDefault.ini" >"$tmp/gui/LoaderDefault.ini"
    (cd "$tmp/gui" && QT_QPA_PLATFORM=offscreen PELLOMAR_EXIT_WHEN_SHOWN=1 timeout 30 "$bin/pellomar" 2>&1) |
        grep -q '^main window shown after'
}
check "pellomar shows its main window" gui_starts
check "manual pages installed" test -f "$share/man/man1/pellomar.1.gz" -a -f "$share/man/man1/pellomar-run.1.gz" \
    -a -f "$share/man/man1/pellomar-unit.1.gz"
completion_loads() {
    bash -c "source '$share/bash-completion/completions/pellomar-run' && complete -p pellomar-run" >/dev/null
}
check "bash completion loads" completion_loads
matcher_reads() {
    python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["problemMatcher"][0]; assert m["pattern"][0]["regexp"]' \
        "$share/pellomar-cli/pellomar-check-matcher.json"
}
check "problem matcher for --check installed" matcher_reads
check "events, report and CI documents installed" test -f "$share/doc/pellomar-cli/events.md" \
    -a -f "$share/doc/pellomar-cli/report.md" -a -f "$share/doc/pellomar-cli/ci.md"

# The labgrid driver as installed, in Debian's labgrid (Debian's Python, not
# one of the user's own): the example environment loads, binds the driver to
# its port and makes the runner's link.
labgrid_example_binds() {
    local examples=$share/doc/pellomar-cli/examples
    PYTHONPATH=$examples/labgrid PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$examples/labgrid/env.yaml" <<'EOF'
import sys
from labgrid import Environment
target = Environment(sys.argv[1]).get_target("main")
driver = target.get_driver("PellomarDriver", activate=False)
assert driver.link_arguments() == ["--device", "rfc2217://127.0.0.1:4000", "--baud", "115200"], driver.link_arguments()
assert target.env.config.get_image_path(driver.script) == "/usr/share/doc/pellomar-cli/examples/demo.sld"
target.get_driver("PellomarStrategy", activate=False)
EOF
}
check "the labgrid driver and its example environment installed" labgrid_example_binds
check "labgrid document installed" test -f "$share/doc/pellomar-cli/labgrid.md"

check "desktop-file-validate" desktop-file-validate "$share/applications/pellomar.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml

echo "== lintian"
lintian_clean() {
    local out
    # lintian warns when run as root; the packages are only read.
    out=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1) || true
    printf '%s\n' "$out"
    ! printf '%s\n' "$out" | grep -q '^E: '
}
check "lintian reports no errors" lintian_clean

echo "== demo against the unpacked programs"
check "scripts/demo.sh --bin-dir (unpacked)" "$root/scripts/demo.sh" --bin-dir "$bin"

if [ "$failed" -ne 0 ]; then
    echo "PACKAGE TEST FAILED" >&2
    exit 1
fi
echo "PACKAGE TEST PASSED"
