#!/usr/bin/env python3
"""Ends runs of objhist and objhist-all by signals at random moments and checks
that every history file is left whole.

For each tool and signal the probe starts the tool many times in fresh
directories on listings large enough for each pass to last about a second,
sends the signal at a random moment of the run (either pass), waits for the
end and checks that the run ended by that signal and that every history file
holds its earlier content followed by whole records only.  After SIGKILL,
which no program can act on, a history file may be left with a cut record;
the probe then runs the tool once more to its end and checks that the new
run's records start on a line of their own.

It is not part of the tests: it takes minutes and its counts are figures of
chance.  Standard library only.  See the usage (-h) for the options.
"""

import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The objects of the runs: objhist's is a planet, the planet of one encounter
# in nine of the listing; objhist-all's are that planet, an object that meets
# no planet and a particle.
OBJHIST_OBJECT = 5
OBJHIST_ALL_OBJECTS = [5, 17, 400]

# The lengths of the history files' records, line end left out: header and
# data records are of one length in each file.
RECORD_LENGTH = {"evo": 68, "enc": 46}

DEFAULT_SIGNALS = ["PIPE", "QUIT", "USR1", "ALRM", "XCPU", "KILL"]
TOOLS = ["objhist", "objhist-all"]

# Times a case is run again, with a new moment, when its run ends before
# its signal is due.
RETRIES = 5

# Orbit listing: snapshots of this many objects (1 to 1000).
OBJECTS_PER_SNAPSHOT = 1000


# ---------------------------------------------------------------- listings

def write_orbit_listing(path, snapshots, rng):
    """Two header lines, then snapshots of a head record (F14.3,I6) and 1000
    element records (I5,F12.7,F11.8,4F9.4), as the integrator writes them.
    Eight snapshot bodies of random elements are taken in turn."""
    bodies = []
    for _ in range(8):
        lines = []
        for n in range(1, OBJECTS_PER_SNAPSHOT + 1):
            lines.append("%5d%12.7f%11.8f%9.4f%9.4f%9.4f%9.4f\n" % (
                n, 1.0 + 40.0 * rng.random(), 0.3 * rng.random(), 30.0 * rng.random(),
                360.0 * rng.random(), 360.0 * rng.random(), 360.0 * rng.random()))
        bodies.append("".join(lines).encode())
    with open(path, "wb", buffering=1 << 22) as f:
        f.write(b" Evolucion orbital: elementos de %d objetos\n" % OBJECTS_PER_SNAPSHOT)
        f.write(b"              t    nx   obj           a          e        i"
                b"     nodo   argper   anomed\n")
        for k in range(snapshots):
            f.write(b"%14.3f%6d\n" % (250.0 * k, OBJECTS_PER_SNAPSHOT))
            f.write(bodies[k % len(bodies)])


