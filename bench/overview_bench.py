#!/usr/bin/python3
"""Times objhist-plot --overview on a directory of history files against
`wc -l` of the same files, in pairs (the overview, then wc -l), and prints
one row of a table: the median of the ratios of the pairs, the median times,
the peak resident memory of the overview and the files and lines read.

    bench/overview_bench.py OBJHIST_PLOT DIR RUNS

Run by bench/run.sh on the history files that objhist-all -q 1-1000 leaves
on the benchmark's listings of the integrator's layout.
"""

import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd):
    """The wall time of a command and the peak resident memory (KiB) of the
    process it ran; ends the benchmark when the command fails."""
    start = time.monotonic()
    pid = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    _, stderr = pid.communicate()
    seconds = time.monotonic() - start
    # ru_maxrss of the children is the largest of any child so far: the
    # overview's, which is far larger than wc's.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if pid.returncode != 0:
        sys.exit("overview_bench: %s failed (status %d): %s" % (command[0], pid.returncode,
                                                                stderr.decode("utf-8", "replace")))
    return seconds, peak


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: bench/overview_bench.py OBJHIST_PLOT DIR RUNS")
    program, directory, runs = argv[0], argv[1], int(argv[2])
    files = sorted(glob.glob(os.path.join(directory, "evo[0-9][0-9][0-9][0-9].dat")) +
                   glob.glob(os.path.join(directory, "enc[0-9][0-9][0-9][0-9].dat")))
    names = [os.path.basename(name) for name in files]
    size = sum(os.path.getsize(name) for name in files)
    environment = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    config = tempfile.mkdtemp(prefix="objhist-bench-mplconfig-")
    os.environ["MPLCONFIGDIR"] = config
    picture = os.path.join(config, "overview.png")
    overview = ["/usr/bin/python3", program, "--overview", ".", "-o", picture]
    wc = ["wc", "-l"] + names
    lines = sum(int(line.split()[0]) for line in subprocess.run(wc, cwd=directory, capture_output=True,
                                                                  check=True).stdout.decode().splitlines()[:-1])
    # Once each first, so that both find the files and the fonts cached.
    timed(overview, directory)
    timed(wc, directory)
    ratios, overview_times, wc_times, peak = [], [], [], 0
    for _ in range(runs):
        seconds, peak = timed(overview, directory)
        wc_seconds, _ = timed(wc, directory)
        ratios.append(seconds / wc_seconds)
        overview_times.append(seconds)
        wc_times.append(wc_seconds)
    print("| %d files, %.1f GB, %d lines | %.2f | %.3f | %.3f | %d |" % (
        len(files), size / 1e9, lines, statistics.median(ratios), statistics.median(overview_times),
        statistics.median(wc_times), peak))
    shutil.rmtree(config, True)


if __name__ == "__main__":
    main(sys.argv[1:])
