"""objhist-plot --overview: the panels' data read back from the drawing and
compared with what the history files hold (computed here, with
read_history), what it says of the files it leaves out, its pictures, its
failures and its progress line."""

import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import numpy as np

import plot_support as support
from plot_support import ENCOUNTER_HEADER, ORBIT_HEADER, encounter_record, orbit_record, run_program, text_of
from test_objhist_plot import PlotCase
from test_plot_legends import figure_of, load_program

import matplotlib
matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot  # noqa: E402

import objhist_history as history

# Particle 12 of the samples: its last orbit record, at t = 26000.
PARTICLE_12_AT_26000 = (8.867985, 0.150920, 4.91)


def all_histories(directory):
    """The history files of every object of the sample listings, as
    objhist-all leaves them in directory."""
    for name in ("orbitas.sal", "encuent.sal"):
        shutil.copy(os.path.join(support.SAMPLES, name), directory)
    done = subprocess.run([support.ALL_TOOL, "-q"], cwd=directory, capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError("objhist-all failed: %r" % done.stderr)
    for name in ("orbitas.sal", "encuent.sal"):
        os.remove(os.path.join(directory, name))


class Expected:
    """What the overview of a directory should draw, from read_history."""

    def __init__(self, directory, at=None, planets=None):
        self.orbits, self.encounters = {}, {}
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path):  # a pipe would wait for a writer
                continue
            try:
                runs = history.read_history(path)
            except (history.HistoryError, OSError):
                continue
            if not runs:
                continue
            if name.startswith("evo") and len(runs[-1]):
                self.orbits[int(name[3:7])] = runs[-1]
            elif name.startswith("enc"):
                self.encounters[int(name[3:7])] = runs[-1]
        ends = {n: float(run["t"].compressed()[-1]) for n, run in self.orbits.items()}
        self.at = max(ends.values()) if at is None else at
        records = set()
        for run in self.encounters.values():
            records.update(tuple(record) for record in run.records.data.tolist())
        self.planets = (set(int(p) for run in self.encounters.values() for p in run["pla"].compressed())
                        if planets is None else planets)
        # Each encounter once: from its planet's file, or from its
        # particle's where the planet's is not read.
        self.by_planet = {}
        for number, run in self.encounters.items():
            for t, planet, particle in zip(run["t"].tolist(), run["pla"].tolist(), run["par"].tolist()):
                if t is None or planet is None:
                    continue
                if planet == number or (particle == number and planet not in self.encounters):
                    self.by_planet.setdefault(planet, []).append(t)
        self.points = {"e": [], "i": []}
        self.planet_points = {}
        self.ends = []
        self.first = min(float(run["t"].compressed()[0]) for n, run in self.orbits.items() if n not in self.planets)
        self.left_out = 0
        for number, run in self.orbits.items():
            t = run["t"].filled(np.nan)
            if number not in self.planets:
                self.ends.append(ends[number])
            if ends[number] < self.at:
                self.left_out += number not in self.planets
                continue
            row = np.flatnonzero(t <= self.at)[-1]
            a, e, i = (run[name][row] for name in ("a", "e", "i"))
            if number in self.planets:
                self.planet_points[number] = (float(a), float(e), float(i))
            elif a is not np.ma.masked:
                for y, value in (("e", e), ("i", i)):
                    if value is not np.ma.masked:
                        self.points[y].append((float(a), float(value)))

    def survivors(self):
        ends = sorted(self.ends)
        times = sorted(set(ends))
        counts = [sum(1 for end in ends if end > t) for t in times]
        counts[-1] = sum(1 for end in ends if end >= times[-1])
        return [self.first] + times, [len(ends)] + counts


def panel(figure, gid):
    return next(ax for ax in figure.axes if ax.get_gid() == gid)


