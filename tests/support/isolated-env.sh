#!/bin/sh
# Runs one test with its own HOME, XDG_* folders and TMPDIR, so nothing touches the real home or
# desktop and tests can run in parallel. The folder is removed afterwards unless the test failed
# and NIMBREL_KEEP_TEST_DIRS is set.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-test.XXXXXX") || exit 1
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_DATA_DIRS="$root/data-dirs:/usr/share"
export XDG_CONFIG_DIRS="$root/config-dirs"
export TMPDIR="$root/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
         "$XDG_RUNTIME_DIR" "$TMPDIR" "$root/data-dirs" "$root/config-dirs"
chmod 700 "$XDG_RUNTIME_DIR"
export NIMBREL_TEST_ROOT="$root"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The program fetches its version catalogue at start: tests never reach the maker's storage, only
# a closed loopback port unless they serve their own.
export NIMBREL_STORAGE_BASE_URL="${NIMBREL_STORAGE_BASE_URL:-https://127.0.0.1:1/}"
export QT_QUICK_CONTROLS_STYLE=Material
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
# Under umockdev-wrapper the preloaded libumockdev-preload comes before the sanitizer runtime,
# which ASan refuses by default; the order does no harm to the interception it needs.
if [ -n "${NIMBREL_UMOCKDEV:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=${NIMBREL_SOURCE_DIR:-.}/tests/support/lsan.supp:print_suppressions=0}"

"$@"
status=$?

# A test that dies (a crash, Qt's function watchdog) leaves the peers it started running: a
# simulator or storage server would hold the test's output pipe open and CTest would wait for it
# until its own timeout. Everything the test started carries this test's root in its environment,
# daemonised peers that left the test's session included. The process list (NIMBREL_PROC_ROOT, a
# fake one in the self-test) is read afresh before every signal: a PID names a process only while
# it lives, and one the first signal ended may belong to another process by the second.
unset NIMBREL_TEST_ROOT
proc=${NIMBREL_PROC_ROOT:-/proc}
test_processes() {
    for environ in $(grep -lzxF "NIMBREL_TEST_ROOT=$root" "$proc"/[0-9]*/environ 2>/dev/null); do
        pid=${environ#"$proc"/}
        printf '%s ' "${pid%/environ}"
    done
}
leftovers=$(test_processes)
# A process caught in the middle of starting a program shows an empty environment for a moment:
# a peer the test started just before it died can be missed by one look, and would then hold
# the output pipe until CTest's timeout. A second look costs a fifth of a second.
if [ -z "$leftovers" ]; then
    sleep 0.2
    leftovers=$(test_processes)
fi
if [ -n "$leftovers" ]; then
    echo "isolated-env: ending processes the test left running: $(echo $leftovers)" >&2
    kill -TERM $leftovers 2>/dev/null
    factor=${NIMBREL_TEST_TIME_FACTOR:-3}
    case $factor in '' | *[!0-9]*) factor=3 ;; esac
    deadline=$(($(date +%s) + factor))
    while [ -n "$(test_processes)" ] && [ "$(date +%s)" -lt $deadline ]; do
        sleep 0.1
    done
    leftovers=$(test_processes)
    if [ -n "$leftovers" ]; then
        echo "isolated-env: killing what is still running: $(echo $leftovers)" >&2
        kill -KILL $leftovers 2>/dev/null
    fi
fi
if [ $status -ne 0 ] && [ -n "${NIMBREL_KEEP_TEST_DIRS:-}" ]; then
    echo "isolated-env: kept $root" >&2
else
    rm -rf "$root"
fi
exit $status
