"""read_last_run, the reading of the last run of a history file a column at
a time: the same records, values, lines, records cut short and failures as
read_history's last run, on random files of every layout; and the layouts
objhist and objhist-all write read as a table of records."""

import os
import random
import unittest

import numpy as np

import plot_support as support
from plot_support import ENCOUNTER_HEADER, ORBIT_HEADER, encounter_record, orbit_record, text_of

import objhist_history as history

HEADERS = {"orbit": ORBIT_HEADER, "encounter": ENCOUNTER_HEADER}
WIDTHS = {"orbit": 68, "encounter": 46}


def random_field(rng, field, invalid=False):
    """The text of a field: mostly a number as objhist writes it, sometimes
    one written otherwise that is still one of its column (leading zeros,
    no digit before the point, a minus zero), asterisks, an infinite value,
    or text that is no number."""
    width = field.width
    roll = rng.random()
    if field.is_integer:
        value = rng.choice([rng.randrange(0, 40), rng.randrange(-9999, 99999)])
        if roll < 0.04:
            return "*" * width
        if roll < 0.07:
            return ("%0*d" % (width, abs(value) % 10 ** (width - 1))).rjust(width)
        if roll < 0.09:
            return "-0".rjust(width)
        if invalid:
            return rng.choice(["  1 2", "   +5", " 12- ", "     ", "   --", " 0x10", "12345"[:width - 1] + "."])
        return ("%*d" % (width, value))[-width:]
    digits = field.digits
    most = 10 ** (width - digits - 2) - 1
    value = rng.choice([rng.uniform(-most, most), rng.uniform(0, 50), rng.uniform(-1, 1)])
    text = "%*.*f" % (width, digits, value)
    if roll < 0.04 or len(text) > width:
        return "*" * width
    if roll < 0.06:
        return rng.choice(["inf", "-inf"]).rjust(width)
    if roll < 0.08 and text.strip().startswith(("0.", "-0.")):
        return text.replace("0.", ".", 1).rjust(width)
    if roll < 0.10:
        return text.strip().rjust(width, "0") if not text.strip().startswith("-") else text
    if roll < 0.11:
        return ("-" + "0" * (width - digits - 2) + "." + "0" * digits)[-width:]
    if invalid:
        return rng.choice([text[:-1] + "x", text[:1] + "-" + text[2:] if text[1] == " " else text[:-1] + "-",
                           text.replace(".", ","), " " * (width - 1) + ".", "1e5".rjust(width),
                           text[:3] + " " + text[4:] if text[3] != " " else text[:-1] + " "])
    return text


def random_record(rng, kind, clean, invalid=False):
    """A record: of plain values (clean), or of fields of every form, one of
    them no number of its column where invalid."""
    layout = history.LAYOUTS[kind]
    if clean:
        if kind == "orbit":
            return orbit_record(rng.uniform(0, 1e6), rng.uniform(0, 50), rng.random(), rng.uniform(0, 90),
                                obj=rng.randrange(0, 9999))
        return encounter_record(rng.uniform(0, 1e6), rng.uniform(0, 999), rng.uniform(0, 99), rng.uniform(-9, 9),
                                pla=rng.randrange(1, 5), par=rng.randrange(5, 9999))
    wrong = rng.randrange(len(layout.fields)) if invalid else -1
    return "".join(random_field(rng, field, k == wrong) for k, field in enumerate(layout.fields))


def random_file(rng, kind, layout_name):
    """The bytes of a history file of several runs, in one of the layouts."""
    header = HEADERS[kind]
    width = WIDTHS[kind]
    clean = layout_name in ("LF", "CR LF", "unended", "cut at the end", "runs", "cut between runs")
    end = "\r\n" if layout_name == "CR LF" else "\n"
    runs = rng.randrange(1, 4) if layout_name in ("runs", "cut between runs", "wild") else 1
    data = b""
    for run in range(runs):
        # The runs before the last whole: read_history reads them, and they
        # are no part of the last run.
        last = run == runs - 1
        lines = [header] + [random_record(rng, kind, clean or not last) for _ in range(rng.randrange(0, 30))]
        if layout_name == "cut between runs" and run < runs - 1:
            data += text_of(lines, end) + random_record(rng, kind, True)[:rng.randrange(1, width)].encode("ascii") + \
                b"\n"
            continue
        if layout_name == "wild":
            mixed = "".join(line + rng.choice(["\n", "\r\n"]) for line in lines)
            data += mixed.encode("ascii")
        else:
            data += text_of(lines, end)
    if layout_name == "unended":
        data += random_record(rng, kind, True).encode("ascii")
    if layout_name == "cut at the end":
        data += random_record(rng, kind, True)[:rng.randrange(1, width)].encode("ascii")
    if layout_name == "wild" and rng.random() < 0.5:
        data += random_record(rng, kind, False)[:rng.randrange(1, width + 1)].encode("ascii")
    return data


