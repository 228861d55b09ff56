"""objhist-plot run as a user runs it: the pictures it draws, what it says,
its failures and its installed layout."""

import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

import plot_support as support
from plot_support import ENCOUNTER_HEADER, ORBIT_HEADER, encounter_record, orbit_record, run_program, text_of

import matplotlib
matplotlib.use("Agg")
import matplotlib.image  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"

# The colours of the picture: the element panels and the planets of the
# sample encounters (2 and 3), and the end of the orbit history.
COLOURS = {"a": "#1f77b4", "e": "#d62728", "i": "#2ca02c", "planet 2": "#ff7f0e", "planet 3": "#17becf",
           "end": "#000000"}

# The sample encounters of object 12: times by planet.
SAMPLE_ENCOUNTERS = {2: [3187.417, 17403.220], 3: [9560.082, 9560.968, 26111.501]}


def rgb(colour):
    return np.array([int(colour[k:k + 2], 16) / 255 for k in (1, 3, 5)])


def pixels_of(picture, colour, tolerance=0.02):
    return int(np.count_nonzero(np.all(np.abs(picture[:, :, :3] - rgb(colour)) <= tolerance, axis=2)))


def svg_groups(path):
    """The groups of an SVG picture by their id: id -> list of elements."""
    groups = {}
    for group in ElementTree.parse(path).getroot().iter(SVG + "g"):
        groups.setdefault(group.get("id"), []).append(group)
    return groups


def path_ends_x(group):
    """The x of the first and the last point of the line of a group of an SVG
    picture (the ends of a line are kept, whatever points between them its
    drawing leaves out)."""
    points = next(group.iter(SVG + "path")).get("d").replace("M", " ").replace("L", " ").split()
    return float(points[0]), float(points[-2])


def marker_positions(group):
    """The x, y of the marks of a scatter group of an SVG picture."""
    return [(float(use.get("x")), float(use.get("y"))) for use in group.iter(SVG + "use")]


def cut_before_a_whole_run(name, whole, left):
    """A sample history file as two runs leave it when the first was killed:
    its header, its first records whole and the first characters of the next,
    a line end the next run added, then the next run whole."""
    lines = support.sample_text(name).splitlines(True)
    return b"".join(lines[:1 + whole]) + lines[1 + whole][:left] + b"\n" + b"".join(lines)


# The sample files with their first run cut short: 40 orbit records whole
# (up to t = 9750) and 50 characters of the record on line 42; 2 encounters
# whole (planets 2 and 3) and 30 characters on line 4.
CUT_ORBIT = cut_before_a_whole_run("evo0012.dat", 40, 50)
CUT_ENCOUNTERS = cut_before_a_whole_run("enc0012.dat", 2, 30)
CUT_ORBIT_SAID = ("evo0012.dat, line 42: left out of the plot, a record cut short (50 characters, a record of an "
                  "orbit history file has 68): the run that wrote it ended there")
CUT_ENCOUNTERS_SAID = ("enc0012.dat, line 4: left out of the plot, a record cut short (30 characters, a record of an "
                       "encounter history file has 46): the run that wrote it ended there")


class Outcome:
    def __init__(self, done):
        self.status = done.returncode
        self.stdout = done.stdout.decode("utf-8", "replace")
        self.stderr = done.stderr.decode("utf-8", "replace")


class PlotCase(support.ScratchCase):
    def plot(self, *args, cwd=None, **changes):
        return Outcome(run_program(args, cwd or self.dir, **changes))

    def assertQuiet(self, outcome):
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr), (0, "", ""))

    def assertSaid(self, outcome, *lines):
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                         (0, "", "".join("objhist-plot: %s\n" % line for line in lines)))

    def panels(self, groups):
        return sorted(name for name in groups if name and name.startswith("panel-"))

    def svg_texts(self, *args):
        """The run of objhist-plot with args, drawn to an SVG whose text is
        kept as text (a matplotlibrc of the test's own says so), and the texts
        of that picture."""
        config = self.path("mplconfig")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "matplotlibrc"), "w") as stream:
            stream.write("svg.fonttype: none\n")
        outcome = self.plot(*args, "-o", "out.svg", MPLCONFIGDIR=config)
        if outcome.status != 0:
            return outcome, []
        root = ElementTree.parse(self.path("out.svg")).getroot()
        return outcome, [" ".join("".join(text.itertext()).split()) for text in root.iter(SVG + "text")]


