#!/usr/bin/env bash
# The main job: set up, build everything and run the most complete programs there are: the
# libraries' self-tests, the card stack beside a private pcscd with simulated cards, then the
# client itself on the road of a logon (tools/road/roadmain.cpp): with a display its window is
# shown and you insert the card, type the PIN and browse; without one (or with --headless) a
# scripted user walks the road and saves a screenshot per step.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
# The configuration parser's self-test reads its sample file from the working directory.
(cd build/default/tools/selftest && ./webdesk-selftest)
# The card stack end to end: each card family recognised, then the logon's card work on it.
tools/pcsc-sandbox.sh build/default/tools/cardstack/webdesk-cardstack
# The update library's caller against the loopback update server.
tools/updkit-demo.sh build/default
# The client end to end: portal, gui server and web application on loopback.
headless=()
if [ "${1:-}" = --headless ] || [ -z "${DISPLAY:-}" ]; then headless=(--headless); fi
build/default/tools/road/webdesk-road "${headless[@]}" --shots build/default/road-shots
