"""objhist-plot's drawing of several runs, its legends, the colours of a
planet's encounters and the units of its axes."""

import io
import os
import re
import shutil
import subprocess
import tempfile
import types
import unittest
from unittest import mock

import plot_support as support
from plot_support import ENCOUNTER_HEADER, ORBIT_HEADER, encounter_record, orbit_record, text_of
from test_objhist_plot import SVG, PlotCase, marker_positions, svg_groups

import matplotlib
matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402
import matplotlib.pyplot  # noqa: E402


def style_of(element):
    """The style attribute of an SVG element as a dict."""
    pairs = (item.split(":", 1) for item in (element.get("style") or "").split(";") if ":" in item)
    return {name.strip(): value.strip() for name, value in pairs}


def line_style(group):
    """The stroke of the line of a group of an SVG picture: its colour, its
    dashes (none for a solid line) and its opacity."""
    style = style_of(next(group.iter(SVG + "path")))
    return style.get("stroke"), style.get("stroke-dasharray", "none"), style.get("stroke-opacity", "1")


def mark_fills(group):
    """The fill of each mark of a scatter group of an SVG picture (a mark is a
    <use> of a marker, or a path of its own)."""
    marks = list(group.iter(SVG + "use"))
    if not marks:
        marks = [path for path in group.iter(SVG + "path") if path.get("clip-path")]
    return [style_of(mark).get("fill") for mark in marks]


def mark_centres(group):
    """The x, y of the marks of a scatter group of an SVG picture: a <use> of
    a marker, or (a single mark) a path of its own, at the middle of its
    points."""
    centres = marker_positions(group)
    if centres:
        return centres
    for path in group.iter(SVG + "path"):
        numbers = [float(n) for n in re.findall(r"-?[0-9.]+", path.get("d"))]
        xs, ys = numbers[0::2], numbers[1::2]
        centres.append(((min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2))
    return centres


def sample_histories(directory, numbers):
    """The history files of the sample objects, as the built tool makes them
    from the sample listings in directory."""
    for name in ("orbitas.sal", "encuent.sal"):
        shutil.copy(os.path.join(support.SAMPLES, name), directory)
    for number in numbers:
        done = subprocess.run([support.TOOL], cwd=directory, input=b"%d\n" % number, capture_output=True,
                              timeout=60)
        if done.returncode != 0:
            raise AssertionError("objhist %d failed: %r" % (number, done.stderr))


def two_runs(orbit_records=40, encounter_records=3):
    """The sample files of object 12 with a second run after the first: over
    the first snapshots (up to t = 9750) and the first encounters."""
    orbit = support.sample_text("evo0012.dat")
    encounters = support.sample_text("enc0012.dat")
    return (orbit + b"".join(orbit.splitlines(True)[:1 + orbit_records]),
            encounters + b"".join(encounters.splitlines(True)[:1 + encounter_records]))


class LegendCase(PlotCase):
    def texts(self, *args):
        """The texts of the picture, from an SVG whose text is kept as text."""
        outcome, texts = self.svg_texts(*args)
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr), (0, "", ""))
        return texts


