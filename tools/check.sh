#!/usr/bin/env bash
# The sanitizer runs and the fuzzers: the suite under AddressSanitizer + UBSan and
# under ThreadSanitizer, each in its own build folder (presets asan and tsan), then the
# reply decoder and frame builders fuzzed for FUZZ_SECONDS (default 60), the Telnet
# decoder of network lines for a third of that.
#
# ASan: Qt and fontconfig keep caches until exit; leaks are not what this run looks for.
# TSan: the close-box test forks a child that starts a port thread; Qt is not built
# with ThreadSanitizer, so what its own code does with memory is left to Qt (and what
# its thread pool does while painting: tests/tsan.supp); the
# real-display cases run under the address sanitizer only, as X11's threads are not
# instrumented, and so do the decoder's walls: each is a helper that tries one forbidden
# thing and ends, with nothing of the panel's threads the video test does not already
# run under ThreadSanitizer; so does the line walls' child, forked and walled in by the
# test itself. Every other suite has threads of ours or reads outside data
# and runs under both; the manual pages' check (the programs' --help against their
# pages) runs in the plain build only. The benchmarks are not built in the sanitizer trees.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

tools/build.sh asan
ctest --preset asan

tools/build.sh tsan
ctest --preset tsan

tools/build.sh fuzz
work=$(mktemp -d)
build-fuzz/tests/fuzz/protocol_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=256 -print_final_stats=1 \
  "$work" tests/fuzz/corpus
telnet=$(mktemp -d)
build-fuzz/tests/fuzz/telnet_fuzz -max_total_time="$(( ${FUZZ_SECONDS:-60} / 3 ))" -max_len=512 -print_final_stats=1 "$telnet"