class SamplePicture(PlotCase):
    """Sample object 12 drawn to PNG, SVG and PDF from its two history files."""

    @classmethod
    def setUpClass(cls):
        cls.samples = tempfile.mkdtemp(prefix="objhist-plot-sample-")
        cls.addClassCleanup(shutil.rmtree, cls.samples, True)
        for name in ("evo0012.dat", "enc0012.dat"):
            shutil.copy(os.path.join(support.EXPECTED, name), cls.samples)
        cls.outcomes = {fmt: Outcome(run_program(["12", "-o", "object12." + fmt], cls.samples))
                        for fmt in ("png", "svg", "pdf")}

    def test_each_format_is_drawn_without_a_word(self):
        for fmt, outcome in self.outcomes.items():
            with self.subTest(fmt):
                self.assertQuiet(outcome)
        self.assertEqual(sorted(os.listdir(self.samples)),
                         ["enc0012.dat", "evo0012.dat", "object12.pdf", "object12.png", "object12.svg"])

    def test_png_read_back_has_its_size_its_drawing_and_the_panels_colours(self):
        picture = matplotlib.image.imread(os.path.join(self.samples, "object12.png"))
        self.assertEqual(picture.shape[:2], (1150, 1000))
        white = np.all(picture[:, :, :3] > 0.99, axis=2)
        self.assertGreater(np.count_nonzero(~white) / white.size, 0.05)
        self.assertLess(np.count_nonzero(~white) / white.size, 0.6)
        for name, colour in COLOURS.items():
            with self.subTest(name):
                self.assertGreater(pixels_of(picture, colour), 100)

    def test_png_panels_stand_one_above_the_other(self):
        picture = matplotlib.image.imread(os.path.join(self.samples, "object12.png"))
        rows = {name: np.nonzero(np.any(np.all(np.abs(picture[:, :, :3] - rgb(COLOURS[name])) <= 0.02, axis=2),
                                        axis=1))[0]
                for name in ("a", "e", "i")}
        # Each element's colour is found in its own band of rows: a above e above i
        # (the legend of a takes a's colour as well, inside a's panel).
        self.assertLess(rows["a"].max(), rows["e"].min())
        self.assertLess(rows["e"].max(), rows["i"].min())

    def test_svg_has_its_panels_lines_and_end_of_history(self):
        groups = svg_groups(os.path.join(self.samples, "object12.svg"))
        self.assertEqual(self.panels(groups), ["panel-a", "panel-e", "panel-encounters", "panel-i"])
        for line in ("a-run-1", "q-run-1", "Q-run-1", "e-run-1", "i-run-1", "qQ-band-run-1"):
            with self.subTest(line):
                self.assertEqual(len(groups.get(line, [])), 1)
        # The end of the orbit history is marked in all four panels.
        self.assertEqual(len(groups["orbit-end"]), 4)

    def test_svg_has_one_mark_for_each_encounter_at_its_time(self):
        groups = svg_groups(os.path.join(self.samples, "object12.svg"))
        marks = {planet: marker_positions(groups["encounters-planet-%d" % planet][0]) for planet in SAMPLE_ENCOUNTERS}
        self.assertEqual({planet: len(at) for planet, at in marks.items()}, {2: 2, 3: 3})
        # The marks stand at their times: one linear map from t to x for all five.
        pairs = sorted((t, x) for planet, times in SAMPLE_ENCOUNTERS.items()
                       for t, (x, _) in zip(times, marks[planet]))
        (t0, x0), (t1, x1) = pairs[0], pairs[-1]
        for t, x in pairs:
            self.assertAlmostEqual(x, x0 + (t - t0) * (x1 - x0) / (t1 - t0), delta=0.5)
        # Dm/R on a log scale, larger distances higher up: 212.6 > 38.5 > 5.8 > 0.9.
        heights = {t: y for planet, times in SAMPLE_ENCOUNTERS.items() for t, (_, y) in zip(times, marks[planet])}
        self.assertLess(heights[3187.417], heights[9560.082])
        self.assertLess(heights[9560.082], heights[17403.220])
        self.assertLess(heights[17403.220], heights[26111.501])
        # Each encounter's time is marked across all four panels, by planet.
        for planet, times in SAMPLE_ENCOUNTERS.items():
            lines = groups["encounter-times-planet-%d" % planet]
            self.assertEqual([len(list(g.iter(SVG + "path"))) for g in lines], [len(times)] * 4)

    def test_pdf_is_a_whole_pdf_file(self):
        with open(os.path.join(self.samples, "object12.pdf"), "rb") as stream:
            data = stream.read()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertTrue(data.rstrip().endswith(b"%%EOF"))

    def test_the_same_picture_from_the_file_names(self):
        outcome = self.plot(os.path.join(self.samples, "evo0012.dat"), "-o", "by-name.svg")
        self.assertQuiet(outcome)
        groups = svg_groups(self.path("by-name.svg"))
        self.assertEqual(len(groups["encounters-planet-3"][0].findall(".//" + SVG + "use")), 3)