class RunsApart(LegendCase):
    """Each run of a history file in a style of its own, counted in its own."""

    def test_two_runs_give_two_lines_of_their_own_in_each_panel(self):
        orbit, encounters = two_runs()
        self.write("evo0012.dat", orbit)
        self.write("enc0012.dat", encounters)
        self.assertQuiet(self.plot("12", "-o", "out.svg"))
        groups = svg_groups(self.path("out.svg"))
        for line in ("a", "q", "Q", "e", "i"):
            with self.subTest(line):
                first, second = (groups.get("%s-run-%d" % (line, run), []) for run in (1, 2))
                self.assertEqual((len(first), len(second)), (1, 1))
                self.assertNotIn("%s-run-3" % line, groups)
                colour_1, dashes_1, _ = line_style(first[0])
                colour_2, dashes_2, _ = line_style(second[0])
                # The two lines differ in both shade and dashes, so that each
                # can be told from the other where they lie on each other.
                self.assertNotEqual(colour_1, colour_2)
                self.assertNotEqual(dashes_1, dashes_2)
        # The first run's line of a is as a single run's, solid.
        self.assertEqual(line_style(groups["a-run-1"][0])[:2], ("#1f77b4", "none"))
        # Every encounter of both runs is a mark at its time; those of the second
        # run have a ring, those of the first none.
        self.assertEqual({planet: len(mark_centres(groups["encounters-planet-%d" % planet][0]))
                          for planet in (2, 3)}, {2: 3, 3: 5})
        rings = {planet: sorted(x for x, _ in mark_centres(groups["encounter-rings-planet-%d-run-2" % planet][0]))
                 for planet in (2, 3)}
        self.assertEqual({planet: len(at) for planet, at in rings.items()}, {2: 1, 3: 2})
        self.assertFalse(any(name and "run-1" in name and name.startswith("encounter-rings") for name in groups))
        marks = {planet: sorted(x for x, _ in mark_centres(groups["encounters-planet-%d" % planet][0]))
                 for planet in (2, 3)}
        # The second run's encounters are the first three: planet 2's first, planet 3's two first.
        # Sorted by time, each of these is marked twice, once in each run.
        for planet, ringed in ((2, [marks[2][0]]), (3, [marks[3][0], marks[3][2]])):
            for ring, mark in zip(rings[planet], ringed):
                self.assertAlmostEqual(ring, mark, delta=0.01)

    def test_per_run_counts_in_the_legends(self):
        orbit, encounters = two_runs()
        whole_orbit, whole_encounters = support.sample_text("evo0012.dat"), support.sample_text("enc0012.dat")
        four_encounters = whole_encounters + two_runs()[1][len(whole_encounters):] * 3
        # name, orbit file, encounter file, arguments, texts there, texts not there
        cases = [
            ("two runs in each file", orbit, encounters, [],
             ["planet 2: 2 in run 1, 1 in run 2", "planet 3: 3 in run 1, 2 in run 2",
              "run 1: 5 encounters", "run 2: 3 encounters",
              "run 1, t = 0 to 26000", "run 2, t = 0 to 9750", "end of orbit history (t = 9750, 26000)"],
             ["planet 2, 3 encounters", "planet 3, 5 encounters"]),
            ("the last run of each", orbit, encounters, ["--last"],
             ["planet 2, 1 encounter", "planet 3, 2 encounters", "end of orbit history (t = 9750)"],
             ["run 1: 5 encounters", "run 2: 3 encounters", "run 2, t = 0 to 9750"]),
            ("one run of each", whole_orbit, whole_encounters, [],
             ["planet 2, 2 encounters", "planet 3, 3 encounters"],
             ["run 1: 5 encounters", "run 1, t = 0 to 26000"]),
            ("one orbit run, two encounter runs", whole_orbit, encounters, [],
             ["planet 2: 2 in run 1, 1 in run 2", "run 1: 5 encounters", "run 2: 3 encounters"],
             ["run 1, t = 0 to 26000"]),
            ("a run without encounters", orbit, whole_encounters + text_of([ENCOUNTER_HEADER]), [],
             ["planet 2: 2 in run 1, 0 in run 2", "planet 3: 3 in run 1, 0 in run 2", "run 2: 0 encounters"], []),
            ("four runs", whole_orbit, four_encounters, [],
             ["planet 2: 2, 1, 1, 1 in runs 1 to 4", "planet 3: 3, 2, 2, 2 in runs 1 to 4", "run 4: 3 encounters"],
             []),
        ]
        for name, orbit_data, encounter_data, args, there, not_there in cases:
            with self.subTest(name):
                self.write("evo0012.dat", orbit_data)
                self.write("enc0012.dat", encounter_data)
                texts = self.texts("12", *args)
                for words in there:
                    self.assertIn(words, texts)
                for words in not_there:
                    self.assertNotIn(words, texts)


def load_program():
    """objhist-plot as a module of this process, to draw its figures here."""
    module = types.ModuleType("objhist_plot_program")
    module.__file__ = support.PROGRAM
    with open(support.PROGRAM, encoding="utf-8") as stream:
        exec(compile(stream.read(), support.PROGRAM, "exec"), module.__dict__)
    return module


