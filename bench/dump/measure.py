#!/usr/bin/env python3
"""Runs one command under /usr/bin/time and prints the wall time in seconds, the bytes it wrote
on standard output and its peak resident memory in KiB, separated by spaces. With --discard the
output goes straight to /dev/null (no reader to wait for) and the byte count is 0. /usr/bin/time reports the command itself: the rusage of a child of
this script would also count the Python image it was forked from."""
import subprocess
import sys
import tempfile
import time

discard = len(sys.argv) > 1 and sys.argv[1] == "--discard"
command = sys.argv[2:] if discard else sys.argv[1:]
with tempfile.NamedTemporaryFile(mode="r") as rss:
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + command,
                             stdout=subprocess.DEVNULL if discard else subprocess.PIPE)
    count = 0
    while not discard:
        chunk = child.stdout.read(1 << 20)
        if not chunk:
            break
        count += len(chunk)
    status = child.wait()
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit(f"measure: {command[0]} ended with status {status}")
    peak_kib = int(rss.read().split()[-1])
print(f"{seconds:.6f} {count} {peak_kib}")
