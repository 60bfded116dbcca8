#!/bin/sh
# scripts/install-deps.sh against a fake dpkg-query, apt-get, sudo and id on PATH: one query for
# the whole list; the packages dpkg does not know at all and the ones it knows but has not
# installed are the missing ones, installed through sudo unless already root; nothing is
# installed when nothing is missing. What a person reads is one "installing" line naming the
# missing packages, and nothing of dpkg-query's complaints about the names it does not know.
# Another package manager holding apt's lists lock is waited for; any other failure is not.
# Usage: install_deps_test.sh <install-deps.sh>
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes="$work/bin"
log="$work/log"
mkdir "$fakes"

# dpkg-query -W as dpkg 1.21 answers it: names it knows, sorted, one line per architecture in
# the format given (the fields below, with \n and \t); an unknown name is reported on stderr and
# makes the exit status 1. The fake's dpkg database: FAKE_UNKNOWN, FAKE_NOT_INSTALLED and
# FAKE_CONFIG_FILES name packages in those states, FAKE_TWO_ARCHS packages installed for amd64
# only but known for i386 too (its configuration files left); every other name is installed.
cat >"$fakes/dpkg-query" <<'FAKE'
#!/bin/bash
echo "dpkg-query $*" >>"$FAKE_LOG"
format='${binary:Package}\t${Version}\n'
names=()
while [ $# -gt 0 ]; do
  case $1 in
    -W | --show) ;;
    -f | --showformat) format=$2; shift ;;
    -f=*) format=${1#-f=} ;;
    -f*) format=${1#-f} ;;
    --showformat=*) format=${1#--showformat=} ;;
    -*) echo "fake dpkg-query: unexpected option $1" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done
