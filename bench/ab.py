#!/usr/bin/env python3
"""Interleaved comparison of converter builds on one document.

    bench/ab.py RUNS DOCUMENT BINARY [BINARY ...]

Each round runs `unzip -qo` of the document, then every binary once, under
/usr/bin/time; rounds repeat RUNS times. Interleaving puts load that comes
and goes on a shared machine on every command alike, so two builds compare
within a few percent where back-to-back hyperfine series do not. Prints,
per binary, the median wall time and its ratio to unzip, the median and
largest peak memory, the median page faults and CPU time. Not part of the
test suite.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd):
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %R %U %S"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    rss_kib, faults, user, system = p.stderr.strip().split("\n")[-1].split()
    return wall, int(rss_kib) / 1024, int(faults), float(user) + float(system)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs, doc, binaries = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    tmp = tempfile.mkdtemp()
    out = os.path.join(tmp, "out")
    results = {name: [] for name in ["unzip"] + binaries}
    try:
        for _ in range(runs):
            for name in results:
                shutil.rmtree(out, ignore_errors=True)
                cmd = ["unzip", "-qo", doc, "-d", out] if name == "unzip" else [name, "-output", out, doc]
                results[name].append(run(cmd))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    unzip = statistics.median(r[0] for r in results["unzip"])
    print("load %s, unzip %.0f ms" % (open("/proc/loadavg").read().split()[0], unzip * 1000))
    for name in binaries:
        r = results[name]
        wall = statistics.median(x[0] for x in r)
        print("%-24s wall %.0f ms (%.2fx unzip)  peak memory median %.1f, max %.1f MiB  faults %d  CPU %.2f s" % (
            name, wall * 1000, wall / unzip, statistics.median(x[1] for x in r), max(x[1] for x in r),
            statistics.median(x[2] for x in r), statistics.median(x[3] for x in r)))


if __name__ == "__main__":
    main()
