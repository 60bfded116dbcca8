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
