#!/usr/bin/env python3
"""Runs lv2_validate (lv2-dev) on every description in an LV2 bundle and fails on any error or
warning it reports (LV2's own vocabulary files, which it loads beside ours, give none).

    python3 validate_bundle.py path/to/KESHDRAVO.lv2
"""

import glob
import os
import shutil
import subprocess
import sys



def main(bundle):
    validator = shutil.which("lv2_validate")

    if validator is None:
        sys.exit("lv2_validate is missing: install lv2-dev and sordi (scripts/install-deps.sh)")

    files = sorted(glob.glob(os.path.join(bundle, "*.ttl")))

    if not files:
        sys.exit("no descriptions in " + bundle)

    run = subprocess.run([validator] + files, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True, timeout=100)
    print(run.stdout)

    # Each finding is a line "error: ..." or "warning: ..." and the triple it is about below it.
    findings = [line for line in run.stdout.splitlines() if line.startswith(("error:", "warning:"))]

    print("validated: " + ", ".join(os.path.basename(f) for f in files))

    if findings or run.returncode != 0:
        print("%d findings in the bundle, lv2_validate status %d:" % (len(findings), run.returncode))
        for line in findings:
            print("  " + line)
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: validate_bundle.py BUNDLE")
    main(sys.argv[1])