class DefaultOutput(PlotCase):
    def test_without_a_display_the_picture_goes_to_evoNNNN_png(self):
        self.copy_samples()
        outcome = self.plot("12")
        self.assertSaid(outcome, "no display: the picture is in evo0012.png")
        self.assertEqual(self.files(), ["enc0012.dat", "evo0012.dat", "evo0012.png"])
        self.assertEqual(matplotlib.image.imread(self.path("evo0012.png")).shape[:2], (1150, 1000))

    def test_the_picture_of_a_file_elsewhere_goes_to_the_current_directory(self):
        data = os.path.join(self.dir, "data")
        os.mkdir(data)
        self.copy_samples(data)
        work = self.path("work")
        os.mkdir(work)
        outcome = self.plot(os.path.join(data, "evo0012.dat"), cwd=work)
        self.assertSaid(outcome, "no display: the picture is in evo0012.png")
        self.assertEqual(self.files(work), ["evo0012.png"])

    def test_a_display_that_does_not_answer(self):
        self.copy_samples()
        outcome = self.plot("12", DISPLAY=":97", XDG_RUNTIME_DIR=self.dir)
        self.assertSaid(outcome, "no window can be opened here: the picture is in evo0012.png")
        self.assertIn("evo0012.png", self.files())

    def test_four_digits_name_the_files_of_any_object_number(self):
        for argument, name in (("7", "0007"), ("0007", "0007"), ("305", "0305"), ("9999", "9999"), ("0", "0000")):
            with self.subTest(argument):
                self.write("evo%s.dat" % name, support.sample_text("evo0012.dat"))
                self.write("enc%s.dat" % name, support.sample_text("enc0012.dat"))
                self.assertQuiet(self.plot(argument, "-o", "x%s.svg" % name))
                self.assertIn("panel-encounters", svg_groups(self.path("x%s.svg" % name)))


class SeveralRuns(PlotCase):
    def setUp(self):
        super().setUp()
        orbit = support.sample_text("evo0012.dat")
        encounters = support.sample_text("enc0012.dat")
        # A second run over the first 40 snapshots and the first 3 encounters.
        self.write("evo0012.dat", orbit + b"".join(orbit.splitlines(True)[:41]))
        self.write("enc0012.dat", encounters + b"".join(encounters.splitlines(True)[:4]))

    def test_every_run_is_drawn_as_a_line_of_its_own(self):
        self.assertQuiet(self.plot("12", "-o", "all.svg"))
        groups = svg_groups(self.path("all.svg"))
        for line in ("a-run-1", "a-run-2", "e-run-1", "e-run-2", "i-run-1", "i-run-2"):
            self.assertIn(line, groups)
        self.assertEqual(len(marker_positions(groups["encounters-planet-3"][0])), 5)
        # Both ends of the orbit history, t = 9750 and 26000, in four panels.
        self.assertEqual(len(groups["orbit-end"]), 8)

    def test_last_draws_the_last_run_of_each_file(self):
        self.assertQuiet(self.plot("12", "--last", "-o", "last.svg"))
        groups = svg_groups(self.path("last.svg"))
        self.assertIn("a-run-2", groups)
        self.assertNotIn("a-run-1", groups)
        self.assertEqual(len(marker_positions(groups["encounters-planet-3"][0])), 2)
        self.assertEqual(len(marker_positions(groups["encounters-planet-2"][0])), 1)
        self.assertEqual(len(groups["orbit-end"]), 4)

    def test_last_says_when_the_files_hold_different_numbers_of_runs(self):
        self.write("enc0012.dat", support.sample_text("enc0012.dat"))
        outcome = self.plot("12", "--last", "-o", "last.png")
        self.assertSaid(outcome, "evo0012.dat holds 2 runs and enc0012.dat 1: their last runs may come "
                                 "from different runs of objhist")
        self.assertIn("last.png", self.files())


