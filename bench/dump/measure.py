#!/usr/bin/env python3
"""Runs one command under /usr/bin/time and prints, separated by spaces: the wall time in seconds,
the bytes it wrote on standard output, its peak resident memory in KiB, its user and system CPU
seconds and the md5 of its output. With --discard the output goes straight to /dev/null (no
reader to wait for), the byte count is 0 and the md5 is "-". /usr/bin/time reports the command
itself: the rusage of a child of this script would also count the Python image it was forked
from."""
import hashlib
import subprocess
import sys
import tempfile
import time

discard = len(sys.argv) > 1 and sys.argv[1] == "--discard"
command = sys.argv[2:] if discard else sys.argv[1:]
with tempfile.NamedTemporaryFile(mode="r") as usage:
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", usage.name] + command,
                             stdout=subprocess.DEVNULL if discard else subprocess.PIPE)
    count = 0
    digest = hashlib.md5()
    while not discard:
        chunk = child.stdout.read(1 << 20)
        if not chunk:
            break
        count += len(chunk)
        digest.update(chunk)
    status = child.wait()
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit(f"measure: {command[0]} ended with status {status}")
    peak_kib, user, system = usage.read().split()[-3:]
print(f"{seconds:.6f} {count} {peak_kib} {user} {system} {'-' if discard else digest.hexdigest()}")
