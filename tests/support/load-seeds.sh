#!/usr/bin/env bash
# Runs tests under load on demand (tests/support/LoadOnDemand.h) once per seed and tells, per
# test, how many runs failed and with which seeds. Any ctest selection can follow the `--`.
#
#   tests/support/load-seeds.sh build/test 1 20 -- -L 'qml|xvfb|e2e'
#
# Options (before the build folder): -j N tests at once (default 2); -o DIR keeps each seed's
# ctest log there (default a temporary folder, printed). Exit status 1 when any run failed.
set -euo pipefail

jobs=2
logs=
while getopts "j:o:" opt; do
    case $opt in
    j) jobs=$OPTARG ;;
    o) logs=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 4 ] || [ "$4" != "--" ]; then
    echo "usage: $0 [-j N] [-o DIR] BUILD_DIR FIRST_SEED COUNT -- <ctest selection>" >&2
    exit 2
fi
build=$1 first=$2 count=$3
shift 4
logs=${logs:-$(mktemp -d "${TMPDIR:-/tmp}/load-seeds.XXXXXX")}
mkdir -p "$logs"
results="$logs/results.tsv"
: >"$results"

for ((seed = first; seed < first + count; ++seed)); do
    log="$logs/seed-$seed.log"
    NIMBREL_TEST_LOAD=$seed ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" \
        >"$log" 2>&1 || true
    # "  3/12 Test  #45: name .......   Passed   12.34 sec" or "***Failed", "***Timeout", ...
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+).* ([0-9.]+) sec$/\1\t\3\t\4/p' "$log" |
        while IFS=$'\t' read -r name outcome seconds; do
            printf '%s\t%s\t%s\t%s\n' "$seed" "$name" "$outcome" "$seconds" >>"$results"
        done
    failed=$(awk -F'\t' -v s="$seed" '$1 == s && $3 != "Passed"' "$results" | wc -l)
    echo "seed $seed: $(awk -F'\t' -v s="$seed" '$1 == s' "$results" | wc -l) tests, $failed failed"
done

echo
printf '%-40s %5s %8s %9s  %s\n' test runs failures "mean s" "failing seeds"
awk -F'\t' '{
        runs[$2]++; secs[$2] += $4
        if ($3 != "Passed") { fails[$2]++; seeds[$2] = seeds[$2] " " $1 }
    }
    END { for (t in runs) printf "%-40s %5d %8d %9.1f %s\n", t, runs[t], fails[t], secs[t] / runs[t], seeds[t] }' \
    "$results" | sort
echo "logs: $logs"
! awk -F'\t' '$3 != "Passed" { bad = 1 } END { exit !bad }' "$results"