class LastRunCase(support.ScratchCase):
    def assertSameRun(self, path, kind):
        """read_last_run(path) gives what read_history's last run holds, the
        failure included; gives the LastRun (None where both fail alike)."""
        try:
            reference = history.read_history(path, kind)[-1]
            failure = None
        except history.HistoryError as error:
            reference, failure = None, str(error)
        try:
            run = history.read_last_run(path, kind)
        except history.HistoryError as error:
            self.assertEqual(str(error), failure)
            return None
        if reference is not None:
            self.assertEqual((run.kind, run.header_line, run.cut_line, run.cut_text, len(run)),
                             (reference.kind, reference.header_line, reference.cut_line, reference.cut_text,
                              len(reference)))
            self.assertEqual(run.lines().tolist(), reference.lines.tolist())
        errors = []
        for name in run.layout.names:
            try:
                read = run.field(name)
            except history.HistoryError as error:
                errors.append(str(error))
                continue
            if reference is None:  # another field failed
                continue
            expected = reference[name]
            self.assertEqual(read.dtype, expected.dtype, name)
            self.assertEqual(np.ma.getmaskarray(read).tolist(), np.ma.getmaskarray(expected).tolist(), name)
            got, want = np.ma.filled(read, 0).tolist(), np.ma.filled(expected, 0).tolist()
            self.assertEqual([repr(v) for v in got], [repr(v) for v in want], name)  # -0.0 and inf too
            # Some rows, in any order.
            rows = list(range(len(run)))
            random.Random(len(rows)).shuffle(rows)
            rows = rows[:7]
            some = run.field(name, rows)
            self.assertEqual(np.ma.filled(some, 0).tolist(), [want[r] for r in rows], name)
            self.assertEqual(np.ma.getmaskarray(some).tolist(), [bool(np.ma.getmaskarray(expected)[r]) for r in rows])
            if run.layout.fields[run.layout.names.index(name)].is_integer:
                for value in set(want[:5]) | {12, -1}:
                    holding = run.holding(name, value)
                    self.assertTrue(all(want[r] == value for r in np.flatnonzero(holding)), (name, value))
        if failure is not None:
            # The reference's failure is that of the first record it could not
            # read: a field read alone fails on its first bad line, so the
            # earliest of those failures is the reference's.
            self.assertTrue(errors, failure)
            self.assertIn(failure, errors)
        return run


class SameAsReadHistory(LastRunCase):
    def test_random_files_of_every_layout(self):
        rng = random.Random(20270104)
        # layout: whether read_last_run must take it as a table (the layouts
        # the tools write, whole or as a kill leaves them)
        layouts = {"LF": True, "CR LF": True, "unended": True, "cut at the end": True, "runs": True,
                   "cut between runs": True, "wild": None, "values of every form": True}
        for layout_name, table in layouts.items():
            for kind in ("orbit", "encounter"):
                for case in range(40):
                    with self.subTest(layout=layout_name, kind=kind, case=case):
                        data = random_file(rng, kind, layout_name if layout_name != "values of every form" else "LF")
                        if layout_name == "values of every form":
                            lines = [HEADERS[kind]] + [random_record(rng, kind, False) for _ in range(40)]
                            # One in four with a field that is no number.
                            if case % 4 == 0:
                                lines[rng.randrange(1, len(lines))] = random_record(rng, kind, False, True)
                            data = text_of(lines)
                        path = self.write("history.dat", data)
                        run = self.assertSameRun(path, kind)
                        if table and run is not None:
                            self.assertTrue(run.fast, data[-200:])

    def test_the_sample_files(self):
        for name, kind in (("evo0012.dat", "orbit"), ("enc0012.dat", "encounter")):
            with self.subTest(name):
                path = os.path.join(support.EXPECTED, name)
                run = self.assertSameRun(path, kind)
                self.assertTrue(run.fast)
                self.assertEqual(len(run), {"orbit": 105, "encounter": 5}[kind])


