"""The reading of history files by the module objhist_history."""

import math
import os
import shutil
import subprocess
import unittest

import numpy as np

import plot_support as support
from plot_support import ENCOUNTER_HEADER, ORBIT_HEADER, encounter_record, orbit_record, text_of

import objhist_history as history

ORBIT_NAMES = ("t", "a", "e", "i", "nodo", "argper", "anomed", "obj")
ENCOUNTER_NAMES = ("t", "dm_r", "vp", "energ", "pla", "par")


def values(run):
    """The records of a run as a list of tuples of plain numbers."""
    return [tuple(record) for record in run.records.data.tolist()]


class SampleFiles(support.ScratchCase):
    def test_orbit_sample_is_one_run_of_its_105_records(self):
        runs = history.read_history(os.path.join(support.EXPECTED, "evo0012.dat"))
        self.assertEqual(len(runs), 1)
        run = runs[0]
        self.assertEqual((run.kind, run.layout, run.header_line, len(run)), ("orbit", history.ORBIT, 1, 105))
        self.assertEqual(run.records.dtype.names, ORBIT_NAMES)
        self.assertEqual(run.lines.tolist(), list(range(2, 107)))
        self.assertEqual(values(run)[0], (0.0, 11.807736, 0.181474, 6.40, 274.10, 243.85, 93.87, 12))
        self.assertEqual(values(run)[1], (250.0, 11.835856, 0.180939, 6.43, 272.83, 245.54, 152.03, 12))
        self.assertEqual(values(run)[-1], (26000.0, 8.867985, 0.150920, 4.91, 141.90, 59.14, 343.98, 12))
        self.assertEqual(run["t"].tolist(), [250.0 * k for k in range(105)])
        self.assertEqual(set(run["obj"].tolist()), {12})
        self.assertFalse(any(np.ma.getmaskarray(run[name]).any() for name in ORBIT_NAMES))
        self.assertEqual(run["obj"].dtype, np.int64)

    def test_encounter_sample_is_one_run_of_its_5_records(self):
        runs = history.read_history(os.path.join(support.EXPECTED, "enc0012.dat"))
        self.assertEqual(len(runs), 1)
        run = runs[0]
        self.assertEqual((run.kind, run.layout, run.header_line, len(run)), ("encounter", history.ENCOUNTER, 1, 5))
        self.assertEqual(run.records.dtype.names, ENCOUNTER_NAMES)
        self.assertEqual(values(run), [
            (3187.417, 212.6, 5.31, -0.1274, 2, 12),
            (9560.082, 38.5, 2.87, 0.0, 3, 12),
            (9560.968, 41.1, 2.92, 0.0038, 3, 12),
            (17403.220, 5.8, 9.40, 0.2282, 2, 12),
            (26111.501, 0.9, 13.18, -1.0533, 3, 12),
        ])
        self.assertEqual(run.lines.tolist(), [2, 3, 4, 5, 6])
        self.assertFalse(any(np.ma.getmaskarray(run[name]).any() for name in ENCOUNTER_NAMES))

    def test_the_kind_may_be_required(self):
        orbit = os.path.join(support.EXPECTED, "evo0012.dat")
        encounters = os.path.join(support.EXPECTED, "enc0012.dat")
        for read, path, kind in ((history.read_orbit_history, orbit, "orbit"),
                                 (history.read_encounter_history, encounters, "encounter")):
            with self.subTest(kind=kind):
                self.assertEqual(values(read(path)[0]), values(history.read_history(path)[0]))
                self.assertEqual(values(history.read_history(path, kind)[0]), values(read(path)[0]))

    def test_crlf_record_ends_read_as_lf_ends(self):
        for name in ("evo0012.dat", "enc0012.dat"):
            with self.subTest(name=name):
                text = support.sample_text(name)
                path = self.write(name, text.replace(b"\n", b"\r\n"))
                self.assertEqual(values(history.read_history(path)[0]),
                                 values(history.read_history(os.path.join(support.EXPECTED, name))[0]))

    def test_a_kind_that_is_none_of_the_two_is_refused(self):
        with self.assertRaises(ValueError):
            history.read_history(os.path.join(support.EXPECTED, "evo0012.dat"), "orbits")

    def test_a_missing_file_raises_os_error(self):
        with self.assertRaises(FileNotFoundError):
            history.read_history(self.path("evo0001.dat"))


