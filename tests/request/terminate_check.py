#!/usr/bin/env python3
"""Runs terminate_probe (the program's own terminate handler, an exception in flight) and
checks that the handler writes its one fixed line, nothing of the exception, and aborts.

usage: terminate_check.py PROBE
"""
import signal
import subprocess
import sys

EXPECTED = b"formletter: stopped by an error that nothing caught\n"


def main():
    run = subprocess.run([sys.argv[1]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    faults = []
    if run.returncode != -signal.SIGABRT:
        faults.append(f"ended with status {run.returncode}, not SIGABRT")
    if run.stderr != EXPECTED:
        faults.append(f"wrote {run.stderr!r} to standard error")
    if run.stdout:
        faults.append(f"wrote {run.stdout!r} to standard output")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
