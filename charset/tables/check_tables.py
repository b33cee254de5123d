#!/usr/bin/env python3
"""Reruns every table generator of this directory into a fresh temporary directory and fails when
any output differs from the committed file next to its script."""

import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    """Every gen_*.py here takes --out DIR; each file it writes there must equal the committed
    file of the same name."""
    failed = False
    scripts = sorted(f for f in os.listdir(HERE) if f.startswith("gen_") and f.endswith(".py"))
    for script in scripts:
        with tempfile.TemporaryDirectory() as out:
            env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
            subprocess.run([sys.executable, os.path.join(HERE, script), "--out", out],
                           check=True, env=env)
            produced = sorted(os.listdir(out))
            if not produced:
                print(f"{script}: wrote nothing")
                failed = True
            for name in produced:
                committed = os.path.join(HERE, name)
                if not os.path.exists(committed) or not filecmp.cmp(
                        os.path.join(out, name), committed, shallow=False):
                    print(f"{name}: differs from the output of {script}; rerun it")
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