class LeftOutValues(PlotCase):
    """Fields of asterisks and infinite values are left out, counted and said."""

    def test_orbit_fields_of_asterisks_and_infinite_values(self):
        records = [orbit_record(250.0 * k, 5 + 0.01 * k, 0.1, 2.0) for k in range(12)]
        def put(k, start, piece):
            records[k] = records[k][:start] + piece + records[k][start + len(piece):]
        put(2, 14, "*" * 12)          # a
        put(3, 26, "*" * 9)           # e
        put(5, 14, "*" * 12)          # a
        put(6, 0, "*" * 14)           # t: the whole record, its a of asterisks not counted again
        put(6, 14, "*" * 12)
        put(7, 35, "    inf")         # i
        put(8, 26, "     -inf")       # e
        put(9, 42, "*" * 7)           # nodo: not drawn, not said
        self.write("evo0012.dat", text_of([ORBIT_HEADER] + records))
        self.write("enc0012.dat", text_of([ENCOUNTER_HEADER]))
        outcome = self.plot("12", "-o", "out.svg")
        self.assertSaid(outcome,
                        "evo0012.dat: left out of the plot, 4 fields of asterisks (values too wide for their "
                        "columns): t (its record) on line 8; a on lines 4, 7; e on line 5",
                        "evo0012.dat: left out of the plot, 2 infinite values: e on line 10; i on line 9")
        groups = svg_groups(self.path("out.svg"))
        self.assertIn("notes", groups)

    def test_encounter_fields_of_asterisks(self):
        self.write("evo0012.dat", support.sample_text("evo0012.dat"))
        records = [encounter_record(1000.0 * k, 2.0 + k, pla=2 + k % 2) for k in range(1, 9)]
        records[1] = records[1][:14] + "*" * 7 + records[1][21:]      # Dm/R: no mark, its time still shown
        records[2] = records[2][:36] + "*" * 5 + records[2][41:]      # Pla: the encounter left out
        records[3] = "*" * 14 + records[3][14:]                       # t enc: the encounter left out
        records[4] = records[4][:21] + "*" * 6 + records[4][27:]      # Vp: not drawn, not said
        self.write("enc0012.dat", text_of([ENCOUNTER_HEADER] + records))
        outcome = self.plot("12", "-o", "out.svg")
        self.assertSaid(outcome, "enc0012.dat: left out of the plot, 3 fields of asterisks (values too wide for "
                                 "their columns): t enc (its record) on line 5; Dm/R on line 3; "
                                 "Pla (its record) on line 4")
        groups = svg_groups(self.path("out.svg"))
        marks = sum(len(marker_positions(groups["encounters-planet-%d" % p][0])) for p in (2, 3))
        self.assertEqual(marks, 5)
        times = sum(len(list(groups["encounter-times-planet-%d" % p][0].iter(SVG + "path"))) for p in (2, 3))
        self.assertEqual(times, 6)

    def test_many_lines_are_said_up_to_five(self):
        records = [orbit_record(10.0 * k, 5, 0.1, 2.0) for k in range(20)]
        for k in range(3, 11):
            records[k] = records[k][:35] + "*" * 7 + records[k][42:]
        self.write("evo0012.dat", text_of([ORBIT_HEADER] + records))
        outcome = self.plot("evo0012.dat", "-o", "out.png")
        self.assertSaid(outcome,
                        "no encounter history file enc0012.dat: no encounters drawn",
                        "evo0012.dat: left out of the plot, 8 fields of asterisks (values too wide for their "
                        "columns): i on lines 5, 6, 7, 8, 9 and 3 more")


class CutRecords(PlotCase):
    """A record cut short where a run ended (killed, a crash) is left out and
    said; the runs before and after it are drawn."""

    def test_a_record_cut_short_between_two_runs(self):
        self.write("evo0012.dat", CUT_ORBIT)
        self.write("enc0012.dat", CUT_ENCOUNTERS)
        outcome = self.plot("12", "-o", "out.svg")
        self.assertSaid(outcome, CUT_ORBIT_SAID, CUT_ENCOUNTERS_SAID)
        self.assertEqual(self.files(), ["enc0012.dat", "evo0012.dat", "out.svg"])
        groups = svg_groups(self.path("out.svg"))
        for line in ("a-run-1", "a-run-2", "q-run-1", "q-run-2", "e-run-1", "e-run-2", "i-run-1", "i-run-2"):
            with self.subTest(line):
                self.assertEqual(len(groups.get(line, [])), 1)
        self.assertNotIn("a-run-3", groups)
        # The ends of both runs, t = 9750 and 26000, in the four panels; the
        # first run's lines from t = 0 to its end, the second's to its own.
        self.assertEqual(len(groups["orbit-end"]), 8)
        ends = sorted(set(path_ends_x(group)[0] for group in groups["orbit-end"]))
        self.assertEqual(len(ends), 2)
        start = path_ends_x(groups["a-run-2"][0])[0]
        for line in ("a", "q", "e", "i"):
            with self.subTest(line):
                self.assertEqual(path_ends_x(groups["%s-run-1" % line][0]), (start, ends[0]))
                self.assertEqual(path_ends_x(groups["%s-run-2" % line][0]), (start, ends[1]))
        self.assertAlmostEqual((ends[0] - start) / (ends[1] - start), 9750 / 26000, delta=1e-4)
        # The first run's 2 encounters and the second's 5, by planet, at their
        # times: one linear map from t to x for all seven.
        marks = {planet: sorted(marker_positions(groups["encounters-planet-%d" % planet][0]))
                 for planet in (2, 3)}
        times = {2: [3187.417, 3187.417, 17403.220], 3: [9560.082, 9560.082, 9560.968, 26111.501]}
        self.assertEqual({planet: len(at) for planet, at in marks.items()}, {2: 3, 3: 4})
        pairs = sorted((t, x) for planet in (2, 3) for t, (x, _) in zip(times[planet], marks[planet]))
        (t0, x0), (t1, x1) = pairs[0], pairs[-1]
        for t, x in pairs:
            self.assertAlmostEqual(x, x0 + (t - t0) * (x1 - x0) / (t1 - t0), delta=0.5)
        self.assertIn("notes", groups)

    def test_records_cut_short_of_the_runs_drawn_are_said(self):
        orbit = support.sample_text("evo0012.dat")
        lines = orbit.splitlines(True)
        # The last run killed: its header, 10 records whole and 50 characters.
        killed_last = orbit + b"".join(lines[:11]) + lines[11][:50]
        encounters = support.sample_text("enc0012.dat")
        cases = [
            ("the last line without its line end", killed_last, encounters, ["12", "-o", "out.png"],
             ["evo0012.dat, line 118: left out of the plot, a record cut short (50 characters, a record of an "
              "orbit history file has 68): the run that wrote it ended there"], "out.png"),
            ("the last run's, drawn alone", killed_last, encounters, ["12", "--last", "-o", "out.png"],
             ["evo0012.dat holds 2 runs and enc0012.dat 1: their last runs may come from different runs of "
              "objhist",
              "evo0012.dat, line 118: left out of the plot, a record cut short (50 characters, a record of an "
              "orbit history file has 68): the run that wrote it ended there"], "out.png"),
            ("runs not drawn", CUT_ORBIT, CUT_ENCOUNTERS, ["12", "--last", "-o", "out.png"], [], "out.png"),
            ("before the picture's place is said", CUT_ORBIT, encounters, ["12"],
             [CUT_ORBIT_SAID, "no display: the picture is in evo0012.png"], "evo0012.png"),
        ]
        for name, orbit_data, encounter_data, args, said, picture in cases:
            with self.subTest(name):
                for entry in os.listdir(self.dir):
                    os.remove(self.path(entry))
                self.write("evo0012.dat", orbit_data)
                self.write("enc0012.dat", encounter_data)
                self.assertSaid(self.plot(*args), *said)
                self.assertEqual(self.files(), sorted(["enc0012.dat", "evo0012.dat", picture]))
                self.assertEqual(matplotlib.image.imread(self.path(picture)).shape[:2], (1150, 1000))


