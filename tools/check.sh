#!/usr/bin/env bash
# The sanitizer runs and the fuzzer, after tools/test.sh: the suite under
# AddressSanitizer + UBSan and under ThreadSanitizer, each in its own build folder,
# then the reply decoder and frame builders fuzzed for FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
export QT_QPA_PLATFORM=offscreen

tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=address,undefined
# Qt and fontconfig keep caches until exit; leaks are not what this run looks for.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 600

tools/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=thread
# The close-box test forks a child that starts a port thread. Qt is not built with
# ThreadSanitizer, so what its own code does with memory is left to Qt.
# The real-display cases run under the address sanitizer; X11's own threads are not
# instrumented for this one.
TSAN_OPTIONS=die_after_fork=0:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
  ctest --test-dir build-tsan --output-on-failure --timeout 900 -E realdisplay

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZELK_BUILD_GUI=OFF -DZELK_BUILD_TESTS=OFF \
  -DZELK_BUILD_FUZZERS=ON >/dev/null
cmake --build build-fuzz
work=$(mktemp -d)
build-fuzz/tests/fuzz/protocol_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=256 -print_final_stats=1 \
  "$work" tests/fuzz/corpus