def figure_of(program, args):
    """The figure objhist-plot draws for args, kept as it writes it, and its status."""
    kept = []
    original = matplotlib.figure.Figure.savefig

    def keep(figure, *more, **options):
        kept.append(figure)
        return original(figure, *more, **options)

    with mock.patch.object(matplotlib.figure.Figure, "savefig", keep), \
            mock.patch("sys.stderr", new_callable=io.StringIO):
        status = program.main(args)
    return status, kept


def segment_meets_box(start, end, box):
    """Whether the segment from start to end (display points) meets the box
    (x0, y0, x1, y1): clipped to it by Liang-Barsky."""
    (x0, y0), (x1, y1) = start, end
    low, high = 0.0, 1.0
    for p, q in ((x0 - x1, x0 - box[0]), (x1 - x0, box[2] - x0), (y0 - y1, y0 - box[1]), (y1 - y0, box[3] - y0)):
        if p == 0:
            if q < 0:
                return False
        else:
            r = q / p
            if p < 0:
                low = max(low, r)
            else:
                high = min(high, r)
    return low <= high


def drawn_data(figure):
    """What each panel draws of the data, in display points: each line as a
    list of its points (the elements, q and Q, the end of the history, the
    times of the encounters) and each mark as (centre, radius)."""
    import numpy as np
    lines, marks = [], []
    for ax in figure.axes:
        for line in ax.get_lines():
            points = line.get_transform().transform(np.asarray(line.get_xydata(), dtype=float))
            points = points[np.all(np.isfinite(points), axis=1)]
            lines.append([tuple(p) for p in points])
        for collection in ax.collections:
            if hasattr(collection, "get_segments"):
                transform = collection.get_transform()
                for segment in collection.get_segments():
                    lines.append([tuple(p) for p in transform.transform(np.asarray(segment, dtype=float))])
            elif collection.get_offsets() is not None and len(collection.get_sizes()):
                offsets = collection.get_offset_transform().transform(np.asarray(collection.get_offsets()))
                sizes = np.resize(collection.get_sizes(), len(offsets))
                for centre, size in zip(offsets, sizes):
                    if np.all(np.isfinite(centre)):
                        marks.append((tuple(centre), np.sqrt(size) / 2 * figure.dpi / 72))
    return lines, marks


class LegendsHideNothing(PlotCase):
    """Each legend stands where it hides no data of any panel, and wholly in
    the picture: the sample objects 3 (a planet: its encounter at t = 152.2,
    Dm/R = 1.8, lies in its panel's lower left corner) and 12, and object 12
    with two runs."""

    @classmethod
    def setUpClass(cls):
        cls.samples = tempfile.mkdtemp(prefix="objhist-plot-legends-")
        cls.addClassCleanup(shutil.rmtree, cls.samples, True)
        sample_histories(cls.samples, (3, 12))
        cls.two_runs = os.path.join(cls.samples, "runs")
        os.mkdir(cls.two_runs)
        for name, data in zip(("evo0012.dat", "enc0012.dat"), two_runs()):
            with open(os.path.join(cls.two_runs, name), "wb") as stream:
                stream.write(data)
        cls.program = load_program()

    def test_no_legend_box_meets_a_line_or_a_mark(self):
        cases = [
            ("object 3", os.path.join(self.samples, "evo0003.dat"), 2),
            ("object 12", os.path.join(self.samples, "evo0012.dat"), 2),
            ("object 12, two runs", os.path.join(self.two_runs, "evo0012.dat"), 2),
            ("object 12 without encounters", os.path.join(self.samples, "evo0012.dat"), 1),
        ]
        for name, orbit_file, legend_count in cases:
            with self.subTest(name):
                args = [orbit_file, "-o", self.path("out.png")] + (["--no-encounters"] if legend_count == 1 else [])
                status, figures = figure_of(self.program, args)
                self.assertEqual((status, len(figures)), (0, 1))
                figure = figures[0]
                self.addCleanup(matplotlib.pyplot.close, figure)
                figure.canvas.draw()
                renderer = figure.canvas.get_renderer()
                legends = [ax.get_legend() for ax in figure.axes if ax.get_legend() is not None] + figure.legends
                self.assertEqual(len(legends), legend_count)
                lines, marks = drawn_data(figure)
                self.assertGreaterEqual(len(lines), 8)  # a, q, Q, e, i and the end in each panel
                if legend_count > 1:
                    self.assertGreater(len(marks), 4)
                width, height = figure.canvas.get_width_height()
                for legend in legends:
                    box = legend.get_window_extent(renderer)
                    box = (box.x0, box.y0, box.x1, box.y1)
                    self.assertTrue(0 <= box[0] < box[2] <= width and 0 <= box[1] < box[3] <= height, box)
                    for points in lines:
                        for start, end in zip(points, points[1:] or points):
                            self.assertFalse(segment_meets_box(start, end, box), (legend.get_texts()[0].get_text(),
                                                                                   start, end, box))
                    for (x, y), radius in marks:
                        grown = (box[0] - radius, box[1] - radius, box[2] + radius, box[3] + radius)
                        self.assertFalse(grown[0] <= x <= grown[2] and grown[1] <= y <= grown[3],
                                         (legend.get_texts()[0].get_text(), x, y, box))
                    # Outside every panel, hiding not even a band or the grid.
                    for ax in figure.axes:
                        panel = ax.get_window_extent(renderer)
                        self.assertFalse(panel.x0 < box[2] and box[0] < panel.x1 and panel.y0 < box[3]
                                         and box[1] < panel.y1, (ax.get_gid(), box))


