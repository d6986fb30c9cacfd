#!/usr/bin/env python3
"""Interleaved comparison of converter builds on one document.

    bench/ab.py [--copy] [--thp-off] RUNS DOCUMENT BINARY [BINARY ...]

Each round runs the baseline, then every binary once, under /usr/bin/time,
in reverse order every other round; rounds repeat RUNS times after a
warm-up round. The baseline is `unzip -qo` of the document, or with --copy
`cp -r` of the first binary's output tree (the same bytes written).
Interleaving puts load that comes and goes on a shared machine on every
command alike, so two builds compare within a few percent where
back-to-back hyperfine series do not. Prints, per binary, the median wall
time and its ratio to the baseline, the median and largest peak memory, the
median page faults and CPU time (and its ratio to the baseline's), and for every binary after the first the
median of its round-by-round ratios to the first (wall and CPU time).

With --thp-off (Linux only) every command, the baseline included, runs
with transparent huge pages disabled for it and its children
(prctl(PR_SET_THP_DISABLE, 1) in the child before it starts /usr/bin/time;
the setting is inherited and kept across exec), so fresh memory comes in
4 KiB pages, one minor fault each. Each binary's line then also gives its
median minor faults over its median peak memory counted in 4 KiB pages:
near 1 when every resident page was faulted in once, well below 1 when huge
pages or a reused heap took the faults away, above 1 when memory was given
back and faulted in again.
Not part of the test suite.
"""
import ctypes
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


PR_SET_THP_DISABLE = 41


def thp_off():
    """Disables transparent huge pages for the calling process (and what it
    starts); run in the child between fork and exec."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "prctl(PR_SET_THP_DISABLE): " + os.strerror(e))


def run(cmd, preexec=None):
    # CPU time from the children's resource usage, which counts in
    # microseconds where /usr/bin/time prints hundredths of a second.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %R"] + cmd, preexec_fn=preexec,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    rss_kib, faults = p.stderr.strip().split("\n")[-1].split()
    return wall, int(rss_kib) / 1024, int(faults), cpu


def main():
    args = sys.argv[1:]
    copy = thp = False
    while args and args[0] in ("--copy", "--thp-off"):
        if args[0] == "--copy":
            copy = True
        else:
            thp = True
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    if thp and not sys.platform.startswith("linux"):
        sys.exit("--thp-off needs Linux (prctl)")
    preexec = thp_off if thp else None
    runs, doc, binaries = int(args[0]), args[1], args[2:]
    base = "cp -r" if copy else "unzip"
    tmp = tempfile.mkdtemp()
    out = os.path.join(tmp, "out")
    ref = os.path.join(tmp, "ref")
    names = [base] + binaries
    results = {name: [] for name in names}
    try:
        if copy:
            subprocess.run([binaries[0], "-output", ref, doc], preexec_fn=preexec,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for round_ in range(runs + 1):
            for name in (names if round_ % 2 else names[::-1]):
                shutil.rmtree(out, ignore_errors=True)
                if name == "unzip":
                    cmd = ["unzip", "-qo", doc, "-d", out]
                elif name == "cp -r":
                    cmd = ["cp", "-r", ref, out]
                else:
                    cmd = [name, "-output", out, doc]
                r = run(cmd, preexec)
                if round_ > 0:  # the first round warms up
                    results[name].append(r)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    baseline = statistics.median(r[0] for r in results[base])
    base_cpu = statistics.median(r[3] for r in results[base])
    print("load %s, %s %.0f ms, CPU %.3f s%s" % (open("/proc/loadavg").read().split()[0], base,
                                                baseline * 1000, base_cpu,
                                                ", transparent huge pages off" if thp else ""))
    first = results[binaries[0]]
    for name in binaries:
        r = results[name]
        wall = statistics.median(x[0] for x in r)
        cpu_median = statistics.median(x[3] for x in r)
        line = "%-24s wall %.0f ms (%.2fx %s)  peak memory median %.1f, max %.1f MiB  faults %d  CPU %.3f s (%.2fx %s)" % (
            name, wall * 1000, wall / baseline, base, statistics.median(x[1] for x in r),
            max(x[1] for x in r), statistics.median(x[2] for x in r), cpu_median,
            cpu_median / base_cpu if base_cpu > 0 else float("nan"), base)
        if thp:
            # Peak memory is kept in MiB: 256 pages of 4 KiB each.
            peak_pages = statistics.median(x[1] for x in r) * 256
            line += "  faults/peak pages %.2f" % (statistics.median(x[2] for x in r) / peak_pages
                                                  if peak_pages > 0 else float("nan"))
        if name != binaries[0]:
            cpu = [a[3] / b[3] for a, b in zip(r, first) if b[3] > 0]
            line += "  paired: wall %.3fx, CPU %s" % (
                statistics.median(a[0] / b[0] for a, b in zip(r, first)),
                "%.3fx" % statistics.median(cpu) if cpu else "-")
        print(line)


if __name__ == "__main__":
    main()
