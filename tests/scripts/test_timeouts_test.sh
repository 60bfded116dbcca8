#!/bin/sh
# The CTest timeouts nimbrel_add_test gives, read back from CTest itself: a test gets its written
# timeout (120 s when none is written) times the timeout factor; a load copy the same, and never
# less than three times the written one. Each row configures a one-test project with a given
# factor and compares the timeouts CTest reports.
# Usage: test_timeouts_test.sh <cmake/NimbrelTesting.cmake>
set -u
testing=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row: <factor> <written timeout or "-"> <expected test timeout> <expected copy timeout>
row() {
    factor=$1 written=$2 want_test=$3 want_copy=$4
    dir="$work/$factor-$written"
    mkdir -p "$dir/src"
    timeout_arg=
    [ "$written" = - ] || timeout_arg="TIMEOUT $written"
    cat >"$dir/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(timeouts NONE)
enable_testing()
include($testing)
nimbrel_add_test(NAME probe COMMAND /bin/true $timeout_arg LOAD_SEEDS 7)
CMAKE
    if ! cmake -S "$dir/src" -B "$dir/build" -DNIMBREL_TEST_TIMEOUT_FACTOR="$factor" \
        >"$dir/configure.log" 2>&1; then
        echo "FAIL factor $factor, written $written: configure failed"; cat "$dir/configure.log"
        failures=$((failures + 1)); return
    fi
    got=$(ctest --test-dir "$dir/build" --show-only=json-v1 | /usr/bin/python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print(t["name"], int(float(props["TIMEOUT"])))
' | sort | tr '\n' ' ')
    want="probe $want_test probe_load7 $want_copy "
    if [ "$got" = "$want" ]; then
        echo "ok   factor $factor, written $written: $got"
    else
        echo "FAIL factor $factor, written $written: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

row 3 300 900 900
row 3 - 360 360
row 1 300 300 900
row 5 100 500 500
[ "$failures" = 0 ]
