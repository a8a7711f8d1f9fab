#!/usr/bin/env bash
# All tests: set up, build and run every test in the default build, the unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

echo "== code format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== layers"
python3 tools/check-layers.py

echo "== default build"
cmake --preset default -DWEBDESK_WERROR=$werror >/dev/null
cmake --build --preset default
ctest --preset default -j "$jobs"

echo "== asan build (unit tests)"
cmake --preset asan -DWEBDESK_WERROR=$werror >/dev/null
cmake --build --preset asan --target unit_tests
ctest --preset asan -j "$jobs" -L unit

echo "== fuzz targets (${fuzz_seconds}s each)"
cmake --preset fuzz -DWEBDESK_WERROR=$werror >/dev/null
cmake --build --preset fuzz --target fuzzers
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "-- $name"
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1 ||
        { tail -n 60 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
done
echo "all tests passed"
