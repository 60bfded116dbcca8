#!/bin/sh
# The test environment ends what a dying test left running. A test that starts a peer and dies
# must not leave the peer holding its output pipe: CTest would wait for that pipe until its own
# timeout. The pipe read here ends only when every writer is gone.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dies=$(mktemp)
trap 'rm -f "$dies"' EXIT
cat >"$dies" <<'SCRIPT'
#!/bin/sh
sleep 600 &
echo "peer $!"
exit 3
SCRIPT
chmod +x "$dies"

start=$(date +%s)
output=$("$here/isolated-env.sh" "$dies" 2>&1)
status=$?
took=$(( $(date +%s) - start ))
peer=$(echo "$output" | sed -n 's/^peer //p')
fail() { echo "FAIL: $*"; echo "$output"; exit 1; }
[ -n "$peer" ] || fail "the dying test did not start its peer"
[ "$status" -eq 3 ] || fail "exit status $status instead of the test's 3"
[ "$took" -lt 60 ] || fail "the output pipe stayed open ${took} s"
# Gone or a zombie that init has yet to reap.
state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$peer/status" 2>/dev/null)
[ -z "$state" ] || [ "$state" = Z ] || fail "the peer $peer still runs (state $state)"
echo "$output" | grep -q "ending processes the test left running: $peer" \
    || fail "the ending was not reported"
echo "PASS: the peer left by a dying test was ended after ${took} s"

# A peer that ignores the polite signal is killed once the wait for it is over.
cat >"$dies" <<'SCRIPT'
#!/bin/sh
ready=$NIMBREL_TEST_ROOT/ignores-term
sh -c 'trap "" TERM; : >"$1"; exec sleep 600' peer "$ready" &
echo "peer $!"
# It must ignore the signal before the ending starts.
tries=600
while [ ! -e "$ready" ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
exit 3
SCRIPT
output=$(NIMBREL_TEST_TIME_FACTOR=1 "$here/isolated-env.sh" "$dies" 2>&1)
status=$?
peer=$(echo "$output" | sed -n 's/^peer //p')
[ -n "$peer" ] || fail "the dying test did not start its peer"
[ "$status" -eq 3 ] || fail "exit status $status instead of the test's 3"
state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$peer/status" 2>/dev/null)
[ -z "$state" ] || [ "$state" = Z ] || fail "the peer $peer ignoring SIGTERM still runs (state $state)"
echo "$output" | grep -q "killing what is still running: $peer" || fail "the killing was not reported"
echo "PASS: a peer ignoring SIGTERM was killed"

# A PID the first signal frees may be another process's by the second. The ending looks the
# processes up again in the process list (here a fake one) before it kills: a bystander outside
# the test stands at a PID the list shows as the test's until the first signal, when the list
# shows it as the bystander's own, as after the test's process ended and its PID was reused.
factor=${NIMBREL_TEST_TIME_FACTOR:-3}
fake=$(mktemp -d)
trap 'rm -f "$dies"; [ -z "${bystander:-}" ] || kill -KILL "$bystander" 2>/dev/null; rm -rf "$fake"' EXIT
"${NIMBREL_PYTHON:-/usr/bin/python3}" -c '
import os, signal, sys
fake = sys.argv[1]
def reused(signum, frame):
    with open(os.path.join(fake, str(os.getpid()), "environ"), "wb") as f:
        f.write(b"PATH=/usr/bin\0")
    open(os.path.join(fake, "reused"), "w").close()
signal.signal(signal.SIGTERM, reused)
open(os.path.join(fake, "ready"), "w").close()
while True:
    signal.pause()
' "$fake" &
bystander=$!
tries=$((factor * 100))
while [ ! -e "$fake/ready" ] && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
[ -e "$fake/ready" ] || fail "the bystander did not start"
cat >"$dies" <<SCRIPT
#!/bin/sh
mkdir "$fake/$bystander"
printf 'NIMBREL_TEST_ROOT=%s\000' "\$NIMBREL_TEST_ROOT" >"$fake/$bystander/environ"
exit 3
SCRIPT
# The generous factor only stretches the wait for the list to change after the first signal.
output=$(NIMBREL_PROC_ROOT="$fake" NIMBREL_TEST_TIME_FACTOR=$((factor * 10)) \
    "$here/isolated-env.sh" "$dies" 2>&1)
status=$?
[ "$status" -eq 3 ] || fail "exit status $status instead of the test's 3"
echo "$output" | grep -q "ending processes the test left running: $bystander" \
    || fail "the process listed as the test's was not ended"
[ -e "$fake/reused" ] || fail "the first signal did not reach the listed PID"
state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$bystander/status" 2>/dev/null)
[ -n "$state" ] && [ "$state" != Z ] || fail "the bystander at a reused PID was killed"
echo "PASS: a process that took over a freed PID was left alone"

# A test that leaves nothing costs nothing: no report and no wait. Well under a second on a
# quiet machine, but several on a loaded one, so the wait for leftovers is made long (a minute by
# default) and the run must end well within it.
wait_s=$((factor * 20))
start=$(date +%s%N)
output=$(NIMBREL_TEST_TIME_FACTOR=$wait_s "$here/isolated-env.sh" true 2>&1)
status=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
[ "$status" -eq 0 ] || fail "exit status $status instead of the test's 0"
[ -z "$output" ] || fail "a test that left nothing was reported"
[ "$took_ms" -lt $((wait_s * 250)) ] || fail "a test that left nothing was held ${took_ms} ms"
echo "PASS: a test that left nothing ended unreported after ${took_ms} ms"

# A peer that takes a moment to end on the polite signal ends by itself, within the wait.
marks=$(mktemp -d)
trap 'rm -f "$dies"; [ -z "${bystander:-}" ] || kill -KILL "$bystander" 2>/dev/null; rm -rf "$fake" "$marks"' EXIT
cat >"$dies" <<SCRIPT
#!/bin/sh
sh -c 'trap "sleep 0.3; : >$marks/ended; exit 0" TERM; : >$marks/ready
       while :; do sleep 0.1; done' &
echo "peer \$!"
tries=600
while [ ! -e "$marks/ready" ] && [ \$tries -gt 0 ]; do sleep 0.1; tries=\$((tries - 1)); done
exit 3
SCRIPT
output=$(NIMBREL_TEST_TIME_FACTOR=$((factor * 10)) "$here/isolated-env.sh" "$dies" 2>&1)
status=$?
peer=$(echo "$output" | sed -n 's/^peer //p')
[ -n "$peer" ] || fail "the dying test did not start its peer"
[ -e "$marks/ready" ] || fail "the peer did not get ready"
[ "$status" -eq 3 ] || fail "exit status $status instead of the test's 3"
echo "$output" | grep -qE "ending processes the test left running:( [0-9]+)* $peer( |\$)" \
    || fail "the ending was not reported"
[ -e "$marks/ended" ] || fail "the slow peer $peer did not end by itself"
! echo "$output" | grep -q "killing" || fail "a peer ending by itself was killed"
echo "PASS: a peer that takes a moment to end on SIGTERM ended by itself"