class EncounterFiles(PlotCase):
    def setUp(self):
        super().setUp()
        self.write("evo0012.dat", support.sample_text("evo0012.dat"))

    def test_without_an_encounter_history_file_three_panels_and_a_note(self):
        outcome = self.plot("12", "-o", "out.svg")
        self.assertSaid(outcome, "no encounter history file enc0012.dat: no encounters drawn")
        self.assertEqual(self.panels(svg_groups(self.path("out.svg"))), ["panel-a", "panel-e", "panel-i"])

    def test_no_encounters_draws_three_panels_without_a_word(self):
        self.write("enc0012.dat", support.sample_text("enc0012.dat"))
        self.assertQuiet(self.plot("12", "--no-encounters", "-o", "out.svg"))
        groups = svg_groups(self.path("out.svg"))
        self.assertEqual(self.panels(groups), ["panel-a", "panel-e", "panel-i"])
        self.assertFalse(any(name and name.startswith("encounter") for name in groups))

    def test_encounters_names_the_file(self):
        self.write("others.dat", support.sample_text("enc0012.dat"))
        self.assertQuiet(self.plot("12", "--encounters", "others.dat", "-o", "out.svg"))
        self.assertEqual(len(marker_positions(svg_groups(self.path("out.svg"))["encounters-planet-3"][0])), 3)

    def test_a_file_of_another_name_has_no_encounter_file_beside_it(self):
        os.rename(self.path("evo0012.dat"), self.path("history.dat"))
        self.write("enc0012.dat", support.sample_text("enc0012.dat"))
        self.assertQuiet(self.plot("history.dat", "-o", "out.svg"))
        self.assertEqual(self.panels(svg_groups(self.path("out.svg"))), ["panel-a", "panel-e", "panel-i"])

    def test_encounter_times_across_the_panels_up_to_200_encounters(self):
        for count, marked in ((200, True), (201, False)):
            with self.subTest(count=count):
                records = [encounter_record(10.0 * k, 1.0 + k, pla=2) for k in range(count)]
                self.write("enc0012.dat", text_of([ENCOUNTER_HEADER] + records))
                self.assertQuiet(self.plot("12", "-o", "out.svg"))
                groups = svg_groups(self.path("out.svg"))
                self.assertEqual(len(marker_positions(groups["encounters-planet-2"][0])), count)
                self.assertEqual("encounter-times-planet-2" in groups, marked)

    def test_an_encounter_file_without_encounters(self):
        for name, data in (("header only", text_of([ENCOUNTER_HEADER])), ("empty", b"")):
            with self.subTest(name):
                self.write("enc0012.dat", data)
                self.assertQuiet(self.plot("12", "-o", "out.svg"))
                groups = svg_groups(self.path("out.svg"))
                self.assertIn("panel-encounters", groups)
                self.assertFalse(any(name and name.startswith("encounter") for name in groups))


