#!/bin/sh
# Runs a program that opens windows (a Windows test under wine) on a virtual
# display: the one scripts/test-windows.sh keeps for its whole run
# (PELLOMAR_XVFB_DISPLAY), else one of its own. Never on the desktop of the
# person at the machine.
if [ -n "${PELLOMAR_XVFB_DISPLAY:-}" ]; then
    DISPLAY=$PELLOMAR_XVFB_DISPLAY exec "$@"
fi
command -v xvfb-run >/dev/null || { echo "with_display.sh: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 2; }
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
