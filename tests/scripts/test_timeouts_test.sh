#!/bin/sh
# The CTest timeouts nimbrel_add_test gives, read back from CTest itself: a test gets its written
# timeout (120 s when none is written) times the timeout factor, and a load copy its written
# LOAD_TIMEOUT (else the test's) times the factor, stretched once like every test. Each row
# configures a one-test project with a given factor and compares the timeouts CTest reports.
# Usage: test_timeouts_test.sh <cmake/NimbrelTesting.cmake>
set -u
testing=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row: <factor> <written timeout or "-"> <written load timeout or "-"> <expected test timeout>
#      <expected copy timeout>
row() {
    factor=$1 written=$2 load=$3 want_test=$4 want_copy=$5
    dir="$work/$factor-$written-$load"
    mkdir -p "$dir/src"
    timeout_arg=
    [ "$written" = - ] || timeout_arg="TIMEOUT $written"
    [ "$load" = - ] || timeout_arg="$timeout_arg LOAD_TIMEOUT $load"
    cat >"$dir/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(timeouts NONE)
enable_testing()
include($testing)
nimbrel_add_test(NAME probe COMMAND /bin/true $timeout_arg LOAD_SEEDS 7)
CMAKE
    if ! cmake -S "$dir/src" -B "$dir/build" -DNIMBREL_TEST_TIMEOUT_FACTOR="$factor" \
        >"$dir/configure.log" 2>&1; then
        echo "FAIL factor $factor, written $written, load $load: configure failed"; cat "$dir/configure.log"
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
        echo "ok   factor $factor, written $written, load $load: $got"
    else
        echo "FAIL factor $factor, written $written, load $load: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

row 3 300 - 900 900
row 3 - - 360 360
row 3 - 480 360 1440
row 1 300 - 300 300
row 5 100 200 500 1000
[ "$failures" = 0 ]
