"""Every test program built here can run under load on demand.

Load on demand (LoadOnDemand.h) starts from a registration that a program must carry in its own
objects; a program that lost it runs as if NIMBREL_TEST_LOAD were not set, and its seeded runs
prove nothing. For every test CTest runs from a program built here (a name starting with tst_),
the program's symbol table (binutils' readelf, not our code) must hold the function that starts it;
and a Qt Test program asked for its function list under NIMBREL_TEST_LOAD must say it started.

Usage: load_on_demand_everywhere.py <build dir>
"""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build = os.path.realpath(sys.argv[1])
listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
programs = {}
for test in json.loads(listing)["tests"]:
    for arg in test.get("command", []):
        path = os.path.realpath(arg)
        if (os.path.basename(path).startswith("tst_") and path.startswith(build + os.sep)
                and os.path.isfile(path)):
            programs.setdefault(path, []).append(test["name"])
if not programs:
    sys.exit("no test program found in " + build)

# nimbrel::test::startLoadOnDemand(), as the linker names it. readelf reads the symbol table
# alone, without demangling: the sanitizer builds' programs are large, and a loaded machine reads
# a hundred of them.
START = b"_ZN7nimbrel4test17startLoadOnDemandEv"


def lacks_start(path):
    with open(path, "rb") as f:
        if f.read(4) != b"\x7fELF":
            return None
    symbols = subprocess.run(["readelf", "-sW", path], check=True, capture_output=True).stdout
    return path if START not in symbols else None


failures = []
with ThreadPoolExecutor(max_workers=4) as pool:
    for path in sorted(p for p in pool.map(lacks_start, sorted(programs)) if p):
        failures.append(
            f"{os.path.basename(path)} (tests {', '.join(programs[path])}) lacks load on demand")
print(f"{len(programs)} test programs checked")

# One program that calls nothing else of the test-support library, run for real.
probe = os.path.join(build, "tests", "core", "tst_notification_qml")
env = dict(os.environ, NIMBREL_TEST_LOAD="9", QT_QPA_PLATFORM="offscreen")
run = subprocess.run([probe, "-functions"], env=env, capture_output=True, text=True, timeout=120)
if "Load on demand: seed 9" not in run.stderr:
    failures.append(f"{probe} -functions under NIMBREL_TEST_LOAD=9 did not start it:\n{run.stderr}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
