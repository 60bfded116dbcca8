#!/bin/sh
# The build stamp follows SOURCE_DATE_EPOCH, else the time of the sources' commit (date(1) is the
# oracle for the compiler's "Mmm dd yyyy hh:mm:ss" form), and a build with nothing changed leaves
# it untouched, so nothing is compiled or linked again for it.
# Usage: check-build-stamp.sh <cmake> <WriteBuildStamp.cmake> [<ninja build folder>]
set -eu
# The stamp is in UTC, as the compiler's is under SOURCE_DATE_EPOCH, whatever the zone of the
# machine that builds: the check runs away from UTC, at an offset of no whole hours.
TZ=Asia/Kolkata
export TZ
cmake=$1
script=$2
build=${3:-}
work="${TMPDIR:-/tmp}/build-stamp"
rm -rf "$work"
mkdir -p "$work"
out="$work/BuildStamp.cpp"

expect() {
    # __DATE__ pads the day with a blank: %e.
    LC_ALL=C date -u -d "@$1" '+%b %e %Y %H:%M:%S'
}
check() { # <what> <epoch>
    want=$(expect "$2")
    if ! grep -qF "return \"$want\";" "$out"; then
        echo "$1: expected \"$want\" in:" >&2
        cat "$out" >&2
        exit 1
    fi
}

# A checkout with one commit at a known time.
repo="$work/sources"
git init -q "$repo"
echo one > "$repo/file"
git -C "$repo" add file
GIT_AUTHOR_DATE="@1600000000 +0200" GIT_COMMITTER_DATE="@1650000000 +0200" \
    git -C "$repo" -c user.name=t -c user.email=t@t commit -q -m one
git=$(command -v git)

for epoch in 1751560965 1700000000 1704067199; do
    SOURCE_DATE_EPOCH=$epoch "$cmake" -DOUTPUT="$out" -DSOURCE_DIR="$repo" -DGIT="$git" -P "$script"
    check "SOURCE_DATE_EPOCH=$epoch over the commit" $epoch
done
echo "build stamp follows SOURCE_DATE_EPOCH"

unset SOURCE_DATE_EPOCH
"$cmake" -DOUTPUT="$out" -DSOURCE_DIR="$repo" -DGIT="$git" -P "$script"
check "the commit's time" 1650000000
echo two > "$repo/file"
GIT_COMMITTER_DATE="@1660000000 +0000" git -C "$repo" -c user.name=t -c user.email=t@t \
    commit -q -am two
"$cmake" -DOUTPUT="$out" -DSOURCE_DIR="$repo" -DGIT="$git" -P "$script"
check "a new commit's time" 1660000000
# Sources outside git keep the stamp they have; a first build writes one.
"$cmake" -DOUTPUT="$out" -DSOURCE_DIR="$work/nowhere" -DGIT="$git" -P "$script"
check "no checkout, a stamp written before" 1660000000
rm "$out"
"$cmake" -DOUTPUT="$out" -DSOURCE_DIR="$work/nowhere" -DGIT="$git" -P "$script"
grep -qE 'return "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";' "$out" || {
    echo "no checkout, no stamp: none written" >&2
    exit 1
}
echo "build stamp follows the commit"

# In the build: the stamp is the time of the checkout's commit (read from the commit object
# itself), the stamp step runs in every build and leaves the file as it is. The step runs first,
# as a build folder may not have a stamp yet.
if [ -n "$build" ]; then
    stamp="$build/qml/Controls/BuildStamp.cpp"
    ninja -C "$build" orvane_controls_build_stamp > /dev/null
    committed=$(git -C "$(dirname "$script")" cat-file commit HEAD \
        | sed -n 's/^committer .*> \([0-9][0-9]*\) [-+][0-9]\{4\}$/\1/p')
    out=$stamp
    check "the build's stamp, the checkout's commit" "$committed"
    echo "the build's stamp is the time of the checkout's commit"
    before=$(stat -c '%.9Y' "$stamp")
    sleep 1.1
    for round in 1 2; do
        if ! ninja -C "$build" orvane_controls_build_stamp | grep -q "Build stamp"; then
            echo "build $round did not look at the build stamp" >&2
            exit 1
        fi
    done
    after=$(stat -c '%.9Y' "$stamp")
    if [ "$before" != "$after" ]; then
        echo "a build with nothing changed rewrote $stamp ($before -> $after)" >&2
        exit 1
    fi
    echo "a build with nothing changed leaves the build stamp alone"
fi