class Texts(PlotCase):
    """The words of the picture, read from an SVG whose text is kept as text
    (a matplotlibrc of the test's own says so)."""

    def texts(self, *args):
        outcome, texts = self.svg_texts(*args)
        self.assertEqual(outcome.status, 0, outcome.stderr)
        return texts

    def test_titles_and_legends_of_the_sample(self):
        self.copy_samples()
        texts = self.texts("12")
        for words in ("Object 12", "evo0012.dat (1 run), enc0012.dat (1 run)", "a", "q = a(1\u2212e), Q = a(1+e)",
                      "end of orbit history (t = 26000)", "encounters by planet", "planet 2, 2 encounters",
                      "planet 3, 3 encounters", "a, q, Q", "e", "i", "Dm/R", "t"):
            with self.subTest(words):
                self.assertIn(words, texts)

    def test_a_planet_that_is_the_object(self):
        orbit = [orbit_record(100.0 * k, 9.5, 0.05, 1.3, obj=3) for k in range(10)]
        self.write("evo0003.dat", text_of([ORBIT_HEADER] + orbit))
        self.write("enc0003.dat", text_of([ENCOUNTER_HEADER, encounter_record(150, 1.8, pla=3, par=14),
                                           encounter_record(450, 12.7, pla=3, par=36)]))
        texts = self.texts("3")
        self.assertIn("Object 3", texts)
        # The object is the planet of its encounters: they are told by their particles.
        self.assertIn("encounters of planet 3, by particle", texts)
        self.assertIn("particle 14, 1 encounter", texts)
        self.assertIn("particle 36, 1 encounter", texts)

    def test_several_runs_and_values_left_out(self):
        good = orbit_record(0, 5, 0.1, 1)
        self.write("evo0012.dat", text_of([ORBIT_HEADER, good, ORBIT_HEADER, good[:14] + "*" * 12 + good[26:],
                                           orbit_record(10, 5, 0.1, 1)]))
        self.write("enc0012.dat", text_of([ENCOUNTER_HEADER, encounter_record(5, 1.5, pla=2)]))
        texts = self.texts("12")
        self.assertIn("evo0012.dat (2 runs), enc0012.dat (1 run)", texts)
        self.assertIn("end of orbit history (t = 0, 10)", texts)
        self.assertIn("planet 2, 1 encounter", texts)
        self.assertIn("evo0012.dat: left out of the plot, 1 field of asterisks", texts)
        texts = self.texts("12", "--last")
        self.assertIn("evo0012.dat (last of 2 runs), enc0012.dat (1 run)", texts)

    def test_records_cut_short_are_noted(self):
        self.write("evo0012.dat", CUT_ORBIT)
        self.write("enc0012.dat", CUT_ENCOUNTERS)
        texts = self.texts("12")
        self.assertIn("evo0012.dat (2 runs), enc0012.dat (2 runs)", texts)
        self.assertIn("end of orbit history (t = 9750, 26000)", texts)
        self.assertIn("planet 2: 1 in run 1, 2 in run 2", texts)
        self.assertIn("planet 3: 1 in run 1, 3 in run 2", texts)
        self.assertIn("evo0012.dat: left out of the plot, 1 record cut short", texts)
        self.assertIn("enc0012.dat: left out of the plot, 1 record cut short", texts)
        good = orbit_record(0, 5, 0.1, 1)
        self.write("evo0012.dat", text_of([ORBIT_HEADER, good]) + good[:30].encode("ascii") + b"\n"
                   + text_of([ORBIT_HEADER, good[:14] + "*" * 12 + good[26:], orbit_record(10, 5, 0.1, 1)])
                   + good[:20].encode("ascii"))
        texts = self.texts("12", "--no-encounters")
        self.assertIn("evo0012.dat: left out of the plot, 2 records cut short and 1 field of asterisks", texts)