def drawn(figure):
    """The data of the overview's panels as drawn: the objects' points, the
    planets' marks, the survivors' steps and the encounter bars by planet."""
    ax_e, ax_i = panel(figure, "panel-a-e"), panel(figure, "panel-a-i")
    points = {}
    planets = {}
    for y, ax in (("e", ax_e), ("i", ax_i)):
        for collection in ax.collections:
            gid = collection.get_gid() or ""
            if gid == "objects-a-%s" % y:
                points[y] = sorted(map(tuple, collection.get_offsets().tolist()))
            elif gid.startswith("planet-"):
                planets.setdefault(int(gid.split("-")[1]), {})[y] = tuple(collection.get_offsets().tolist()[0])
    survivors = next(line for line in panel(figure, "panel-survivors").lines if line.get_gid() == "survivors")
    bars = {}
    for patch in panel(figure, "panel-encounters").patches:
        gid = patch.get_gid() or ""
        if gid.startswith("encounters-planet-"):
            bars.setdefault(int(gid.rsplit("-", 1)[1]), []).append((patch.get_x(), patch.get_width(),
                                                                     patch.get_height()))
    return points, planets, (list(survivors.get_xdata()), list(survivors.get_ydata())), bars


def bar_edges(bars):
    """The edges of the histogram's bins, from the bars of the first planet
    and the number of planets side by side in each bin."""
    first = bars[min(bars)]
    width = first[0][1] * len(bars)
    return np.array([x for x, _, _ in first] + [first[-1][0] + width])


class OverviewCase(PlotCase):
    @classmethod
    def setUpClass(cls):
        cls.program = load_program()

    def draw(self, *args):
        status, figures = figure_of(self.program, ["--overview"] + list(args) + ["-o", self.path("out.png")])
        self.assertEqual((status, len(figures)), (0, 1))
        self.addCleanup(matplotlib.pyplot.close, figures[0])
        return figures[0]

    def assertDrawsWhatTheFilesHold(self, directory, *args, at=None, planets=None):
        expected = Expected(directory, at, planets)
        figure = self.draw(directory, *args)
        points, planet_marks, survivors, bars = drawn(figure)
        for y in ("e", "i"):
            self.assertEqual(points[y], sorted(expected.points[y]), y)
        self.assertEqual(sorted(planet_marks), sorted(expected.planet_points))
        for number, (a, e, i) in expected.planet_points.items():
            self.assertEqual(planet_marks[number], {"e": (a, e), "i": (a, i)})
        self.assertEqual(survivors, expected.survivors())
        self.assertEqual(sorted(bars), sorted(expected.by_planet))
        edges = bar_edges(bars)
        for number, times in expected.by_planet.items():
            heights, _ = np.histogram(times, bins=edges)
            self.assertEqual([h for _, _, h in bars[number]], heights.tolist(), number)
        return figure, expected