def write_encounter_listing(path, encounters, rng):
    """One header line, then records F14.4,F10.3,F9.4,F12.7,2I5 of particles
    100 to 999 meeting planets 1 to 9: each planet is in about one record in
    nine (the heavy output of the benchmark).  Blocks of random values are
    taken in turn, each record with a time of its own."""
    block = 100000
    tails = []
    for _ in range(8):
        tails.append(["%10.3f%9.4f%12.7f%5d%5d\n" % (
            50.0 * rng.random(), 20.0 * rng.random(), rng.random() - 0.5,
            1 + int(9.0 * rng.random()), 100 + int(900.0 * rng.random()))
            for _ in range(block)])
    with open(path, "w", buffering=1 << 22) as f:
        f.write("         t enc      Dm/R  Vp(K/s)       energ  Pla  Par\n")
        for start in range(0, encounters, block):
            tail = tails[(start // block) % len(tails)]
            n = min(block, encounters - start)
            times = ["%14.4f" % (0.5 * k) for k in range(start, start + n)]
            f.write("".join(map(str.__add__, times, tail[:n])))


def make_listings(scratch, snapshots, encounters, say):
    """Makes the two listings in the scratch directory unless an earlier run
    left them there; returns their paths."""
    orbit = os.path.join(scratch, "orbitas-%d.sal" % snapshots)
    encounter = os.path.join(scratch, "encuent-heavy-%d.sal" % encounters)
    for path, maker, count in ((orbit, write_orbit_listing, snapshots),
                               (encounter, write_encounter_listing, encounters)):
        if os.path.exists(path):
            continue
        say("making %s" % path)
        partial = path + ".partial"
        maker(partial, count, random.Random(count))
        os.replace(partial, path)
    return orbit, encounter


# ---------------------------------------------------------------- running

def child_setup():
    """The child as a user's shell starts it: every signal at its default,
    none blocked, and no core file."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for number in range(1, signal.NSIG):
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError, RuntimeError):
            pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


class Run:
    """One start of a tool: sent `signal_number` `delay` seconds after its
    start (none: runs to its end), killed as hung `patience` seconds after
    the signal (or the start)."""

    def __init__(self, argv, cwd, stdin, signal_number, delay, patience):
        self.argv, self.cwd, self.stdin = argv, cwd, stdin
        self.signal_number, self.delay, self.patience = signal_number, delay, patience
        self.returncode = None
        self.hung = False
        self.sent = False
        self.ended_first = False  # ended before the signal was due
        self.seconds = None

    def start(self):
        with open(os.path.join(self.cwd, "stderr"), "wb") as err:
            self.proc = subprocess.Popen(
                self.argv, cwd=self.cwd, stdin=subprocess.PIPE if self.stdin is not None else subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err, preexec_fn=child_setup, close_fds=True)
        self.started = time.monotonic()
        if self.stdin is not None:
            try:
                self.proc.stdin.write(self.stdin)
            except BrokenPipeError:
                pass
            self.proc.stdin.close()
        self.signal_at = self.started + self.delay if self.signal_number is not None else None
        self.deadline = (self.signal_at or self.started) + self.patience

    def has_ended(self):
        """Whether the child has ended, without reaping it."""
        info = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        return info is not None

    def step(self, now):
        """Acts on the run at `now`; returns True once it has ended (and sets
        what it gives), else the time of its next event."""
        if self.proc.poll() is not None:
            self.seconds = now - self.started
            self.returncode = self.proc.returncode
            if self.signal_at is not None and not self.sent:
                self.ended_first = True
            return True
        if self.signal_at is not None and not self.sent and now >= self.signal_at:
            if self.has_ended():
                return self.signal_at  # poll() reaps it at the next step
            os.kill(self.proc.pid, self.signal_number)
            self.sent = True
        if now >= self.deadline:
            self.hung = True
            self.proc.kill()
            self.proc.wait()
            self.returncode = self.proc.returncode
            self.seconds = now - self.started
            return True
        if self.signal_at is not None and not self.sent:
            return min(self.signal_at, self.deadline)
        return self.deadline


def drive(cases, jobs, on_done):
    """Runs the cases, each a generator that yields the Runs it wants and is
    sent each one back when it has ended, `jobs` at a time; `on_done` gets
    what each returns.  Single-threaded, so that the children may be set up
    between fork and exec."""
    pending = iter(cases)
    active = []  # [generator, run]

    def advance(gen, value):
        try:
            run = gen.send(value)
        except StopIteration as stop:
            on_done(stop.value)
            return False
        run.start()
        active.append([gen, run])
        return True

    def fill():
        while len(active) < jobs:
            gen = next(pending, None)
            if gen is None:
                return
            advance(gen, None)

    fill()
    while active:
        now = time.monotonic()
        wake = now + 0.01
        for entry in list(active):
            gen, run = entry
            result = run.step(now)
            if result is True:
                active.remove(entry)
                advance(gen, run)
            else:
                wake = min(wake, result)
        fill()
        pause = wake - time.monotonic()
        if pause > 0:
            time.sleep(pause)


# ---------------------------------------------------------------- checking

def history_names(objects):
    return ["%s%04d.dat" % (kind, n) for n in objects for kind in ("evo", "enc")]


def record_length(name):
    return RECORD_LENGTH[name[:3]]


def whole_records(data, length):
    """Whether `data` is whole records of `length` characters, each ended by
    LF, with nothing after the last LF."""
    size = length + 1
    if len(data) % size:
        return False
    count = len(data) // size
    return data.count(b"\n") == count and data[length::size] == b"\n" * count


def first_fault(data, length):
    """Where `data` stops being whole records of `length`: a short text."""
    size = length + 1
    at = 0
    while at < len(data):
        end = data.find(b"\n", at)
        if end < 0:
            return "ends in %d bytes without a line end at byte %d" % (len(data) - at, at)
        if end - at != length:
            return "a line of %d characters at byte %d" % (end - at, at)
        at = end + 1
    return "whole"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# ---------------------------------------------------------------- cases

class Row:
    def __init__(self, tool, name):
        self.tool, self.name = tool, name
        self.runs = self.by_signal = self.cut = self.wrong = self.hangs = self.first = 0
        self.next_runs = self.next_own_line = 0
        self.notes = []
        self.failures = 0

    def note(self, text):
        if len(self.notes) < 3:
            self.notes.append(text)


class Setup:
    """What every case of one tool shares."""

    def __init__(self, tool, binary, listings, scratch, patience):
        self.tool = tool
        self.objects = [OBJHIST_OBJECT] if tool == "objhist" else OBJHIST_ALL_OBJECTS
        self.argv = [binary] if tool == "objhist" else [binary, "-q"] + [str(n) for n in self.objects]
        self.stdin = b"%d\n" % OBJHIST_OBJECT if tool == "objhist" else None
        self.names = history_names(self.objects)
        self.listings = listings
        self.scratch = scratch
        self.patience = patience
        self.reference = {}  # name -> bytes of a whole run into no file
        self.earlier = {}    # name -> the earlier content the cases start with
        self.seconds = None  # how long a whole run lasts: the median of `times`
        self.times = []

    def fresh_dir(self, label):
        path = os.path.join(self.scratch, "cases", label)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for listing, name in zip(self.listings, ("orbitas.sal", "encuent.sal")):
            try:
                os.link(listing, os.path.join(path, name))
            except OSError:
                os.symlink(listing, os.path.join(path, name))
        return path


def calibrate(setup, jobs, rounds, say):
    """Whole runs into no history file, `jobs` at a time as the cases run:
    what a run writes, and how long it lasts (the median of the runs)."""
    times = []
    outputs = []

    def case(i):
        cwd = setup.fresh_dir("%s-calibrate-%d" % (setup.tool, i))
        run = yield Run(setup.argv, cwd, setup.stdin, None, 0, max(60.0, 10 * (setup.seconds or 6)))
        if run.hung or run.returncode != 0:
            raise SystemExit("signal_probe: %s failed on the listings (status %s): %s"
                             % (setup.tool, run.returncode, read(os.path.join(cwd, "stderr"))))
        got = {name: read(os.path.join(cwd, name)) or b"" for name in setup.names}
        shutil.rmtree(cwd)
        return run.seconds, got

    def done(result):
        times.append(result[0])
        outputs.append(result[1])

    drive((case(i) for i in range(max(3, jobs * rounds))), jobs, done)
    for got in outputs[1:]:
        if got != outputs[0]:
            raise SystemExit("signal_probe: %s wrote other bytes in two whole runs" % setup.tool)
    setup.reference = outputs[0]
    for name, data in setup.reference.items():
        length = record_length(name)
        if not data or not whole_records(data, length):
            raise SystemExit("signal_probe: %s: %s of a whole run is not whole records" % (setup.tool, name))
        # The header and up to three records, as an earlier run left them.
        setup.earlier[name] = data[:4 * (length + 1)]
    times.sort()
    setup.times = times
    setup.seconds = times[len(times) // 2]
    say("%s: a whole run lasts %.2f to %.2f s (%d runs, %d at a time); %s"
        % (setup.tool, times[0], times[-1], len(times), jobs,
           ", ".join("%s %d records" % (n, len(d) // (record_length(n) + 1))
                     for n, d in setup.reference.items())))


def probe_case(setup, row, number, label, rng):
    """One case of a row: a run ended by the signal, checked; after a SIGKILL
    that cut a record, a run to the end, checked."""
    cwd = setup.fresh_dir(label)
    failed = wrong = False
    for attempt in range(RETRIES + 1):
        for name, data in setup.earlier.items():
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        delay = rng.uniform(0.0, setup.seconds)
        run = yield Run(setup.argv, cwd, setup.stdin, number, delay, setup.patience)
        if not run.ended_first or attempt == RETRIES:
            break
        # The run was quicker than its signal: it must have written what a
        # whole run writes; then it is run again, with a new moment.  Its
        # time joins those a whole run's length is the median of.
        row.first += 1
        setup.times = sorted(setup.times + [run.seconds])
        setup.seconds = setup.times[len(setup.times) // 2]
        if run.returncode != 0 or any(read(os.path.join(cwd, name)) != setup.earlier[name] + setup.reference[name]
                                      for name in setup.names):
            wrong = True
            row.note("run %s: a whole run (before its signal) ended with %s or wrote other bytes"
                     % (label, describe_status(run.returncode)))

    row.runs += 1
    if run.hung:
        row.hangs += 1
        row.note("run %s: no end %.1f s after the signal (sent at %.3f s)" % (label, setup.patience, delay))
        failed = True
    elif run.ended_first:
        row.note("run %s: ended before its signal %d times" % (label, RETRIES + 1))
        failed = True
    elif run.returncode == -number:
        row.by_signal += 1
    else:
        row.note("run %s: signal at %.3f s, ended with %s; stderr %r" % (
            label, delay, describe_status(run.returncode), read(os.path.join(cwd, "stderr"))[:200]))
        failed = True

    left = {}
    cut_files = []
    for name in setup.names:
        data = read(os.path.join(cwd, name))
        left[name] = data
        old, ref, length = setup.earlier[name], setup.reference[name], record_length(name)
        if data is None or not data.startswith(old):
            wrong = True
            row.note("run %s: %s lost its earlier content" % (label, name))
            continue
        new = data[len(old):]
        if not whole_records(new, length):
            cut_files.append(name)
            if number != signal.SIGKILL and len(cut_files) == 1:
                row.note("run %s (signal at %.3f s): %s: after %d bytes, %s" % (
                    label, delay, name, len(new), first_fault(new, length)))
        if not ref.startswith(new):
            wrong = True
            row.note("run %s: %s: the %d new bytes are not the start of a whole run's" % (label, name, len(new)))
    if cut_files:
        row.cut += 1
        if number != signal.SIGKILL:
            failed = True
    if wrong:
        row.wrong += 1
        failed = True

    if number == signal.SIGKILL and cut_files and not run.hung:
        row.next_runs += 1
        again = yield Run(setup.argv, cwd, setup.stdin, None, 0, setup.patience)
        own_line = True
        if again.hung or again.returncode != 0:
            own_line = False
            row.note("run %s: the next run ended with %s" % (label, "no end" if again.hung
                                                               else describe_status(again.returncode)))
        else:
            for name in setup.names:
                before = left[name]
                joint = b"\n" if before and not before.endswith(b"\n") else b""
                if read(os.path.join(cwd, name)) != before + joint + setup.reference[name]:
                    own_line = False
                    if name in cut_files:
                        row.note("run %s: %s: the next run's header does not start on a line of its own"
                                 % (label, name))
                    else:
                        row.note("run %s: %s: the next run did not append a whole run's records"
                                 % (label, name))
                    break
        if own_line:
            row.next_own_line += 1
        else:
            failed = True

    if failed:
        row.failures += 1
    shutil.rmtree(cwd, ignore_errors=True)
    return None


def describe_status(code):
    if code is None:
        return "no status"
    if code < 0:
        try:
            return "signal %s" % signal.Signals(-code).name
        except ValueError:
            return "signal %d" % -code
    return "status %d" % code


# ---------------------------------------------------------------- main

def signal_number(name):
    text = name.strip().upper()
    if not text.startswith("SIG"):
        text = "SIG" + text
    try:
        return signal.Signals[text]
    except KeyError:
        raise argparse.ArgumentTypeError("no signal named %r" % name)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("wants a whole number of at least 1, not %r" % text)
    return value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="bench/signal_probe.py",
        description="Ends runs of objhist and objhist-all by signals at random moments of their run "
                    "(either pass) and checks that every history file holds its earlier content and "
                    "whole records only; after SIGKILL, that the next run starts on a line of its own. "
                    "Prints a table of the counts; the status is 1 when a case failed (a SIGKILL's cut "
                    "record alone is no failure), 2 on a usage error.",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--count", type=positive, default=40, help="runs of each tool for each signal")
    parser.add_argument("--signals", default=",".join(DEFAULT_SIGNALS),
                        help="the signals, parted by commas, with or without SIG")
    parser.add_argument("--tools", default=",".join(TOOLS), help="the tools, parted by commas")
    parser.add_argument("--objhist", default=os.path.join(ROOT, "build", "default", "objhist"),
                        help="the objhist binary")
    parser.add_argument("--objhist-all", default=os.path.join(ROOT, "build", "default", "objhist-all"),
                        help="the objhist-all binary")
    parser.add_argument("--snapshots", type=positive, default=50000,
                        help="snapshots of 1000 objects in the orbit listing")
    parser.add_argument("--encounters", type=positive, default=24000000,
                        help="records of the encounter listing")
    parser.add_argument("--scratch", default=os.path.join(os.environ.get("TMPDIR") or "/tmp", "objhist-probe"),
                        help="directory for the listings (kept for later runs) and the cases' directories")
    parser.add_argument("--seed", type=int, default=None, help="seed of the signals' moments (a new one when not given, printed)")
    parser.add_argument("--jobs", type=positive, default=2, help="cases run at a time")
    args = parser.parse_args(argv)
    try:
        args.signals = [signal_number(s) for s in args.signals.split(",") if s.strip()]
    except argparse.ArgumentTypeError as e:
        parser.error("--signals: %s" % e)
    args.tools = [t.strip() for t in args.tools.split(",") if t.strip()]
    for t in args.tools:
        if t not in TOOLS:
            parser.error("--tools: no tool named %r (objhist, objhist-all)" % t)
    if not args.signals or not args.tools:
        parser.error("no signal or no tool to probe")
    for t in args.tools:
        binary = args.objhist if t == "objhist" else args.objhist_all
        if not os.access(binary, os.X_OK):
            parser.error("%s is not there: build it (cmake --preset default && cmake --build --preset "
                         "default -j8) or give its path by --%s" % (binary, t))
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    return args


def main(argv):
    args = parse_arguments(argv)
    started = time.monotonic()

    def say(text):
        print("[%4.0f s] %s" % (time.monotonic() - started, text), file=sys.stderr, flush=True)

    os.makedirs(args.scratch, exist_ok=True)
    shutil.rmtree(os.path.join(args.scratch, "cases"), ignore_errors=True)
    listings = make_listings(args.scratch, args.snapshots, args.encounters, say)
    say("seed %d; listings %s (%.0f MB), %s (%.0f MB)" % (
        args.seed, listings[0], os.path.getsize(listings[0]) / 1e6, listings[1], os.path.getsize(listings[1]) / 1e6))

    rng = random.Random(args.seed)
    rows = []
    setups = []
    for tool in args.tools:
        binary = args.objhist if tool == "objhist" else args.objhist_all
        setup = Setup(tool, os.path.abspath(binary), listings, args.scratch, 0)
        calibrate(setup, args.jobs, 3, say)
        setup.patience = max(10.0, 5 * setup.seconds)
        setups.append(setup)

        tool_rows = [Row(tool, signal.Signals(n).name) for n in args.signals]
        rows += tool_rows
        cases = []
        for number, row in zip(args.signals, tool_rows):
            for i in range(args.count):
                label = "%s-%s-%d" % (tool, row.name, i)
                cases.append(probe_case(setup, row, number, label, random.Random(rng.random())))
        drive(cases, args.jobs, lambda _: None)
        for row in tool_rows:
            say("%s %s: %d runs, %d ended by the signal, %d cut, %d hangs"
                % (tool, row.name, row.runs, row.by_signal, row.cut, row.hangs))
    shutil.rmtree(os.path.join(args.scratch, "cases"), ignore_errors=True)

    print("seed %d, %d runs of each tool for each signal, %d at a time, %.0f s in all"
          % (args.seed, args.count, args.jobs, time.monotonic() - started))
    header = ("tool", "signal", "runs", "by signal", "cut", "wrong", "hangs", "ended first", "next run own line")
    table = [header]
    for row in rows:
        own = "%d/%d" % (row.next_own_line, row.next_runs) if row.name == "SIGKILL" else "-"
        table.append((row.tool, row.name, row.runs, row.by_signal, row.cut, row.wrong, row.hangs, row.first, own))
    widths = [max(len(str(r[i])) for r in table) for i in range(len(header))]
    for r in table:
        print("  ".join(str(v).ljust(widths[i]) if i < 2 else str(v).rjust(widths[i]) for i, v in enumerate(r)))
    print("""
runs: cases; by signal: runs ended by the signal sent (SIGKILL: killed); cut:
runs that left a history file whose new part is not whole records (after
SIGKILL no failure); wrong: runs after which a history file's earlier content
changed or its new part is not the start of what a whole run writes; hangs:
runs with no end %.0f s after the signal; ended first: runs that ended before
their signal was due, each then run again with a new moment; next run own
line: after a SIGKILL that cut a record, runs to the end that left the old
bytes, one line end and a whole run's records, of those made.""" % max(s.patience for s in setups))
    failures = sum(row.failures for row in rows)
    notes = [(row, n) for row in rows for n in row.notes]
    if notes:
        print("\nfirst faults of each row:")
        for row, n in notes:
            print("  %s %s: %s" % (row.tool, row.name, n))
    print("\n%d failed case%s" % (failures, "" if failures == 1 else "s"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
