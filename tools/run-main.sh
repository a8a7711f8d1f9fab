#!/usr/bin/env bash
# The main job: set up, build everything and run the most complete programs there are: the
# libraries' self-tests, then the card demo beside a private pcscd with a simulated card.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
# The configuration parser's self-test reads its sample file from the working directory.
(cd build/default/tools/selftest && ./webdesk-selftest)
tools/pcsc-sandbox.sh build/default/tools/carddemo/webdesk-carddemo
# The update library's caller against the loopback update server.
tools/updkit-demo.sh build/default