class Layouts(LastRunCase):
    """Files of one kind that are read as a table, and those read record by
    record; both the same as read_history."""

    def test_which_are_tables(self):
        orbit = [orbit_record(10.0 * k, 5.0 + k, 0.1, 1.0) for k in range(6)]
        # name, bytes, a table, header line of the last run, its records, cut line
        cases = [
            ("LF", text_of([ORBIT_HEADER] + orbit), True, 1, 6, None),
            ("CR LF", text_of([ORBIT_HEADER] + orbit, "\r\n"), True, 1, 6, None),
            ("the last line without its end", text_of([ORBIT_HEADER] + orbit)[:-1], True, 1, 6, None),
            ("a CR LF last line without its end", text_of([ORBIT_HEADER] + orbit, "\r\n")[:-2], True, 1, 6, None),
            ("a header alone", text_of([ORBIT_HEADER]), True, 1, 0, None),
            ("a header without its end", ORBIT_HEADER.encode("ascii"), True, 1, 0, None),
            ("two whole runs", text_of([ORBIT_HEADER] + orbit + [ORBIT_HEADER] + orbit[:2]), True, 8, 2, None),
            ("a cut record at the end", text_of([ORBIT_HEADER] + orbit) + orbit[0][:30].encode("ascii"), True, 1, 6, 8),
            ("a run cut short before the last",
             text_of([ORBIT_HEADER] + orbit) + orbit[0][:30].encode("ascii") + b"\n" + text_of([ORBIT_HEADER] + orbit),
             True, 9, 6, None),
            ("line ends of both kinds", text_of([ORBIT_HEADER] + orbit[:3]) + text_of(orbit[3:], "\r\n"), False, 1, 6,
             None),
            ("a byte that is not text in an earlier run",
             (ORBIT_HEADER + "\n" + orbit[0][:20] + "\xe9" + orbit[0][21:] + "\n").encode("latin-1")
             + text_of([ORBIT_HEADER] + orbit), True, 3, 6, None),
        ]
        for name, data, table, header_line, records, cut_line in cases:
            with self.subTest(name):
                path = self.write("evo0012.dat", data)
                run = history.read_last_run(path, "orbit")
                self.assertEqual((run.fast, run.header_line, len(run), run.cut_line),
                                 (table, header_line, records, cut_line))
                if "not text" not in name:
                    self.assertSameRun(path, "orbit")
                self.assertEqual(run.field("a").tolist()[-records:] if records else [],
                                 [5.0 + k for k in range(6)][:records] if header_line != 8 else [5.0, 6.0])

    def test_failures_of_the_last_run(self):
        good = orbit_record(0, 5, 0.1, 1)
        short = "record cut short: 50 characters, a record of an orbit history file has 68"
        # name, bytes, line, message; None: raised when the field is read
        cases = [
            ("a record cut short inside the run", text_of([ORBIT_HEADER, good, good[:50], good]), 3, short, None),
            ("a last record cut short with its end", text_of([ORBIT_HEADER, good, good[:50]]), 3, short, None),
            ("a line end inside a record", text_of([ORBIT_HEADER, good[:30] + "\n" + good[31:], good]), 2,
             "record cut short: 30 characters, a record of an orbit history file has 68", None),
            ("a CR before an LF", text_of([ORBIT_HEADER, good[:67] + "\r", good]), 2,
             "record cut short: 67 characters, a record of an orbit history file has 68", None),
            ("a byte that is not text", text_of([ORBIT_HEADER, good]) + good[:4].encode("ascii") + b"\xe9"
             + good[5:].encode("ascii") + b"\n", 3, "byte 0xe9 in column 5 is not text of a record", None),
            ("a field that is no number", text_of([ORBIT_HEADER, good, good[:20] + "x" + good[21:]]), 3,
             "columns 15-26 (a) hold '    5.x00000', which is not an F12.6 field", "a"),
            ("the header of the other kind", text_of([ORBIT_HEADER, good, ENCOUNTER_HEADER]), 3,
             "the header record of an encounter history file, in an orbit history file", None),
        ]
        for name, data, line, message, field in cases:
            with self.subTest(name):
                path = self.write("evo0012.dat", data)
                with self.assertRaises(history.HistoryError) as caught:
                    run = history.read_last_run(path)
                    self.assertIsNotNone(field)
                    run.field("t")
                    run.field(field)
                self.assertEqual((caught.exception.line, caught.exception.message), (line, message))
                self.assertSameRun(path, None)

    def test_files_that_are_not_history_files(self):
        cases = [
            ("empty", b"", None),
            ("not one", b"hello\n", "not an orbit history file: its first line is not the header record of one"),
            ("the other kind", text_of([ENCOUNTER_HEADER]),
             "not an orbit history file: it is an encounter history file"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.write("evo0012.dat", data)
                if message is None:
                    self.assertIsNone(history.read_last_run(path, "orbit"))
                    continue
                with self.assertRaises(history.HistoryError) as caught:
                    history.read_last_run(path, "orbit")
                self.assertEqual(str(caught.exception), "%s: %s" % (path, message))
        with self.assertRaises(FileNotFoundError):
            history.read_last_run(self.path("none.dat"))
        with self.assertRaises(IsADirectoryError):
            history.read_last_run(self.dir)

    def test_holding_finds_the_numbers_as_objhist_writes_them(self):
        records = [encounter_record(1.0, 2.0, pla=3, par=12), encounter_record(2.0, 2.0, pla=12, par=40),
                   encounter_record(3.0, 2.0, pla=3, par=12)[:41] + "00012", encounter_record(4.0, 2.0, pla=3, par=12)]
        for end in ("\n", "\r\n", "\n and unended"):
            with self.subTest(end=end):
                data = text_of([ENCOUNTER_HEADER] + records, end[:2].strip(" ") or "\n")
                if "unended" in end:
                    data = data[:-1]
                run = history.read_last_run(self.write("enc0012.dat", data))
                self.assertTrue(run.fast)
                self.assertEqual(run.holding("par", 12).tolist(), [True, False, False, True])
                self.assertEqual(run.holding("pla", 12).tolist(), [False, True, False, False])
                self.assertEqual(run.field("par").tolist(), [12, 40, 12, 12])
                self.assertEqual(run.holding("par", 123456).tolist(), [False] * 4)


if __name__ == "__main__":
    unittest.main()