class Runs(support.ScratchCase):
    def test_each_header_record_starts_a_run(self):
        path = self.write("evo0012.dat", text_of([
            ORBIT_HEADER, orbit_record(0, 5.0, 0.1, 1.0), orbit_record(10, 5.5, 0.2, 2.0),
            orbit_record(20, 6.0, 0.3, 3.0),
            ORBIT_HEADER, orbit_record(100, 7.0, 0.4, 4.0), orbit_record(110, 7.5, 0.5, 5.0)]))
        runs = history.read_history(path)
        self.assertEqual([len(run) for run in runs], [3, 2])
        self.assertEqual([run.header_line for run in runs], [1, 5])
        self.assertEqual([run.lines.tolist() for run in runs], [[2, 3, 4], [6, 7]])
        self.assertEqual(runs[0]["a"].tolist(), [5.0, 5.5, 6.0])
        self.assertEqual(runs[1]["t"].tolist(), [100.0, 110.0])
        self.assertEqual(runs[1]["i"].tolist(), [4.0, 5.0])

    def test_runs_without_records(self):
        cases = [
            ("header only", [ORBIT_HEADER], [0], [1]),
            ("two headers", [ORBIT_HEADER, ORBIT_HEADER], [0, 0], [1, 2]),
            ("empty run between two", [ORBIT_HEADER, orbit_record(0, 5, 0.1, 1), ORBIT_HEADER, ORBIT_HEADER,
                                       orbit_record(5, 5, 0.1, 1)], [1, 0, 1], [1, 3, 4]),
        ]
        for name, lines, lengths, header_lines in cases:
            with self.subTest(name):
                runs = history.read_history(self.write("evo0012.dat", text_of(lines)))
                self.assertEqual([len(run) for run in runs], lengths)
                self.assertEqual([run.header_line for run in runs], header_lines)
                self.assertTrue(all(run.records.dtype.names == ORBIT_NAMES for run in runs))

    def test_an_empty_file_has_no_runs(self):
        # objhist leaves an empty encNNNN.dat when the encounter listing is missing.
        path = self.write("enc0012.dat", b"")
        for kind in (None, "orbit", "encounter"):
            with self.subTest(kind=kind):
                self.assertEqual(history.read_history(path, kind), [])

    def test_a_last_record_without_its_line_end_is_read(self):
        lines = [ENCOUNTER_HEADER, encounter_record(1.0, 2.0), encounter_record(3.0, 4.0)]
        for end in ("\n", "\r\n"):
            with self.subTest(end=repr(end)):
                path = self.write("enc0012.dat", text_of(lines, end)[:-len(end)])
                runs = history.read_history(path)
                self.assertEqual(runs[0]["dm_r"].tolist(), [2.0, 4.0])

    def test_lf_and_crlf_ends_mixed_in_one_file(self):
        data = (ORBIT_HEADER + "\r\n" + orbit_record(0, 5, 0.1, 1) + "\n" + ORBIT_HEADER + "\n"
                + orbit_record(5, 6, 0.2, 2) + "\r\n").encode("ascii")
        runs = history.read_history(self.write("evo0012.dat", data))
        self.assertEqual([run["a"].tolist() for run in runs], [[5.0], [6.0]])


