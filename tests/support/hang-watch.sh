#!/bin/sh
# hang-watch.sh SECONDS PROGRAM [ARGS…]: runs a test; one still running after SECONDS
# has every thread's stack written out, its own and its children's, then is ended with
# SIGABRT (a sanitizer prints its report too). A hang that comes once in many runs is
# then read from the log instead of guessed at.
limit=$1
shift
"$@" <&0 &
test_pid=$!

tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}

dump() {
  echo "hang-watch: still running after ${limit} s; stacks follow" >&2
  all=$(tree "$test_pid")
  for p in $all; do
    echo "hang-watch: process $p: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-200)" >&2
    for t in /proc/"$p"/task/*; do
      echo "  thread ${t##*/} $(cat "$t"/comm 2>/dev/null) state $(cut -d' ' -f3 "$t"/stat 2>/dev/null) wchan $(cat "$t"/wchan 2>/dev/null)" >&2
    done
    if command -v gdb >/dev/null 2>&1; then
      timeout 15 gdb -nx -batch -p "$p" -ex "set pagination off" -ex "thread apply all bt 30" </dev/null 2>&1 |
        grep -v '^\[New LWP\|^warning: \|^Using host\|^$' >&2
    fi
  done
  for p in $all; do [ "$p" = "$test_pid" ] || kill -KILL "$p" 2>/dev/null; done
  kill -ABRT "$test_pid" 2>/dev/null
}

# The sleep holds none of ctest's pipes, and goes with its watcher.
(
  sleep "$limit" </dev/null >/dev/null 2>&1 &
  sleep_pid=$!
  trap 'kill "$sleep_pid" 2>/dev/null; exit 0' TERM
  wait "$sleep_pid" && kill -0 "$test_pid" 2>/dev/null && dump
) &
watch_pid=$!
wait "$test_pid"
rc=$?
kill "$watch_pid" 2>/dev/null
exit "$rc"
