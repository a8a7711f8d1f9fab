#!/usr/bin/env bash
# All tests: set up, build the default build and run its gui and web tests, build and run the
# unit, network and reader tests under AddressSanitizer + UndefinedBehaviorSanitizer (once, there
# rather than twice: the default build leaves their programs out), the programs that exercise our
# threads under ThreadSanitizer, and each fuzz target for a bounded time, as many side by side as
# there are cores. The sanitizer builds build only the programs they run; the fuzz targets are
# built in the address sanitizer's tree, on the libraries its tests have built. Each stage prints
# its time.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== dependencies"
tools/install-deps.sh

werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
jobs=$(nproc)
# Most tests spend their time waiting on their peers (pcscd, servers on loopback, timers): with one
# test per core half the cores stand idle, so each stage runs several per core. The web and gui
# tests keep a core busier, and their window checks want one left for the window (a web-view run
# counts for four: tests/widgets/web.cmake; a window test beside its own pcscd for three:
# tests/app/CMakeLists.txt).
light_tests=$((jobs * 3))
busy_tests=$((jobs * 2))
fuzz_seconds=${FUZZ_SECONDS:-20}
stage_began=0
# A CTest run of the stage's tests that also names every skipped or disabled test and fails on
# one (a test that cannot run here must fail, saying what is missing); a stage whose labels
# select no test fails too.
run_ctest() {
    local junit
    junit=$PWD/build/ctest-$1.xml
    ctest --preset "$@" --no-tests=error --output-junit "$junit" --test-output-size-passed 1048576 \
        --test-output-truncation middle
    python3 tools/check-skips.py "$junit"
}
stage() {
    echo "-- stage took $((SECONDS - stage_began)) s"
    stage_began=$SECONDS
    echo "== $1"
}

stage "code format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

stage "layers"
python3 tools/check-layers.py

stage "default build"
# Line tables only (-g1), as in the sanitizer builds: a failing test's backtrace needs no more,
# and full debug information costs a quarter of the compile time.
cmake --preset default -DWEBDESK_WERROR=$werror -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
# Everything but the programs of the other labels (unit, net, pcsc): the asan stage builds and runs
# those. The benchmarks are built here and run by hand.
cmake --build --preset default --target all_but_unit_net_pcsc_tests
run_ctest default -j "$busy_tests" -L '^(gui|web)$'

stage "asan build (unit, net and pcsc tests)"
cmake --preset asan -DWEBDESK_WERROR=$werror >/dev/null
cmake --build --preset asan --target unit_tests net_tests pcsc_tests
run_ctest asan -j "$light_tests" -L '^(unit|net|pcsc)$'

stage "tsan build (the programs that exercise our threads)"
cmake --preset tsan -DWEBDESK_WERROR=$werror >/dev/null
cmake --build --preset tsan --target threads_tests
run_ctest tsan -j "$light_tests"

stage "fuzz targets (${fuzz_seconds}s each)"
cmake --build --preset asan --target fuzzers
# The targets side by side, one per core, each for its whole time.
run_fuzzer() {
    local target=$1 name corpus work
    name=$(basename "$target")
    corpus=fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    if ! "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
        echo "-- $name failed"
        tail -n 60 "$work.log"
        return 1
    fi
    echo "-- $name"
    rm -rf "$work" "$work.log"
}
export -f run_fuzzer
export fuzz_seconds
for target in build/asan/fuzz/fuzz_*; do
    if [ -x "$target" ]; then printf '%s\0' "$target"; fi
done | xargs -0 -r -n 1 -P "$jobs" bash -c 'run_fuzzer "$1"' run_fuzzer
stage "done"
echo "all tests passed in $SECONDS s"