class PlanetEncounters(LegendCase):
    """In a planet's plot the encounters are coloured by the other body, its
    particle; the most frequent are named and the rest drawn as others."""

    def test_encounters_coloured_by_the_other_body(self):
        planet_orbit = text_of([ORBIT_HEADER] + [orbit_record(100.0 * k, 9.5, 0.05, 1.3, obj=3) for k in range(10)])
        particle_orbit = text_of([ORBIT_HEADER] + [orbit_record(100.0 * k, 9.5, 0.05, 1.3, obj=5) for k in range(10)])
        # name, object, its orbit, its encounters, groups and their marks, legend texts
        cases = [
            ("a planet and two particles", "3", planet_orbit,
             [encounter_record(150, 1.8, pla=3, par=14), encounter_record(450, 12.7, pla=3, par=36),
              encounter_record(620, 30.1, pla=3, par=14)],
             {"particle-14": 2, "particle-36": 1},
             ["encounters of planet 3, by particle", "particle 14, 2 encounters", "particle 36, 1 encounter"]),
            ("an object that is planet and particle", "5", particle_orbit,
             [encounter_record(150, 1.8, pla=5, par=14), encounter_record(450, 12.7, pla=2, par=5)],
             {"particle-14": 1, "planet-2": 1},
             ["encounters by the other body", "particle 14, 1 encounter", "planet 2, 1 encounter"]),
            ("a particle of asterisks", "3", planet_orbit,
             [encounter_record(150, 1.8, pla=3, par=14), encounter_record(450, 12.7, pla=3, par=36)[:41] + "*" * 5],
             {"particle-14": 1, "others": 1},
             ["encounters of planet 3, by particle", "particle 14, 1 encounter", "others (1 not known), 1 encounter"]),
            ("ten particles: eight named, the others together", "3", planet_orbit,
             [encounter_record(10.0 * k, 2.0 + k, pla=3, par=20 + k) for k in range(10)]
             + [encounter_record(200.0 + k, 3.0, pla=3, par=29) for k in range(3)]
             + [encounter_record(300.0 + k, 3.0, pla=3, par=24) for k in range(2)],
             dict([("particle-29", 4), ("particle-24", 3)]
                  + [("particle-%d" % n, 1) for n in (20, 21, 22, 23, 25, 26)] + [("others", 2)]),
             ["particle 29, 4 encounters", "particle 24, 3 encounters", "particle 20, 1 encounter",
              "particle 26, 1 encounter", "others (particles 27, 28), 2 encounters"]),
        ]
        for name, number, orbit, records, marks, words in cases:
            with self.subTest(name):
                for entry in os.listdir(self.dir):
                    if entry.endswith(".dat"):
                        os.remove(self.path(entry))
                self.write("evo%04d.dat" % int(number), orbit)
                self.write("enc%04d.dat" % int(number), text_of([ENCOUNTER_HEADER] + records))
                texts = self.texts(number)
                for each in words:
                    self.assertIn(each, texts)
                groups = svg_groups(self.path("out.svg"))
                drawn = {name[len("encounters-"):]: group for name, group in groups.items()
                         if name and name.startswith("encounters-")}
                self.assertEqual({body: len(mark_fills(group[0])) for body, group in drawn.items()}, marks)
                # One colour for each body, its own: grey for the others.
                fills = {body: set(mark_fills(group[0])) for body, group in drawn.items()}
                self.assertTrue(all(len(colours) == 1 for colours in fills.values()), fills)
                colours = [next(iter(colours)) for colours in fills.values()]
                self.assertEqual(len(set(colours)), len(colours), fills)
                if "others" in fills:
                    self.assertEqual(fills["others"], {"#7f7f7f"})
                # The times across the element panels take the body's colour.
                for body, colour in fills.items():
                    times = groups["encounter-times-" + body]
                    self.assertEqual(len(times), 4)
                    self.assertEqual(set(line_style(group)[0] for group in times), colour)

    def test_the_sample_planet(self):
        sample_histories(self.dir, (3,))
        texts = self.texts("3")
        # Its 29 encounters with 11 particles: the 8 with most encounters named.
        for words in ("encounters of planet 3, by particle", "particle 8, 4 encounters", "particle 27, 4 encounters",
                      "particle 36, 4 encounters", "particle 10, 3 encounters", "particle 12, 3 encounters",
                      "particle 33, 3 encounters", "particle 14, 2 encounters", "particle 17, 2 encounters",
                      "others (particles 21, 28, 35), 4 encounters"):
            with self.subTest(words):
                self.assertIn(words, texts)
        self.assertFalse(any(re.match("planet 3", text) for text in texts), texts)