class Samples(OverviewCase):
    """Every object of the sample run, as objhist-all leaves it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.samples = tempfile.mkdtemp(prefix="objhist-plot-overview-")
        cls.addClassCleanup(shutil.rmtree, cls.samples, True)
        all_histories(cls.samples)

    def test_the_panels_hold_what_the_files_hold(self):
        # options, the time, the planets
        cases = [
            ([], None, None),
            (["--at", "26000"], 26000.0, None),
            (["--at", "26250"], 26250.0, None),
            (["--planets", "1-4"], None, {1, 2, 3, 4}),
            (["--at", "1000", "--planets", "2,3, 4"], 1000.0, {2, 3, 4}),
        ]
        for args, at, planets in cases:
            with self.subTest(args):
                figure, expected = self.assertDrawsWhatTheFilesHold(self.samples, *args, at=at, planets=planets)
                if not args:
                    self.assertEqual((expected.at, expected.planets, sum(map(len, expected.by_planet.values()))),
                                     (49750.0, {2, 3, 4}, 67))

    def test_particle_12_at_its_last_record_and_after_it(self):
        a, e, i = PARTICLE_12_AT_26000
        for at, there, title in (
                ("26000", True, "a\u2013e at t = 26000: 33 objects"),
                ("26250", False, "a\u2013e at t = 26250: 32 objects; 1 left out, its history ends before t = 26250"),
                (None, False, "a\u2013e at t = 49750: 32 objects; 1 left out, its history ends before t = 49750")):
            with self.subTest(at=at):
                figure = self.draw(self.samples, *(["--at", at] if at else []))
                points, _, _, _ = drawn(figure)
                self.assertEqual((a, e) in points["e"], there)
                self.assertEqual((a, i) in points["i"], there)
                self.assertEqual(panel(figure, "panel-a-e").get_title(), title)

    def test_planet_crossing_curves(self):
        figure = self.draw(self.samples, "--planets", "1-4")
        ax = panel(figure, "panel-a-e")
        curves = {line.get_gid(): line for line in ax.lines}
        self.assertEqual(sorted(curves),
                         sorted("crossing-%s-planet-%d" % (which, n) for which in "qQ" for n in range(1, 5)))
        _, planets, _, _ = drawn(figure)
        for number in range(1, 5):
            a_planet = planets[number]["e"][0]
            for which, sign in (("q", -1), ("Q", 1)):
                a, e = curves["crossing-%s-planet-%d" % (which, number)].get_data()
                shown = np.isfinite(e)
                self.assertTrue(shown.any())
                # q = a(1 - e) or Q = a(1 + e) is the planet's a.
                np.testing.assert_allclose(a[shown] * (1 + sign * e[shown]), a_planet)

    def test_png_read_back_is_drawn(self):
        self.assertQuiet(self.plot("--overview", self.samples, "-o", "out.png"))
        picture = matplotlib.image.imread(self.path("out.png"))
        self.assertEqual(picture.shape[:2], (950, 1300))
        colours = np.unique((picture[:, :, :3] * 255).astype(int).reshape(-1, 3), axis=0)
        self.assertGreater(len(colours), 50)
        for colour in ("#1f77b4", "#ff7f0e", "#17becf", "#e377c2"):  # the objects and planets 2, 3, 4
            rgb = np.array([int(colour[k:k + 2], 16) / 255 for k in (1, 3, 5)])
            self.assertGreater(np.count_nonzero(np.all(np.abs(picture[:, :, :3] - rgb) < 0.02, axis=2)), 100, colour)

    def test_svg_holds_the_panels_titles(self):
        outcome, texts = self.svg_texts("--overview", self.samples)
        self.assertEqual((outcome.status, outcome.stderr), (0, ""))
        for title in ("a\u2013e at t = 49750: 32 objects; 1 left out, its history ends before t = 49750",
                      "a\u2013i at t = 49750", "survivors: objects whose orbit history reaches t",
                      "encounters against time by planet: 67, each counted once"):
            self.assertIn(title, texts)

    def test_pdf(self):
        self.assertQuiet(self.plot("--overview", self.samples, "-o", "out.pdf"))
        with open(self.path("out.pdf"), "rb") as stream:
            data = stream.read()
        self.assertTrue(data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF"))

    def test_units(self):
        outcome, texts = self.svg_texts("--overview", self.samples, "--time-unit", "yr", "--length-unit", "AU")
        self.assertEqual((outcome.status, outcome.stderr), (0, ""))
        for text in ("a [AU]", "t [yr]", "a\u2013i at t = 49750 yr"):
            self.assertIn(text, texts)
        self.assertNotIn("a", texts)

    def test_without_a_display_the_picture_goes_to_the_directory(self):
        directory = self.path("run")
        shutil.copytree(self.samples, directory)
        outcome = self.plot("--overview", "run")
        self.assertSaid(outcome, "no display: the overview is in run/overview.png")
        self.assertTrue(os.path.getsize(os.path.join(directory, "overview.png")) > 10000)
        outcome = self.plot("--overview", cwd=directory)
        self.assertSaid(outcome, "no display: the overview is in ./overview.png")

    def test_a_progress_line_on_a_terminal(self):
        try:
            leader, follower = pty.openpty()
        except OSError as error:
            self.skipTest("no terminal to show the progress line on: %s" % error)
        self.addCleanup(os.close, leader)
        command = [support.PYTHON, support.PROGRAM, "--overview", self.samples, "-o", self.path("out.png")]
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower,
                                 env=support.user_environment(), cwd=self.dir)
        os.close(follower)
        said = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 1)
            if ready:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                said += chunk
            elif child.poll() is not None:
                break
        else:
            child.kill()
            self.fail("objhist-plot did not end")
        self.assertEqual(child.wait(timeout=60), 0)
        child.stdout.close()
        line = b"objhist-plot: reading the history files: 72 of 72"
        self.assertIn(b"\r" + line, said)
        # Wiped at the end: nothing is left on the line.
        self.assertTrue(said.endswith(b"\r" + b" " * len(line) + b"\r"), said[-120:])


class FilesLeftOut(OverviewCase):
    """Files that cannot be read, records cut short, asterisks and empty
    files: each said on one line, the rest drawn."""

    def test_each_is_said_and_the_rest_drawn(self):
        all_histories(self.dir)
        self.write("evo0040.dat", b"hello\n")
        with open(self.path("evo0013.dat"), "rb") as stream:
            orbit = stream.read()
        self.write("evo0013.dat", orbit[:-39])  # the last record cut short: 30 characters, no line end
        with open(self.path("evo0014.dat")) as stream:
            lines = stream.read().splitlines(True)
        lines[-1] = lines[-1][:14] + "*" * 12 + lines[-1][26:]
        self.write("evo0014.dat", "".join(lines))
        # In planet 3's file: its copy in the particle's file is not read.
        with open(self.path("enc0003.dat")) as stream:
            lines = stream.read().splitlines(True)
        lines[1] = "*" * 14 + lines[1][14:]
        self.write("enc0003.dat", "".join(lines))
        self.write("enc0015.dat", b"")
        os.remove(self.path("enc0017.dat"))
        os.mkfifo(self.path("enc0017.dat"))  # never opened: it would wait for a writer
        self.write("notes.txt", b"not a history file, and not read\n")
        self.write("evo12.dat", b"not read either\n")
        outcome = self.plot("--overview", "-o", "out.png")
        self.assertSaid(
            outcome,
            "evo0013.dat, line 201: left out of the overview, a record cut short (30 characters, a record of an "
            "orbit history file has 68): the run that wrote it ended there",
            "evo0014.dat: left out of the overview, 1 field of asterisks (values too wide for their columns): "
            "a on line 201",
            "evo0040.dat: not an orbit history file: its first line is not the header record of one; left out of "
            "the overview",
            "enc0003.dat: left out of the overview, 1 field of asterisks (values too wide for their columns): "
            "t enc (its record) on line 2",
            "enc0015.dat: an empty file, with no run of objhist in it; left out of the overview",
            "enc0017.dat: not a regular file; left out of the overview")
        figure, expected = self.assertDrawsWhatTheFilesHold(self.dir)
        # Objects 12 and 13 end before the latest time; 14 has no a there.
        self.assertEqual((expected.left_out, len(expected.points["e"])), (2, 30))
        self.assertEqual(panel(figure, "panel-a-e").get_title(), "a\u2013e at t = 49750: 30 objects; 1 left out, its a "
                         "or e cannot be drawn; 2 left out, their histories end before t = 49750")

    def test_a_file_it_may_not_read(self):
        prefix, program = support.refused_run(self)
        all_histories(self.dir)
        os.chmod(self.path("evo0005.dat"), 0o200)
        os.chmod(self.dir, 0o777)
        os.chmod(support.MPLCONFIGDIR, 0o777)
        done = run_program(["--overview", "-o", "out.png"], self.dir, program=program, prefix=prefix)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"", b"objhist-plot: cannot read evo0005.dat: Permission denied; left out of the "
                                  b"overview\n"))


class EncountersOnce(OverviewCase):
    """Each encounter stands in its planet's file and its particle's: counted
    once, from the one read."""

    def test_from_the_file_that_is_read(self):
        def orbit(number):
            return text_of([ORBIT_HEADER] + [orbit_record(100.0 * k, 5.0 + number, 0.1, 1.0, obj=number)
                                             for k in range(3)])
        for number in (2, 3, 5, 6, 7):
            self.write("evo%04d.dat" % number, orbit(number))
        # Planet 2 meets particles 5 and 6; particle 7 meets planet 9, whose
        # file is not there; planet 3's file cannot be read.
        self.write("enc0002.dat", text_of([ENCOUNTER_HEADER, encounter_record(10, 1, pla=2, par=5),
                                           encounter_record(20, 1, pla=2, par=6),
                                           encounter_record(30, 1, pla=2, par=5)]))
        self.write("enc0005.dat", text_of([ENCOUNTER_HEADER, encounter_record(10, 1, pla=2, par=5),
                                           encounter_record(30, 1, pla=2, par=5),
                                           encounter_record(40, 1, pla=3, par=5)]))
        self.write("enc0006.dat", text_of([ENCOUNTER_HEADER, encounter_record(20, 1, pla=2, par=6)]))
        self.write("enc0007.dat", text_of([ENCOUNTER_HEADER, encounter_record(50, 1, pla=9, par=7)]))
        self.write("enc0003.dat", b"no history\n")
        figure = self.draw(self.dir)
        _, _, _, bars = drawn(figure)
        self.assertEqual({number: sum(h for _, _, h in heights) for number, heights in bars.items()},
                         {2: 3, 3: 1, 9: 1})
        self.assertEqual(panel(figure, "panel-encounters").get_title(),
                         "encounters against time by planet: 5, each counted once")

    def test_a_log_scale_when_the_counts_span_more_than_two_decades(self):
        self.write("evo0005.dat", text_of([ORBIT_HEADER, orbit_record(0, 5, 0.1, 1, obj=5),
                                           orbit_record(1000, 5, 0.1, 1, obj=5)]))
        # counts of planet 2 in its bins, and of planet 3: the scale
        cases = [(501, 5, "log"), (500, 5, "linear"), (100, 1, "linear"), (101, 1, "log")]
        for many, few, scale in cases:
            with self.subTest(many=many, few=few):
                records = [encounter_record(1.0 + 0.001 * k, 1, pla=2, par=5) for k in range(many)]
                records += [encounter_record(999.0, 1, pla=3, par=5) for k in range(few)]
                self.write("enc0005.dat", text_of([ENCOUNTER_HEADER] + records))
                figure = self.draw(self.dir)
                self.assertEqual(panel(figure, "panel-encounters").get_yscale(), scale)


class Failures(PlotCase):
    def check(self, args, message, cwd=None):
        before = self.files()
        outcome = self.plot(*args, cwd=cwd)
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr), (1, "", message))
        self.assertEqual(self.files(), before)

    def test_failures(self):
        os.mkdir(self.path("empty"))
        os.mkdir(self.path("bad"))
        with open(self.path("bad/evo0001.dat"), "wb") as stream:
            stream.write(b"hello\n")
        with open(self.path("bad/enc0001.dat"), "wb") as stream:
            stream.write(b"")
        cases = [
            (["--overview", "empty"], "objhist-plot: empty holds no history files (evoNNNN.dat, encNNNN.dat)\n"),
            (["--overview", "none"], "objhist-plot: cannot read none: No such file or directory\n"),
            (["--overview", "bad"],
             "objhist-plot: bad/evo0001.dat: not an orbit history file: its first line is not the header record of "
             "one; left out of the overview\n"
             "objhist-plot: bad/enc0001.dat: an empty file, with no run of objhist in it; left out of the overview\n"
             "objhist-plot: could read none of the 2 history files in bad\n"),
            (["--overview", "--at", "x"],
             "objhist-plot: --at wants a time, a number, not 'x' (see objhist-plot --help)\n"),
            (["--overview", "--at", "inf"],
             "objhist-plot: --at wants a time, a number, not 'inf' (see objhist-plot --help)\n"),
            (["--overview", "--planets", "1-"], "objhist-plot: --planets wants object numbers and ranges such as 1-4 "
             "or 1,3,5, not '1-' (see objhist-plot --help)\n"),
            (["--overview", "--planets", "4-1"],
             "objhist-plot: --planets: '4-1' is not a range of object numbers from 0 to 9999 "
             "(see objhist-plot --help)\n"),
            (["--overview", "--planets", "10000"],
             "objhist-plot: --planets: '10000' is not a range of object numbers from 0 to 9999 "
             "(see objhist-plot --help)\n"),
            (["--overview", "--no-encounters"],
             "objhist-plot: --encounters and --no-encounters do not go with --overview (see objhist-plot --help)\n"),
            (["12", "--at", "5"], "objhist-plot: --at goes with --overview only (see objhist-plot --help)\n"),
            (["12", "--planets", "1-4"],
             "objhist-plot: --planets goes with --overview only (see objhist-plot --help)\n"),
            (["--overview", "-o", "out.jpg"],
             "objhist-plot: cannot tell the format of out.jpg: give -o a name ending in .png, .svg or .pdf\n"),
            (["--overview", "a", "b"], "objhist-plot: unrecognized arguments: b (see objhist-plot --help)\n"),
        ]
        for args, message in cases:
            with self.subTest(args):
                self.check(args, message)

    def test_the_options_in_the_help(self):
        outcome = self.plot("--help")
        self.assertEqual((outcome.status, outcome.stderr), (0, ""))
        for words in ("objhist-plot --overview [-o FILE] [--at T] [--planets LIST]", "--overview", "--at T",
                      "--planets LIST", "overview.png"):
            self.assertIn(words, outcome.stdout)


if __name__ == "__main__":
    unittest.main()