listed() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }
line() { # <name> <arch> <status>
  local out=$format want abbrev
  case $3 in
    installed) want=install abbrev=ii ;;
    config-files) want=deinstall abbrev=rc ;;
    *) want=unknown abbrev=un ;;
  esac
  out=${out//'${Package}'/$1}
  out=${out//'${binary:Package}'/$1:$2}
  out=${out//'${Architecture}'/$2}
  out=${out//'${Version}'/1.0}
  out=${out//'${db:Status-Status}'/$3}
  out=${out//'${db:Status-Want}'/$want}
  out=${out//'${db:Status-Abbrev}'/"$abbrev "}
  out=${out//'${Status}'/"$want ok $3"}
  case $out in *'${'*) echo "fake dpkg-query: a field it does not know in $format" >&2; exit 2 ;; esac
  printf '%b' "$out"
}
status=0
for name in $(printf '%s\n' "${names[@]}" | sort -u); do
  if listed "$name" "${FAKE_UNKNOWN:-}"; then
    echo "dpkg-query: no packages found matching $name" >&2
    status=1
  elif listed "$name" "${FAKE_NOT_INSTALLED:-}"; then
    line "$name" amd64 not-installed
  elif listed "$name" "${FAKE_CONFIG_FILES:-}"; then
    line "$name" amd64 config-files
  elif listed "$name" "${FAKE_TWO_ARCHS:-}"; then
    line "$name" amd64 installed
    line "$name" i386 config-files
  else
    line "$name" amd64 installed
  fi
done
exit $status
FAKE
# apt-get as apt 2.6 answers when it cannot run: update gives up at once, naming the lock, while
# something holds the lists lock FAKE_LISTS_LOCK; FAKE_UPDATE_FAILS makes update fail otherwise.
cat >"$fakes/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $* (as $(id -u), DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$FAKE_LOG"
[ "$1" = update ] || exit 0
if [ -n "${FAKE_LISTS_LOCK:-}" ] && ! flock -n "$FAKE_LISTS_LOCK" true; then
  echo "refused: update" >>"$FAKE_LOG"
  echo "E: Could not get lock $FAKE_LISTS_LOCK. It is held by process 1 (apt-get)" >&2
  echo "E: Unable to lock directory ${FAKE_LISTS_LOCK%lock}" >&2
  exit 100
fi
if [ -n "${FAKE_UPDATE_FAILS:-}" ]; then
  echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease" >&2
  exit 100
fi
FAKE
cat >"$fakes/sudo" <<'FAKE'
#!/bin/sh
echo "sudo $*" >>"$FAKE_LOG"
FAKE_UID=0 exec "$@"
FAKE
cat >"$fakes/id" <<'FAKE'
#!/bin/sh
[ "$*" = -u ] && [ -n "${FAKE_UID:-}" ] && { echo "$FAKE_UID"; exit 0; }
exec /usr/bin/id "$@"
FAKE
chmod +x "$fakes"/*
export FAKE_LOG="$log"
export PATH="$fakes:$PATH"

failures=0
fail() {
  echo "FAIL: $*"
  echo "--- output"; cut -c1-160 "$work/out"
  echo "--- errors"; cut -c1-160 "$work/err"
  echo "--- calls"; cut -c1-160 "$log"
  failures=$((failures + 1))
}
run() { # <uid> [VAR=value...]: runs the script with the fake database given
  uid=$1
  shift
  : >"$log"
  env FAKE_UID="$uid" "$@" "$script" >"$work/out" 2>"$work/err"
}
queries() { grep -c '^dpkg-query ' "$log"; }
# The names below must be on the script's list for the cases to mean anything.
for p in jq socat xxd zip libssl-dev; do
  grep -qE "^[[:space:]]+([^#]* )?$p( |\$)" "$script" || { echo "FAIL: $script does not list $p"; exit 1; }
done

# Everything there: one query, nothing installed.
run 0
status=$?
if [ $status -ne 0 ] || [ "$(queries)" != 1 ] || grep -q '^apt-get\|^sudo' "$log" || [ -s "$work/out" ] \
    || [ -s "$work/err" ]; then
  fail "all installed: status $status, $(queries) queries, apt-get run or output when none should be"
else
  echo "PASS: all installed, one query and nothing else"
fi

# Unknown, not installed, only configuration files left; a package installed for one of the two
# architectures dpkg knows it for is there.
expect="jq socat xxd zip"
run 0 FAKE_UNKNOWN="socat zip" FAKE_NOT_INSTALLED=jq FAKE_CONFIG_FILES=xxd FAKE_TWO_ARCHS=libssl-dev
status=$?
installs=$(sed -n 's/^apt-get install .* --no-install-recommends \(.*\) (as 0, DEBIAN_FRONTEND=noninteractive)$/\1/p' "$log")
got=$(printf '%s\n' $installs | sort | tr '\n' ' ' | sed 's/ $//')
if [ $status -ne 0 ] || [ "$(queries)" != 1 ] || [ "$got" != "$expect" ] \
    || [ "$(grep -n '^apt-get' "$log" | cut -d: -f2 | cut -d' ' -f2 | tr '\n' ' ')" != "update install " ] \
    || grep -q '^sudo' "$log" || ! grep -q "installing 4 package(s)" "$work/out"; then
  fail "missing as root: status $status, $(queries) queries, installed \"$got\" instead of \"$expect\""
else
  echo "PASS: unknown and not installed packages found missing in one query and installed"
fi
# What the person read meanwhile: the one line, naming those four.
named=$(sed -n 's/^install-deps: installing 4 package(s): //p' "$work/out" | tr ' ' '\n' | sort | tr '\n' ' ' \
  | sed 's/ $//')
if [ "$(wc -l <"$work/out")" != 1 ] || [ "$named" != "$expect" ] || [ -s "$work/err" ]; then
  fail "missing as root: $(wc -l <"$work/out") line(s) on stdout naming \"$named\", $(wc -c <"$work/err") byte(s) on stderr; one \"installing\" line and nothing else expected"
else
  echo "PASS: one line says what is installed, dpkg-query's complaints are not shown"
fi

# Not root: the same through sudo.
run 1000 FAKE_NOT_INSTALLED=jq
status=$?
if [ $status -ne 0 ] || [ "$(queries)" != 1 ] || [ "$(grep -c '^sudo apt-get' "$log")" != 2 ] \
    || ! grep -q '^apt-get install .* --no-install-recommends jq (as 0,' "$log"; then
  fail "missing as a user: status $status, $(queries) queries, $(grep -c '^sudo apt-get' "$log") apt-get runs through sudo instead of 2"
else
  echo "PASS: a user installs through sudo"
fi

# apt's folders in the work folder (the script asks apt-config where its lock files are), and a
# holder of the lists lock that lets go when told to.
apt="$work/apt"
mkdir -p "$apt/lists" "$apt/archives" "$apt/dpkg"
printf 'Dir::State::lists "%s/lists/";\nDir::Cache::archives "%s/archives/";\nDir::State::status "%s/dpkg/status";\n' \
  "$apt" "$apt" "$apt" >"$apt/apt.conf"
lists_lock="$apt/lists/lock"
# until <seconds> <command...>: whether the command succeeds within that time.
until_true() {
  limit=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.1
  done
}
hold_lists_lock() {
  rm -f "$work/held" "$work/release"
  flock "$lists_lock" sh -c "touch '$work/held'; while [ ! -e '$work/release' ]; do sleep 0.1; done
    echo released >>'$log'" &
  holder=$!
  until_true 30 test -e "$work/held" || { echo "FAIL: the lists lock was not taken"; exit 1; }
}
refused() { grep -q '^refused: update' "$log"; }

# The lists lock held when the script updates: it waits, and updates once the lock is free.
: >"$log"
hold_lists_lock
env FAKE_UID=0 FAKE_NOT_INSTALLED=jq APT_CONFIG="$apt/apt.conf" FAKE_LISTS_LOCK="$lists_lock" \
  NIMBREL_APT_LOCK_WAIT=120 "$script" >"$work/out" 2>"$work/err" &
installer=$!
if until_true 30 refused; then
  touch "$work/release"
fi
wait $installer
status=$?
touch "$work/release"
wait $holder
order=$(sed -n 's/^\(apt-get [a-z]*\|refused\|released\).*/\1/p' "$log" | tr '\n' ',')
if [ $status -ne 0 ] || [ "$order" != "apt-get update,refused,released,apt-get update,apt-get install," ] \
    || [ "$(grep -c 'waiting for it' "$work/out")" != 1 ] \
    || ! grep -q '^apt-get install .*DPkg::Lock::Timeout=[1-9]' "$log"; then
  fail "lists lock held: status $status, events \"$order\"; the update refused, tried again once the lock was let go, then the install (given time to wait for dpkg's locks), and one line saying so expected"
else
  echo "PASS: the lists lock held by another package manager is waited for"
fi

# The lists lock held for longer than the script waits: it gives up, after that time.
: >"$log"
hold_lists_lock
env FAKE_UID=0 FAKE_NOT_INSTALLED=jq APT_CONFIG="$apt/apt.conf" FAKE_LISTS_LOCK="$lists_lock" \
  NIMBREL_APT_LOCK_WAIT=1 "$script" >"$work/out" 2>"$work/err"
status=$?
touch "$work/release"
wait $holder
timeouts=$(grep -o 'DPkg::Lock::Timeout=[-0-9]*' "$log" | cut -d= -f2 | tr '\n' ' ')
if [ $status -eq 0 ] || grep -q '^apt-get install' "$log" || ! refused \
    || [ "$(grep -c '^apt-get update' "$log")" != 1 ] || [ "$(echo "$timeouts" | grep -c -- -)" != 0 ]; then
  fail "lists lock held throughout: status $status, lock time-outs given to apt-get: $timeouts; the script should give up on the update once its time is up, without running apt-get again (apt waits for ever on -1)"
else
  echo "PASS: a lock held for longer than the wait fails the script, with no run after its time"
fi

# A lock on another file system with the lists lock's inode number is not the lists lock: once the
# lists lock is let go the script goes on at once, not at the end of its wait. Its wait is an hour,
# so only a script that went on can have installed while this test still waits; the test's own
# limit only ends a script that waits out its time, and a busy machine cannot stretch a few
# seconds' work to it.
: >"$log"
hold_lists_lock
inode=$(stat -c %i "$lists_lock")
echo "1: POSIX  ADVISORY  WRITE 1 ff:ff:$inode 0 EOF" >"$work/locks"
env FAKE_UID=0 FAKE_NOT_INSTALLED=jq APT_CONFIG="$apt/apt.conf" FAKE_LISTS_LOCK="$lists_lock" \
  NIMBREL_APT_LOCK_WAIT=3600 NIMBREL_PROC_LOCKS="$work/locks" "$script" >"$work/out" 2>"$work/err" &
installer=$!
if until_true 30 refused; then
  touch "$work/release"
fi
installed=no
until_true 60 grep -q '^apt-get install' "$log" && installed=yes
[ $installed = yes ] || kill $installer 2>/dev/null
wait $installer
status=$?
touch "$work/release"
wait $holder
order=$(sed -n 's/^\(apt-get [a-z]*\|refused\|released\).*/\1/p' "$log" | tr '\n' ',')
if [ $status -ne 0 ] || [ $installed != yes ] \
    || [ "$order" != "apt-get update,refused,released,apt-get update,apt-get install," ]; then
  fail "another device's lock of the same inode: status $status, events \"$order\", installed while the script's hour lasted: $installed; the script should go on once the lists lock is free, not wait out its time"
else
  echo "PASS: a lock of another device with the same inode number is not waited for"
fi

# An update that fails for another reason is not tried again.
run 0 FAKE_NOT_INSTALLED=jq APT_CONFIG="$apt/apt.conf" FAKE_UPDATE_FAILS=1 NIMBREL_APT_LOCK_WAIT=120
status=$?
if [ $status -eq 0 ] || [ "$(grep -c '^apt-get' "$log")" != 1 ] || grep -q 'waiting' "$work/out"; then
  fail "update failing: status $status, $(grep -c '^apt-get' "$log") apt-get run(s); one failed update and the script's failure expected"
else
  echo "PASS: an update failing for another reason fails the script at once"
fi
exit $((failures > 0))