class Units(LegendCase):
    """--time-unit and --length-unit in the labels of the axes and the times
    of the legends; none by default."""

    def test_units_in_the_labels(self):
        orbit, encounters = two_runs()
        self.write("evo0012.dat", orbit)
        self.write("enc0012.dat", encounters)
        # arguments, texts there, texts not there
        cases = [
            ([], ["t", "a, q, Q", "end of orbit history (t = 9750, 26000)", "run 1, t = 0 to 26000"],
             ["t [yr]", "a, q, Q [AU]"]),
            (["--time-unit", "yr"], ["t [yr]", "a, q, Q", "end of orbit history (t = 9750, 26000 yr)",
                                     "run 1, t = 0 to 26000 yr", "run 2, t = 0 to 9750 yr"],
             ["t", "a, q, Q [yr]", "a, q, Q [AU]"]),
            (["--length-unit", "AU"], ["t", "a, q, Q [AU]", "end of orbit history (t = 9750, 26000)"],
             ["t [AU]", "t [yr]"]),
            (["--time-unit", "d", "--length-unit", "km"], ["t [d]", "a, q, Q [km]", "e", "i", "Dm/R"],
             ["t", "a, q, Q", "e [km]", "Dm/R [km]"]),
            (["--time-unit", "10$^3$ yr"], ["t [10$^3$ yr]", "run 1, t = 0 to 26000 10$^3$ yr"], ["t"]),
            (["--time-unit", "", "--length-unit", ""], ["t", "a, q, Q"], ["t []", "a, q, Q []"]),
        ]
        for args, there, not_there in cases:
            with self.subTest(args):
                texts = self.texts("12", *args)
                for words in there:
                    self.assertIn(words, texts)
                for words in not_there:
                    self.assertNotIn(words, texts)

    def test_the_options_in_the_help(self):
        outcome = self.plot("--help")
        self.assertEqual((outcome.status, outcome.stderr), (0, ""))
        for words in ("--time-unit TEXT", "--length-unit TEXT"):
            self.assertIn(words, outcome.stdout)


if __name__ == "__main__":
    unittest.main()
