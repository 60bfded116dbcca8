#!/bin/sh
# The X server runner under the starts CTest and the soak script make: many window tests at
# once, some in network namespaces of their own. Every copy must reach its own server: each asks
# for a screen of its own height and reads it back, and a copy given another test's server is
# refused by that server's cookie or reads another height.
#
#   run_in_xvfb_selftest.sh [runner...]   (default: run-in-xvfb.sh beside this script)
#
# Given `xvfb-run -a` as the runner, the copies-at-once rows fail (measured: 13 of 80 copies
# refused, "Authorization required").
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
    runner="$*"
else
    runner="$here/run-in-xvfb.sh"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-selftest.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# One copy: the screen it asked for, read back on the display it was given.
copy() { # <height> <log> [unshare]
    height=$1 log=$2
    inner="$runner -s '-screen 0 320x$height""x24' sh -c 'xdpyinfo | sed -n \"s/.*dimensions: *\\([0-9x]*\\) pixels.*/\\1/p\"'"
    if [ "${3:-}" = unshare ]; then
        unshare -n sh -c "ip link set lo up; $inner" >"$log" 2>&1
    else
        sh -c "$inner" >"$log" 2>&1
    fi
}

netns=
if unshare -n true 2>/dev/null; then
    netns=unshare
fi

# Rows: copies started at once, in the caller's namespace and each in its own.
for row in shared own; do
    if [ $row = own ] && [ -z "$netns" ]; then
        echo "SKIP: copies in their own network namespaces (unshare -n is not allowed here)"
        continue
    fi
    mode=
    [ $row = own ] && mode=$netns
    for round in 1 2; do
        pids=
        i=1
        while [ $i -le 16 ]; do
            copy $((200 + i)) "$work/$row.$round.$i" $mode &
            pids="$pids $!"
            i=$((i + 1))
        done
        wait $pids
        i=1 wrong=0
        while [ $i -le 16 ]; do
            got=$(cat "$work/$row.$round.$i")
            if [ "$got" != "320x$((200 + i))" ]; then
                wrong=$((wrong + 1))
                echo "copy $i of round $round ($row namespace): $(head -c 300 "$work/$row.$round.$i")"
            fi
            i=$((i + 1))
        done
        [ $wrong -eq 0 ] || fail "$wrong of 16 copies started at once ($row namespace) did not reach their own server"
    done
done

# The command's exit status is the runner's, and its server ends with it.
sh -c "$runner sh -c 'tr -d \" \" </tmp/.X\${DISPLAY#:}-lock >\"$work/server\"; exit 7'" \
    >"$work/status.log" 2>&1
status=$?
[ $status -eq 7 ] || fail "exit status $status instead of the command's 7: $(cat "$work/status.log")"
server=$(cat "$work/server" 2>/dev/null)
if [ -z "$server" ]; then
    fail "the command found no lock file of its display"
elif [ "$(cat "/proc/$server/comm" 2>/dev/null)" = Xvfb ]; then
    fail "the server $server still runs after its command"
fi

[ $failed -eq 0 ] && echo "PASS: every copy reached its own server; status and server end follow the command"
exit $failed
