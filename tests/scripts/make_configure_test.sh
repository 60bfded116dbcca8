#!/bin/sh
# The Makefile's configure step against a fake cmake, ctest and install-deps.sh: a preset's build
# folder is configured when it has no cache or no build.ninja, or when the presets changed after
# its build.ninja was written; a configured folder goes straight to the build. Each row starts
# from a folder in a given state and compares every command make ran, in order.
# Usage: make_configure_test.sh <Makefile>
set -u
makefile=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes="$work/bin"
src="$work/src"
log="$work/log"
mkdir "$fakes"

# cmake --preset writes the cache and build.ninja anew, as a real configure does; every other
# call only leaves its trace.
cat >"$fakes/cmake" <<'FAKE'
#!/bin/sh
echo "cmake $*" >>"$FAKE_LOG"
if [ "$1" = --preset ]; then
  mkdir -p "build/$2" && : >"build/$2/CMakeCache.txt" && : >"build/$2/build.ninja"
fi
FAKE
cat >"$fakes/ctest" <<'FAKE'
#!/bin/sh
echo "ctest $*" >>"$FAKE_LOG"
FAKE
chmod +x "$fakes"/*
export FAKE_LOG="$log"
export PATH="$fakes:$PATH"
# Run from `make test`, this test would hand the outer make's flags and job server to its own.
unset MAKEFLAGS MFLAGS MAKELEVEL

failures=0
# Times given to the files of a row: the presets were last changed at noon.
presets_time=202601011200
before=202601011100
after=202601011300

# row <name> <target> <state> <expected calls, one a line>
# state: what build/release and build/test hold before make runs, as words:
#   none | cache | ninja-after | ninja-before (build.ninja written after or before the presets),
#   for release and then test ("release:cache,ninja-after test:none").
row() {
  name=$1 target=$2 state=$3 expected=$4
  rm -rf "$src"
  mkdir -p "$src/scripts"
  printf '#!/bin/sh\necho install-deps >>"$FAKE_LOG"\n' >"$src/scripts/install-deps.sh"
  chmod +x "$src/scripts/install-deps.sh"
  : >"$src/CMakePresets.json"
  touch -t "$presets_time" "$src/CMakePresets.json"
  for folder in $state; do
    preset=${folder%%:*}
    for part in $(echo "${folder#*:}" | tr , ' '); do
      mkdir -p "$src/build/$preset"
      case $part in
        none) ;;
        cache) : >"$src/build/$preset/CMakeCache.txt" ;;
        ninja-after) : >"$src/build/$preset/build.ninja"; touch -t "$after" "$src/build/$preset/build.ninja" ;;
        ninja-before) : >"$src/build/$preset/build.ninja"; touch -t "$before" "$src/build/$preset/build.ninja" ;;
        *) echo "FAIL: row $name: unknown state $part"; exit 2 ;;
      esac
    done
  done
  : >"$log"
  if ! make -s -C "$src" -f "$makefile" JOBS=2 "$target" >"$work/out" 2>&1; then
    echo "FAIL: $name: make $target failed"
    cut -c1-160 "$work/out"
    failures=$((failures + 1))
    return
  fi
  if [ "$(cat "$log")" != "$expected" ]; then
    echo "FAIL: $name"
    echo "--- expected"; echo "$expected"
    echo "--- ran"; cat "$log"
    failures=$((failures + 1))
  else
    echo "PASS: $name"
  fi
}

build_release='cmake --build --preset release --target NimbrelLab -j 2'

row "no build folder: configures, then builds" build-release "" \
"install-deps
cmake --preset release
$build_release"

row "configured since the presets last changed: only builds" build-release \
  "release:cache,ninja-after" \
"install-deps
$build_release"

row "a cache without build.ninja (a configure cut short): configures" build-release \
  "release:cache" \
"install-deps
cmake --preset release
$build_release"

row "build.ninja without a cache: configures" build-release "release:ninja-after" \
"install-deps
cmake --preset release
$build_release"

row "presets changed after build.ninja was written: configures" build-release \
  "release:cache,ninja-before" \
"install-deps
cmake --preset release
$build_release"

# Each preset of make test is looked at on its own: the configured one is only built.
row "make test: the test folder configured, the tsan folder not" test "test:cache,ninja-after" \
"install-deps
cmake --build --preset test -j 2
ctest --preset test -j 2
cmake --preset tsan
cmake --build --preset tsan -j 2
ctest --preset tsan -j 2"

exit $((failures > 0))