class Failures(PlotCase):
    """Each failure: one line on standard error, status 1, nothing written."""

    def check(self, args, message, setup=None, prefix=(), program=None):
        if setup:
            setup()
        before = self.files()
        done = run_program(args, self.dir, program=program, prefix=prefix)
        outcome = Outcome(done)
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr), (1, "", "objhist-plot: %s\n" % message))
        self.assertEqual(self.files(), before)

    def samples(self):
        self.copy_samples()

    def test_failures(self):
        good = orbit_record(0, 5, 0.1, 1)
        cases = [
            ("no orbit history file for the object", ["12"], None,
             "cannot read evo0012.dat: No such file or directory"),
            ("no such file", ["runs/evo0012.dat"], None,
             "cannot read runs/evo0012.dat: No such file or directory"),
            ("a directory", ["."], None, "cannot read .: Is a directory"),
            ("not a history file", ["12"], lambda: self.write("evo0012.dat", b"hello\n"),
             "evo0012.dat: not an orbit history file: its first line is not the header record of one"),
            ("an encounter history file given", ["enc0012.dat"], self.samples,
             "enc0012.dat: not an orbit history file: it is an encounter history file"),
            ("a record cut short", ["12"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good, good, good[:50], good])),
             "evo0012.dat, line 4: record cut short: 50 characters, a record of an orbit history file has 68"),
            ("a record cut short at the end, with its line end", ["12"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good, good[:50]])),
             "evo0012.dat, line 3: record cut short: 50 characters, a record of an orbit history file has 68"),
            ("a record cut short before the header of an encounter history file", ["12"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good, good[:50], ENCOUNTER_HEADER])),
             "evo0012.dat, line 3: record cut short: 50 characters, a record of an orbit history file has 68"),
            ("a field that is no number", ["12"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good[:20] + "x" + good[21:]])),
             "evo0012.dat, line 2: columns 15-26 (a) hold '    5.x00000', which is not an F12.6 field"),
            ("a malformed encounter record", ["12"],
             lambda: (self.samples(), self.write("enc0012.dat", text_of([ENCOUNTER_HEADER, "x"]))),
             "enc0012.dat, line 2: record cut short: 1 characters, a record of an encounter history file has 46"),
            ("an orbit history file as encounters", ["12", "--encounters", "evo0012.dat"], self.samples,
             "evo0012.dat: not an encounter history file: it is an orbit history file"),
            ("no encounter file where one is named", ["12", "--encounters", "none.dat"], self.samples,
             "cannot read none.dat: No such file or directory"),
            ("no records", ["12"], lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, ORBIT_HEADER])),
             "evo0012.dat holds no orbit history records to draw"),
            ("an empty orbit history file", ["12"], lambda: self.write("evo0012.dat", b""),
             "evo0012.dat holds no orbit history records to draw"),
            ("no records in the last run", ["12", "--last"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good, ORBIT_HEADER])),
             "evo0012.dat holds no orbit history records to draw"),
            ("no time that can be drawn", ["12"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, "*" * 14 + good[14:],
                                                         "-inf".rjust(14) + good[14:]])),
             "evo0012.dat: no record of it has a time that can be drawn (each is asterisks or infinite)"),
            ("a failure after values were left out is said alone", ["12", "-o", "none/out.png"],
             lambda: self.write("evo0012.dat", text_of([ORBIT_HEADER, good, good[:14] + "*" * 12 + good[26:]])),
             "cannot write none/out.png: No such file or directory"),
            ("object number out of range", ["10000"], self.samples, "object number 10000 is out of range 0 to 9999"),
            ("negative object number", ["-1"], self.samples, "object number -1 is out of range 0 to 9999"),
            ("negative object number after an option", ["--last", "-12"], self.samples,
             "object number -12 is out of range 0 to 9999"),
            ("negative zero", ["-0"], self.samples, "object number -0 is out of range 0 to 9999"),
            ("negative object number after --", ["--", "-3"], self.samples,
             "object number -3 is out of range 0 to 9999"),
            ("picture format unknown", ["12", "-o", "out.jpg"], self.samples,
             "cannot tell the format of out.jpg: give -o a name ending in .png, .svg or .pdf"),
            ("picture without extension", ["12", "-o", "out"], self.samples,
             "cannot tell the format of out: give -o a name ending in .png, .svg or .pdf"),
            ("picture in a directory that is not there", ["12", "-o", "none/out.png"], self.samples,
             "cannot write none/out.png: No such file or directory"),
            ("no argument", [], None,
             "the following arguments are required: OBJECT | evoNNNN.dat (see objhist-plot --help)"),
            ("unknown option", ["12", "--bogus"], None, "unrecognized arguments: --bogus (see objhist-plot --help)"),
            ("two files", ["12", "13"], None, "unrecognized arguments: 13 (see objhist-plot --help)"),
            ("-o without its file", ["12", "-o"], None,
             "argument -o/--output: expected one argument (see objhist-plot --help)"),
            ("encounters both named and refused", ["12", "--encounters", "x.dat", "--no-encounters"], None,
             "--encounters and --no-encounters exclude each other (see objhist-plot --help)"),
        ]
        for name, args, setup, message in cases:
            with self.subTest(name):
                for entry in os.listdir(self.dir):
                    os.remove(self.path(entry))
                self.check(args, message, setup)

    def test_a_history_file_it_may_not_read(self):
        prefix, program = support.refused_run(self)
        self.copy_samples()
        os.chmod(self.path("evo0012.dat"), 0o200)
        os.chmod(self.dir, 0o777)
        os.chmod(support.MPLCONFIGDIR, 0o777)
        self.check(["12", "-o", "out.png"], "cannot read evo0012.dat: Permission denied", prefix=prefix, program=program)

    def test_an_encounter_history_file_it_may_not_read(self):
        prefix, program = support.refused_run(self)
        self.copy_samples()
        os.chmod(self.path("enc0012.dat"), 0o200)
        os.chmod(self.dir, 0o777)
        os.chmod(support.MPLCONFIGDIR, 0o777)
        self.check(["12", "-o", "out.png"], "cannot read enc0012.dat: Permission denied", prefix=prefix, program=program)