class TwoRunsOfTheTool(support.ScratchCase):
    """Two runs of objhist for object 12 on the sample listings."""

    def test_each_file_holds_both_runs_whole(self):
        for listing in ("orbitas.sal", "encuent.sal"):
            shutil.copy(os.path.join(support.SAMPLES, listing), self.dir)
        for _ in range(2):
            done = subprocess.run([support.TOOL], cwd=self.dir, input=b"12\n", capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
        for name, records in (("evo0012.dat", 105), ("enc0012.dat", 5)):
            with self.subTest(name=name):
                runs = history.read_history(self.path(name))
                self.assertEqual([len(run) for run in runs], [records, records])
                self.assertEqual([run.header_line for run in runs], [1, records + 2])
                self.assertEqual(runs[1].lines.tolist(), list(range(records + 3, 2 * records + 3)))
                expected = values(history.read_history(os.path.join(support.EXPECTED, name))[0])
                self.assertEqual(values(runs[0]), expected)
                self.assertEqual(values(runs[1]), expected)

    def test_a_run_after_one_cut_short_is_read_and_the_cut_left_out(self):
        for listing in ("orbitas.sal", "encuent.sal"):
            shutil.copy(os.path.join(support.SAMPLES, listing), self.dir)
        def run_tool():
            done = subprocess.run([support.TOOL], cwd=self.dir, input=b"12\n", capture_output=True, timeout=60)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
        run_tool()
        # The first run as a kill would leave it: its header, its first
        # records whole and a part of the next one, with no line end.
        cuts = {"evo0012.dat": (40, 50, 69), "enc0012.dat": (2, 30, 47)}
        for name, (whole, left, line_length) in cuts.items():
            os.truncate(self.path(name), line_length * (1 + whole) + left)
        run_tool()
        for name, (whole, left, _) in cuts.items():
            with self.subTest(name=name):
                expected = history.read_history(os.path.join(support.EXPECTED, name))[0]
                runs = history.read_history(self.path(name))
                self.assertEqual([(run.header_line, len(run), run.cut_line) for run in runs],
                                 [(1, whole, whole + 2), (whole + 3, len(expected), None)])
                self.assertEqual(len(runs[0].cut_text), left)
                self.assertEqual(values(runs[0]), values(expected)[:whole])
                self.assertEqual(values(runs[1]), values(expected))


class Asterisks(support.ScratchCase):
    """A field of asterisks is masked, never read as a number."""

    def layouts(self):
        return ((history.ORBIT, ORBIT_HEADER, orbit_record(1000.0, 5.25, 0.125, 10.5, 90.25, 180.75, 45.0, 17),
                 (1000.0, 5.25, 0.125, 10.5, 90.25, 180.75, 45.0, 17)),
                (history.ENCOUNTER, ENCOUNTER_HEADER, encounter_record(1234.5, 3.5, 12.5, -0.0625, 3, 17),
                 (1234.5, 3.5, 12.5, -0.0625, 3, 17)))

    def test_each_field_of_asterisks_is_masked_alone(self):
        for layout, header, record, expected in self.layouts():
            for index, field in enumerate(layout.fields):
                with self.subTest(kind=layout.kind, field=field.name):
                    start = field.first - 1
                    starred = record[:start] + "*" * field.width + record[start + field.width:]
                    path = self.write("history.dat", text_of([header, record, starred]))
                    run = history.read_history(path)[0]
                    masks = [np.ma.getmaskarray(run[f.name]).tolist() for f in layout.fields]
                    self.assertEqual(masks, [[False, f is field] for f in layout.fields])
                    self.assertEqual(run.asterisks(field.name).tolist(), [3])
                    data = list(run.records.data[1].tolist())
                    hidden = data[index]
                    if field.is_integer:
                        self.assertEqual(hidden, 0)
                    else:
                        self.assertTrue(math.isnan(hidden))
                    data[index] = expected[index]
                    self.assertEqual(tuple(data), expected)
                    self.assertEqual(values(run)[0], expected)

    def test_a_record_of_asterisks_only(self):
        for layout, header, _, _ in self.layouts():
            with self.subTest(kind=layout.kind):
                run = history.read_history(self.write("history.dat", text_of([header, "*" * layout.width])))[0]
                self.assertTrue(all(np.ma.getmaskarray(run[name]).all() for name in layout.names))
                self.assertEqual(run.asterisks("t").tolist(), [2])

    def test_a_field_partly_of_asterisks_is_not_a_field(self):
        record = orbit_record(1000.0, 5.25, 0.125, 10.5)
        for piece in ("   ***.00", "  *****", "*** ", "12.*"):
            with self.subTest(piece=piece):
                broken = record[:35] + piece.rjust(7)[:7] + record[42:]
                path = self.write("evo0012.dat", text_of([ORBIT_HEADER, broken]))
                with self.assertRaises(history.HistoryError) as caught:
                    history.read_history(path)
                self.assertEqual(caught.exception.line, 2)
                self.assertIn("columns 36-42 (i)", str(caught.exception))


class InfiniteValues(support.ScratchCase):
    def test_the_words_for_infinity_are_infinite_values(self):
        record = orbit_record(1000.0, 5.25, 0.125, 10.5)
        cases = [("    inf", math.inf), ("   -inf", -math.inf)]
        for piece, value in cases:
            with self.subTest(piece=piece):
                path = self.write("evo0012.dat", text_of([ORBIT_HEADER, record[:35] + piece + record[42:]]))
                run = history.read_history(path)[0]
                self.assertEqual(run["i"].tolist(), [value])
                self.assertFalse(np.ma.getmaskarray(run["i"]).any())

    def test_an_infinite_time(self):
        record = encounter_record(1.0, 2.0)
        path = self.write("enc0012.dat", text_of([ENCOUNTER_HEADER, "-inf".rjust(14) + record[14:]]))
        self.assertEqual(history.read_history(path)[0]["t"].tolist(), [-math.inf])


class MalformedRecords(support.ScratchCase):
    """A record that is not a record of its file is an error at its line."""

    def check(self, lines, line, message, name="evo0012.dat", raw=None):
        path = self.write(name, raw if raw is not None else text_of(lines))
        with self.assertRaises(history.HistoryError) as caught:
            history.read_history(path)
        error = caught.exception
        self.assertEqual((error.path, error.line, error.message), (path, line, message))
        self.assertEqual(str(error), "%s, line %d: %s" % (path, line, message))

    def test_records_of_the_wrong_length(self):
        good = orbit_record(0, 5, 0.1, 1)
        cases = [
            ("cut short", [ORBIT_HEADER, good, good[:40], good], 3,
             "record cut short: 40 characters, a record of an orbit history file has 68"),
            ("cut short at the end of the file", [ORBIT_HEADER, good, good[:67]], 3,
             "record cut short: 67 characters, a record of an orbit history file has 68"),
            ("empty line", [ORBIT_HEADER, good, "", good], 3,
             "record cut short: 0 characters, a record of an orbit history file has 68"),
            ("one character too many", [ORBIT_HEADER, good + " "], 2,
             "record of 69 characters, a record of an orbit history file has 68"),
            ("encounter header in an orbit file", [ORBIT_HEADER, good, ENCOUNTER_HEADER], 3,
             "the header record of an encounter history file, in an orbit history file"),
            ("orbit header in an encounter file", [ENCOUNTER_HEADER, encounter_record(1, 2), ORBIT_HEADER], 3,
             "the header record of an orbit history file, in an encounter history file"),
            ("encounter record in an orbit file", [ORBIT_HEADER, encounter_record(1, 2)], 2,
             "record cut short: 46 characters, a record of an orbit history file has 68"),
            ("orbit record in an encounter file", [ENCOUNTER_HEADER, good], 2,
             "record of 68 characters, a record of an encounter history file has 46"),
        ]
        for name, lines, line, message in cases:
            with self.subTest(name):
                self.check(lines, line, message)

    def test_fields_that_are_not_numbers_of_their_column(self):
        good = orbit_record(1000.0, 5.25, 0.125, 10.5)     # a in columns 15-26, obj in 64-68
        cases = [
            ("letter", "   5.25x000", "a"),
            ("two points", "  5.25.00000", "a"),
            ("seven decimals", "  5.2500000", "a"),
            ("five decimals", "     5.25000", "a"),
            ("no point", "         525", "a"),
            ("plus sign", "   +5.250000", "a"),
            ("exponent", "   5.25e+000", "a"),
            ("blank inside", "   5.25 0000", "a"),
            ("tab", "\t   5.250000", "a"),
            ("blank field", "            ", "a"),
            ("trailing blank", "  5.250000  ", "a"),
            ("nan", "         nan", "a"),
            ("word", "    infinity", "a"),
            ("point in an integer", " 17.0", "obj"),
            ("blank integer", "     ", "obj"),
            ("plus integer", "  +17", "obj"),
        ]
        columns = {"a": (14, 26, "15-26", "F12.6"), "obj": (63, 68, "64-68", "I5")}
        for name, piece, field in cases:
            with self.subTest(name):
                start, stop, where, shape = columns[field]
                piece = piece.rjust(stop - start)[:stop - start]
                record = good[:start] + piece + good[stop:]
                self.check([ORBIT_HEADER, good, record], 3,
                           "columns %s (%s) hold %r, which is not an %s field" % (where, field, piece, shape))

    def test_encounter_fields_are_named_by_their_header_words(self):
        good = encounter_record(1234.5, 3.5, 12.5, -0.0625, 3, 17)
        cases = [(14, 21, "15-21", "Dm/R", "F7.1", "  3.50 "), (21, 27, "22-27", "Vp(K/s)", "F6.2", " 12.5 "),
                 (36, 41, "37-41", "Pla", "I5", "  3.0"), (0, 14, "1-14", "t enc", "F14.3", "1234.5".rjust(14))]
        for start, stop, where, word, shape, piece in cases:
            with self.subTest(word):
                self.check([ENCOUNTER_HEADER, good[:start] + piece + good[stop:]], 2,
                           "columns %s (%s) hold %r, which is not an %s field" % (where, word, piece, shape),
                           name="enc0012.dat")

    def test_a_byte_that_is_not_text(self):
        good = orbit_record(0, 5, 0.1, 1).encode("ascii")
        raw = text_of([ORBIT_HEADER]) + good + b"\n" + good[:4] + b"\xe9" + good[5:] + b"\n"
        self.check(None, 3, "byte 0xe9 in column 5 is not text of a record", raw=raw)

    def test_a_lone_carriage_return_inside_a_record(self):
        good = orbit_record(0, 5, 0.1, 1)
        record = good[:30] + "\r" + good[31:]
        self.check(None, 2, "columns 27-35 (e) hold %r, which is not an F9.6 field" % record[26:35],
                   raw=text_of([ORBIT_HEADER, record]))


class CutRecords(support.ScratchCase):
    """A run of objhist ended before its last record was whole leaves that
    record cut short; the next run starts on a line of its own after it. That
    record, the last line of its run, is left out and told by the run."""

    KINDS = {
        "orbit": (ORBIT_HEADER, lambda k: orbit_record(10.0 * k, 5.0 + k, 0.1, 1.0), 68),
        "encounter": (ENCOUNTER_HEADER, lambda k: encounter_record(10.0 * k, 1.0 + k), 46),
    }

    def check_runs(self, runs, expected):
        """expected: for each run, (header line, record lines, times, cut line, cut text)."""
        self.assertEqual([(run.header_line, run.lines.tolist(), run["t"].tolist(), run.cut_line, run.cut_text)
                          for run in runs], expected)

    def test_a_cut_line_between_two_runs_ends_the_first(self):
        # kind, records of the first run before its cut, characters left of
        # the cut record, the file's line ends, the line end the next run added
        cases = [
            ("orbit", 2, 50, "\n", "\n"),
            ("orbit", 2, 1, "\n", "\n"),
            ("orbit", 2, 67, "\n", "\n"),
            ("orbit", 0, 30, "\n", "\n"),
            ("encounter", 2, 30, "\n", "\n"),
            ("encounter", 1, 45, "\n", "\n"),
            ("orbit", 2, 50, "\r\n", "\r\n"),
            ("orbit", 2, 50, "\r\n", "\n"),
            ("encounter", 2, 1, "\r\n", "\n"),
        ]
        for kind, before, left, end, added in cases:
            with self.subTest(kind=kind, before=before, left=left, end=repr(end), added=repr(added)):
                header, record, width = self.KINDS[kind]
                cut = record(before)[:left]
                data = (text_of([header] + [record(k) for k in range(before)], end) + cut.encode("ascii")
                        + added.encode("ascii") + text_of([header, record(7), record(8)], end))
                runs = history.read_history(self.write("history.dat", data))
                cut_line = before + 2
                self.check_runs(runs, [
                    (1, list(range(2, cut_line)), [10.0 * k for k in range(before)], cut_line, cut),
                    (cut_line + 1, [cut_line + 2, cut_line + 3], [70.0, 80.0], None, None),
                ])
                self.assertEqual(len(runs[0].cut_text), left)
                self.assertEqual(runs[0].records.dtype.names, runs[1].records.dtype.names)

    def test_a_cut_last_line_without_its_line_end_ends_the_last_run(self):
        orbit = self.KINDS["orbit"][1]
        encounter = self.KINDS["encounter"][1]
        cases = [
            # The file of a run killed after its first whole record.
            ("one run", text_of([ORBIT_HEADER, orbit(0)]) + orbit(1)[:20].encode("ascii"),
             [(1, [2], [0.0], 3, orbit(1)[:20])]),
            ("a header alone before it", text_of([ORBIT_HEADER]) + orbit(0)[:67].encode("ascii"),
             [(1, [], [], 2, orbit(0)[:67])]),
            ("after a whole run", text_of([ENCOUNTER_HEADER, encounter(0), ENCOUNTER_HEADER, encounter(1)])
             + encounter(2)[:1].encode("ascii"),
             [(1, [2], [0.0], None, None), (3, [4], [10.0], 5, encounter(2)[:1])]),
            ("CR LF ends", text_of([ENCOUNTER_HEADER, encounter(0)], "\r\n") + encounter(1)[:40].encode("ascii"),
             [(1, [2], [0.0], 3, encounter(1)[:40])]),
            ("a cut between runs and one at the end",
             text_of([ORBIT_HEADER, orbit(0)]) + orbit(1)[:50].encode("ascii") + b"\n"
             + text_of([ORBIT_HEADER, orbit(2)]) + orbit(3)[:10].encode("ascii"),
             [(1, [2], [0.0], 3, orbit(1)[:50]), (4, [5], [20.0], 6, orbit(3)[:10])]),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.check_runs(history.read_history(self.write("history.dat", data)), expected)

    def test_a_record_cut_short_anywhere_else_is_still_an_error(self):
        orbit = self.KINDS["orbit"][1]
        encounter = self.KINDS["encounter"][1]
        def short(characters, kind="orbit"):
            return "record cut short: %d characters, a record of an %s history file has %d" % (
                characters, kind, self.KINDS[kind][2])
        cases = [
            ("in the middle of a run", text_of([ORBIT_HEADER, orbit(0), orbit(1)[:50], orbit(2), ORBIT_HEADER]),
             3, short(50)),
            ("right after its header, before a record", text_of([ORBIT_HEADER, orbit(0)[:50], orbit(1)]),
             2, short(50)),
            ("in the middle of an encounter run",
             text_of([ENCOUNTER_HEADER, encounter(0)[:30], encounter(1), ENCOUNTER_HEADER]), 2,
             short(30, "encounter")),
            ("the last line, with its line end", text_of([ORBIT_HEADER, orbit(0), orbit(1)[:50]]), 3, short(50)),
            ("the last line, with a CR LF end", text_of([ORBIT_HEADER, orbit(0), orbit(1)[:50]], "\r\n"), 3,
             short(50)),
            ("before the header of the other kind",
             text_of([ORBIT_HEADER, orbit(0), orbit(1)[:50], ENCOUNTER_HEADER, encounter(0)]), 3, short(50)),
            ("two cut lines before a header",
             text_of([ORBIT_HEADER, orbit(0), orbit(1)[:50], orbit(2)[:30], ORBIT_HEADER, orbit(3)]), 3, short(50)),
            # A cut leaves at least one character: after a whole record the
            # next run adds no line end, so an empty line is none of its.
            ("an empty line before a header", text_of([ORBIT_HEADER, orbit(0), "", ORBIT_HEADER, orbit(1)]),
             3, short(0)),
            ("a line too long before a header", text_of([ORBIT_HEADER, orbit(0), orbit(1) + "5", ORBIT_HEADER]),
             3, "record of 69 characters, a record of an orbit history file has 68"),
            ("a short line that is not text, before a header",
             text_of([ORBIT_HEADER, orbit(0)]) + b"   12.5\xe9\n" + text_of([ORBIT_HEADER, orbit(1)]),
             3, "byte 0xe9 in column 8 is not text of a record"),
            ("a short line that is not text, at the end", text_of([ORBIT_HEADER, orbit(0)]) + b"\xff 12.5",
             3, "byte 0xff in column 1 is not text of a record"),
        ]
        for name, data, line, message in cases:
            with self.subTest(name):
                path = self.write("history.dat", data)
                with self.assertRaises(history.HistoryError) as caught:
                    history.read_history(path)
                error = caught.exception
                self.assertEqual((error.path, error.line, error.message), (path, line, message))


class NotAHistoryFile(support.ScratchCase):
    def test_files_whose_first_line_is_no_header_record(self):
        with open(os.path.join(support.SAMPLES, "orbitas.sal"), "rb") as stream:
            listing_head = stream.read(2000)
        cases = [
            ("a line of text", b"hello\n"),
            ("the orbit listing", listing_head),
            ("a PNG picture", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"),
            ("a record first", text_of([orbit_record(0, 5, 0.1, 1), ORBIT_HEADER])),
            ("header with a trailing blank", text_of([ORBIT_HEADER + " "])),
            ("header without its first blank", text_of([ORBIT_HEADER[1:]])),
            ("an empty first line", text_of(["", ORBIT_HEADER])),
            ("a header in capitals", text_of([ORBIT_HEADER.upper()])),
        ]
        for name, raw in cases:
            with self.subTest(name):
                path = self.write("evo0012.dat", raw)
                with self.assertRaises(history.HistoryError) as caught:
                    history.read_history(path)
                self.assertIsNone(caught.exception.line)
                self.assertEqual(str(caught.exception), path + ": not an orbit or encounter history file: "
                                 "its first line is not the header record of one")
                with self.assertRaises(history.HistoryError) as caught:
                    history.read_orbit_history(path)
                self.assertEqual(str(caught.exception), path + ": not an orbit history file: "
                                 "its first line is not the header record of one")

    def test_a_history_file_of_the_other_kind(self):
        orbit = os.path.join(support.EXPECTED, "evo0012.dat")
        encounters = os.path.join(support.EXPECTED, "enc0012.dat")
        for read, path, message in (
                (history.read_orbit_history, encounters, "not an orbit history file: it is an encounter history file"),
                (history.read_encounter_history, orbit, "not an encounter history file: it is an orbit history file")):
            with self.subTest(path=path):
                with self.assertRaises(history.HistoryError) as caught:
                    read(path)
                self.assertEqual(str(caught.exception), "%s: %s" % (path, message))


if __name__ == "__main__":
    unittest.main()
