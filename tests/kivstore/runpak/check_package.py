#!/usr/bin/env python3
"""Checks a session package with tools that know nothing of this library:
Python's zip reader tests every member's CRC, and every JSON member must
pass `python3 -m json.tool`. Exit status 0 when all pass."""
import os
import subprocess
import sys
import tempfile
import zipfile


def main(path):
    with zipfile.ZipFile(path) as package:
        bad = package.testzip()
        if bad is not None:
            print("bad member:", bad)
            return 1
        with tempfile.TemporaryDirectory() as folder:
            for name in package.namelist():
                if not name.endswith(".json") and not name.endswith(".points"):
                    continue
                target = os.path.join(folder, "part.json")
                with open(target, "wb") as out:
                    out.write(package.read(name))
                result = subprocess.run([sys.executable, "-m", "json.tool", target],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if result.returncode != 0:
                    print("not JSON:", name, result.stderr.decode(errors="replace"))
                    return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