class WithoutLibraries(PlotCase):
    """A Python that lacks matplotlib or NumPy, or has one it cannot import (the
    Debian package only recommends them): the packages to install, one line,
    status 1, nothing written. The program runs without the site directories
    (python3 -S), so that only the stand-ins of the case's library directory
    (on PYTHONPATH) are there."""

    def run_without(self, libraries, *args):
        """Runs the program on the samples with a library directory holding a
        package for each of libraries (name -> its __init__.py)."""
        lib = tempfile.mkdtemp(prefix="objhist-plot-lib-")
        self.addCleanup(shutil.rmtree, lib, True)
        for name, text in libraries.items():
            os.mkdir(os.path.join(lib, name))
            with open(os.path.join(lib, name, "__init__.py"), "w") as stream:
                stream.write(text)
        return Outcome(run_program(args, self.dir, python=[support.PYTHON, "-S"], PYTHONPATH=lib,
                                   PYTHONHOME=None, PYTHONSTARTUP=None))

    def test_the_packages_to_install(self):
        broken = "raise ImportError('libfreetype.so.6: cannot open shared object file')\n"
        cases = [
            ("neither", {}, "needs matplotlib and NumPy: apt install python3-matplotlib python3-numpy"),
            ("NumPy alone", {"numpy": ""}, "needs matplotlib: apt install python3-matplotlib"),
            ("matplotlib alone", {"matplotlib": ""}, "needs NumPy: apt install python3-numpy"),
            ("matplotlib there but not importable", {"numpy": "", "matplotlib": broken},
             "cannot import matplotlib (libfreetype.so.6: cannot open shared object file): "
             "apt install --reinstall python3-matplotlib"),
            ("NumPy there but not importable", {"numpy": broken, "matplotlib": ""},
             "cannot import NumPy (libfreetype.so.6: cannot open shared object file): "
             "apt install --reinstall python3-numpy"),
        ]
        self.copy_samples()
        before = self.files()
        for name, libraries, message in cases:
            with self.subTest(name):
                outcome = self.run_without(libraries, "12", "-o", "out.png")
                self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                                 (1, "", "objhist-plot: %s\n" % message))
                self.assertEqual(self.files(), before)

    def test_help_needs_neither(self):
        outcome = self.run_without({}, "--help")
        self.assertEqual((outcome.status, outcome.stderr), (0, ""))
        self.assertTrue(outcome.stdout.startswith("usage: objhist-plot "), outcome.stdout)


class Help(PlotCase):
    def test_help(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                outcome = self.plot(option)
                self.assertEqual((outcome.status, outcome.stderr), (0, ""))
                self.assertTrue(outcome.stdout.startswith(
                    "usage: objhist-plot [-h] [-o FILE] [--last] [--encounters FILE]"), outcome.stdout)
                for word in ("OBJECT | evoNNNN.dat", "-o FILE, --output FILE", "--last", "--no-encounters",
                             "--module-dir", "encNNNN.dat", "exit status"):
                    self.assertIn(word, outcome.stdout)
                self.assertEqual(self.files(), [])

    def test_module_dir(self):
        outcome = self.plot("--module-dir")
        self.assertEqual((outcome.status, outcome.stdout, outcome.stderr),
                         (0, os.path.realpath(support.MODULE_DIR) + "\n", ""))


class Installed(PlotCase):
    """The install rules of plot/: the program in bin/ finds its module wherever
    the prefix is. (They are run alone, as cmake --install runs them, so that no
    install manifest of the build tree is written over.)"""

    def test_installed_program_draws_the_sample(self):
        prefix = self.path("prefix with blank")
        done = subprocess.run([support.CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                               os.path.join(support.BUILD, "plot", "cmake_install.cmake")],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        program = os.path.join(prefix, "bin", "objhist-plot")
        self.assertTrue(os.access(program, os.X_OK))
        with open(program, "rb") as stream:
            self.assertEqual(stream.readline(), b"#!/usr/bin/python3\n")
        module_dir = os.path.join(prefix, "share", "objhist", "python")
        self.assertTrue(os.path.isfile(os.path.join(module_dir, "objhist_history.py")))
        man_dir = os.path.join(prefix, "share", "man", "man1")
        self.assertTrue(os.path.isfile(os.path.join(man_dir, "objhist-plot.1.gz"))
                        or os.path.isfile(os.path.join(man_dir, "objhist-plot.1")))

        work = self.path("work")
        os.mkdir(work)
        self.copy_samples(work)
        outcome = Outcome(run_program(["--module-dir"], work, program=program))
        self.assertEqual((outcome.status, outcome.stdout), (0, os.path.realpath(module_dir) + "\n"))
        outcome = Outcome(run_program(["12", "-o", "out.svg"], work, program=program))
        self.assertQuiet(outcome)
        self.assertIn("panel-encounters", svg_groups(os.path.join(work, "out.svg")))
        # A user's script reads the history through the installed module.
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import objhist_history as h; "
                  "runs = h.read_history('evo0012.dat'); print(len(runs), len(runs[0]), runs[0]['a'][-1])")
        done = subprocess.run([support.PYTHON, "-c", script, module_dir], cwd=work, capture_output=True,
                              env=support.user_environment(), timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"1 105 8.867985\n", b""))


if __name__ == "__main__":
    unittest.main()
