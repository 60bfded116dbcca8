#!/bin/sh
# Runs a command on an X server of its own (Xvfb) and ends the server after it.
#
#   run-in-xvfb.sh [-s "Xvfb arguments"] command [arguments...]
#
# Debian's `xvfb-run -a` picks a display number by looking for lock files, and when its server
# is refused the number (another test's server took it meanwhile) it tries the next, ten times;
# after the tenth refusal it runs the command anyway, on a display another test's server holds,
# which refuses it ("Authorization required"). Sixteen tests starting at once lost that race in
# about one start in six. Here a refused number is never the end: the next one is tried until a
# server holds one, and the command runs only once its own server has said it is ready.
#
# The number is taken through the server's lock file in /tmp, which every X server on the machine
# honours, network namespaces or not (the sockets' abstract names are per namespace, the lock
# files are not).
set -u

server_args=
while getopts "s:" opt; do
    case $opt in
    s) server_args=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '4p' "$0" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 1
auth=$dir/Xauthority
log=$dir/server.log
: >"$auth"
cookie=$(mcookie) || exit 1

server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# 99 and up, as xvfb-run: the numbers below are a desktop's own.
number=${NIMBREL_XVFB_FIRST_DISPLAY:-99}
last=$((number + 400))
display=
while [ "$number" -le "$last" ]; do
    if [ -e "/tmp/.X$number-lock" ]; then
        number=$((number + 1))
        continue
    fi
    xauth -q -f "$auth" add ":$number" . "$cookie" || exit 1
    # A server started with SIGUSR1 ignored sends it to its parent once it takes clients; a
    # server refused the number ends instead.
    started=
    trap 'started=1' USR1
    # shellcheck disable=SC2086 # the server's arguments are words
    (trap '' USR1; exec Xvfb ":$number" -nolisten tcp -auth "$auth" $server_args 2>>"$log") &
    server=$!
    while [ -z "$started" ] && kill -0 "$server" 2>/dev/null; do
        sleep 0.05
    done
    # It says so again after each reset (its last client gone): that must not end this shell.
    trap : USR1
    if [ -n "$started" ] && kill -0 "$server" 2>/dev/null; then
        display=:$number
        break
    fi
    wait "$server" 2>/dev/null
    server=
    xauth -q -f "$auth" remove ":$number"
    number=$((number + 1))
done
if [ -z "$display" ]; then
    echo "run-in-xvfb: no X server could be started (displays up to :$last tried)" >&2
    tail -n 20 "$log" >&2
    exit 1
fi

DISPLAY=$display XAUTHORITY=$auth "$@"
status=$?
exit $status
