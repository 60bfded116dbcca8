"""What the program maps before its first frame.

Starts the program (NIMBREL_APP) until it reports the first frame that shows the home screen, and
reads /proc/PID/maps then: none of the libraries only a log conversion needs may be mapped yet.
The premise is checked with pyelftools: the MAT writer module beside the program (NIMBREL_MAT_WRITER)
really asks for each of them, so the check cannot pass because a name went stale.
"""
import os
import re
import subprocess
import sys
import time

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

# (what, pattern of the library's file name, asked for by the MAT writer itself)
CONVERSION_ONLY = [
    ("matio", r"libmatio\.so", True),
    ("HDF5", r"libhdf5(_serial)?\.so", True),
    ("libdeflate", r"libdeflate\.so", True),
    ("curl, through HDF5", r"libcurl\.so", False),
    ("LDAP, through curl", r"libldap-[0-9.]+\.so", False),
    ("the szip filter, through HDF5", r"libsz\.so", False),
]


def needed(path):
    with open(path, "rb") as stream:
        for section in ELFFile(stream).iter_sections():
            if isinstance(section, DynamicSection):
                return [tag.needed for tag in section.iter_tags() if tag.entry.d_tag == "DT_NEEDED"]
    return []


def mapped_at_first_frame(program):
    environment = dict(os.environ, NIMBREL_REPORT_FIRST_FRAME="1")
    process = subprocess.Popen([program], env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            if line.startswith(b"first-frame"):
                with open(f"/proc/{process.pid}/maps") as maps:
                    return {m.group(1) for m in re.finditer(r"(/\S+)$", maps.read(), re.M)}
        raise SystemExit("FAIL: the program reported no first frame")
    finally:
        process.kill()
        process.wait()


def main():
    program = os.environ["NIMBREL_APP"]
    writer = os.environ["NIMBREL_MAT_WRITER"]
    writer_needs = needed(writer)
    failures = []
    for what, pattern, direct in CONVERSION_ONLY:
        if direct and not any(re.match(pattern, name) for name in writer_needs):
            failures.append(f"premise: the MAT writer does not ask for {what} ({writer_needs})")
    mapped = mapped_at_first_frame(program)
    if not any(os.path.basename(path).startswith("libQt6Quick.so") for path in mapped):
        failures.append("premise: Qt Quick is not among the mapped files")
    for what, pattern, _ in CONVERSION_ONLY:
        hits = sorted(path for path in mapped if re.match(pattern, os.path.basename(path)))
        if hits:
            failures.append(f"{what} is mapped before the first frame: {hits}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"PASS: {len(CONVERSION_ONLY)} libraries only a conversion needs stay unloaded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
