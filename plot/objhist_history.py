"""Reading the history files that objhist appends to: evoNNNN.dat and encNNNN.dat.

Each run of objhist appends one header record and then its records, so a file
holds one or more runs. `read_history` gives them as a list of `Run`, in file
order; each run holds its records as a NumPy masked structured array with one
field for each column of the file:

    import objhist_history

    for run in objhist_history.read_history("evo0012.dat"):
        print(run.kind, run.header_line, len(run))
        t, a, e = run["t"], run["a"], run["e"]       # masked arrays
        q = a * (1 - e)

Orbit history records (68 characters) have the fields t, a, e, i, nodo,
argper, anomed (floats) and obj (integer); encounter history records
(46 characters) have t, dm_r, vp, energ (floats) and pla, par (integers),
after the header words t enc, Dm/R, Vp(K/s), energ, Pla and Par.

A field filled with asterisks holds a value that was too wide for its columns:
it is masked (its data is NaN for a float field and 0 for an integer field)
and is never read as a number. A field holding the word inf or -inf is an
infinite value and is read as one.

A run of objhist that was ended before its last record was whole (killed, a
crash, a machine that stopped) leaves that record cut short, and the next run
starts on a line of its own after it. Such a record, the last line of its run
(followed by the header record of the next run, or the last line of the file
without a line end), is left out of its run's records, and the run tells of
it: run.cut_line is its line number and run.cut_text its text (both None for
a run whose records are whole):

    for run in objhist_history.read_history("evo0012.dat"):
        if run.cut_line is not None:
            print("line", run.cut_line, "cut short:", len(run.cut_text), "characters")

A file that is not a history file, or a record that is not one of its records
(cut short anywhere else, too long, a field that is not a number of its
column), raises `HistoryError` naming the file and the line. Record ends may
be LF or CR LF.

`read_last_run` reads only the last run of a file, and of it only the fields
asked for, of the records asked for, for a look at many large files at once:

    run = objhist_history.read_last_run("enc0003.dat")
    planets = run.field("pla")                  # every record
    times = run.field("t", [0, len(run) - 1])   # the first and the last

It gives what read_history's last run holds, and the same failures; a field
that is not a number of its column is found when that field is read.
"""

import mmap
import os
import re

import numpy as np

__all__ = [
    "ENCOUNTER",
    "HistoryError",
    "LastRun",
    "Layout",
    "ORBIT",
    "Run",
    "read_encounter_history",
    "read_history",
    "read_last_run",
    "read_orbit_history",
]


class Field:
    """One column range of a record: an Fw.d (digits given) or an Iw field."""

    def __init__(self, name, word, width, digits=None):
        self.name = name
        self.word = word
        self.width = width
        self.digits = digits
        self.first = 0  # the first column, counted from 1; set by the layout
        if digits is None:
            self.shape = "I%d" % width
            self._value = re.compile(r" *-?[0-9]+")
        else:
            self.shape = "F%d.%d" % (width, digits)
            self._value = re.compile(r" *(?:-?[0-9]*\.[0-9]{%d}|-?inf)" % digits)
        self._asterisks = "*" * width

    @property
    def is_integer(self):
        return self.digits is None

    @property
    def columns(self):
        return "%d-%d" % (self.first, self.first + self.width - 1)

    def read(self, text):
        """The value of the field's text, or None for a field of asterisks.

        Raises ValueError when the text is not a field of this shape.
        """
        if text == self._asterisks:
            return None
        if not self._value.fullmatch(text):
            raise ValueError(text)
        return int(text) if self.is_integer else float(text)


class Layout:
    """The records of one kind of history file: its header record and fields."""

    def __init__(self, kind, header, fields):
        self.kind = kind
        self.header = header
        self.fields = fields
        column = 1
        for field in fields:
            field.first = column
            column += field.width
        self.width = column - 1
        self.dtype = np.dtype([(f.name, np.int64 if f.is_integer else np.float64) for f in fields])
        self.names = tuple(f.name for f in fields)


# The header records are those objhist writes: a blank, then the header words
# over the columns of their fields.
ORBIT = Layout(
    "orbit",
    " " + "        t          a          e      i     nodo  " + "argper anomed  obj",
    [
        Field("t", "t", 14, 3),
        Field("a", "a", 12, 6),
        Field("e", "e", 9, 6),
        Field("i", "i", 7, 2),
        Field("nodo", "nodo", 7, 2),
        Field("argper", "argper", 7, 2),
        Field("anomed", "anomed", 7, 2),
        Field("obj", "obj", 5),
    ],
)

ENCOUNTER = Layout(
    "encounter",
    " " + "       t enc  Dm/R  Vp(K/s)  energ   Pla  Par",
    [
        Field("t", "t enc", 14, 3),
        Field("dm_r", "Dm/R", 7, 1),
        Field("vp", "Vp(K/s)", 6, 2),
        Field("energ", "energ", 9, 4),
        Field("pla", "Pla", 5),
        Field("par", "Par", 5),
    ],
)

LAYOUTS = {layout.kind: layout for layout in (ORBIT, ENCOUNTER)}
_KIND_NAMES = {"orbit": "an orbit history file", "encounter": "an encounter history file"}


class HistoryError(Exception):
    """A file that is not a history file, or a record that is not one of its records."""

    def __init__(self, path, line, message):
        super().__init__(path, line, message)
        self.path = path
        self.line = line
        self.message = message

    def __str__(self):
        if self.line is None:
            return "%s: %s" % (self.path, self.message)
        return "%s, line %d: %s" % (self.path, self.line, self.message)


class Run:
    """The header record and the records that one run of objhist appended.

    kind          "orbit" or "encounter"
    layout        ORBIT or ENCOUNTER
    header_line   the line number of the run's header record (counted from 1)
    lines         NumPy array of the line number of each record
    records       NumPy masked structured array, one field for each column;
                  a field of asterisks is masked
    cut_line      the line number of the record cut short that the run ended
                  with, left out of its records; None when it ended whole
    cut_text      the text of that record (without its line end), or None
    """

    def __init__(self, layout, header_line, lines, records, cut_line=None, cut_text=None):
        self.layout = layout
        self.kind = layout.kind
        self.header_line = header_line
        self.lines = lines
        self.records = records
        self.cut_line = cut_line
        self.cut_text = cut_text

    def __len__(self):
        return len(self.records)

    def __getitem__(self, name):
        """The masked array of one field, e.g. run["a"]."""
        return self.records[name]

    def asterisks(self, name):
        """The line numbers of the records whose field `name` holds asterisks."""
        return self.lines[np.ma.getmaskarray(self.records[name])]

    def __repr__(self):
        cut = "" if self.cut_line is None else ", cut short on line %d" % self.cut_line
        return "<Run %s from line %d: %d records%s>" % (self.kind, self.header_line, len(self), cut)


def _layout_of_header(text):
    for layout in LAYOUTS.values():
        if text == layout.header:
            return layout
    return None


def _records(data):
    """Splits file contents into (line number, text) records; LF or CR LF ends."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, raw in enumerate(lines, start=1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        yield number, raw


def _with_next(records):
    """Each (line number, text) record with the text of the line after it, or
    None for the last line."""
    previous = None
    for record in records:
        if previous is not None:
            yield previous + (record[1],)
        previous = record
    if previous is not None:
        yield previous + (None,)


def _decode(path, number, raw):
    try:
        return raw.decode("ascii")
    except UnicodeDecodeError as error:
        raise HistoryError(path, number, "byte 0x%02x in column %d is not text of a record"
                           % (raw[error.start], error.start + 1)) from None


class _RunBuilder:
    def __init__(self, layout, header_line):
        self.layout = layout
        self.header_line = header_line
        self.lines = []
        self.columns = [[] for _ in layout.fields]
        self.masks = [[] for _ in layout.fields]
        self.cut_line = None
        self.cut_text = None

    def is_cut(self, text, following, unended):
        """Whether text is a record cut short where its run ended: followed by
        the header record of a run of the same kind (following, the next
        line), or the last line of a file that ends without a line end
        (unended). A cut leaves at least one character: after a line end
        already there, the next run adds none."""
        if not 0 < len(text) < self.layout.width:
            return False
        if following is None:
            return unended
        return _layout_of_header(following.decode("latin-1")) is self.layout

    def cut(self, number, text):
        self.cut_line = number
        self.cut_text = text

    def add(self, path, number, text):
        layout = self.layout
        if len(text) != layout.width:
            raise HistoryError(path, number, self._length_problem(text))
        for field, values, masks in zip(layout.fields, self.columns, self.masks):
            start = field.first - 1
            piece = text[start:start + field.width]
            try:
                value = field.read(piece)
            except ValueError:
                raise HistoryError(path, number, "columns %s (%s) hold %r, which is not an %s field"
                                   % (field.columns, field.word, piece, field.shape)) from None
            masks.append(value is None)
            if value is None:
                value = 0 if field.is_integer else np.nan
            values.append(value)
        self.lines.append(number)

    def _length_problem(self, text):
        kind = _KIND_NAMES[self.layout.kind]
        other = _layout_of_header(text)
        if other is not None:
            return "the header record of %s, in %s" % (_KIND_NAMES[other.kind], kind)
        if len(text) < self.layout.width:
            return "record cut short: %d characters, a record of %s has %d" % (
                len(text), kind, self.layout.width)
        return "record of %d characters, a record of %s has %d" % (len(text), kind, self.layout.width)

    def run(self):
        layout = self.layout
        data = np.zeros(len(self.lines), dtype=layout.dtype)
        mask = np.zeros(len(self.lines), dtype=[(name, bool) for name in layout.names])
        for name, values, masks in zip(layout.names, self.columns, self.masks):
            data[name] = values
            mask[name] = masks
        records = np.ma.array(data, mask=mask)
        return Run(layout, self.header_line, np.array(self.lines, dtype=np.int64), records,
                   self.cut_line, self.cut_text)


def read_history(path, kind=None):
    """The runs of a history file, in file order, as a list of Run.

    kind: None to take the kind of file from its first header record, or
    "orbit" or "encounter" to require that kind. An empty file has no runs.
    A record cut short that ends its run (followed by the next run's header
    record, or the file's last line without a line end) is left out: the
    run's cut_line and cut_text tell of it.
    Raises HistoryError when the file is not a history file (of that kind) or
    holds a record that is not one of its records, and OSError when it
    cannot be read.
    """
    if kind is not None and kind not in LAYOUTS:
        raise ValueError("kind must be None, 'orbit' or 'encounter', not %r" % (kind,))
    with open(path, "rb") as stream:
        data = stream.read()
    runs = []
    builder = None
    unended = not data.endswith(b"\n")
    for number, raw, following in _with_next(_records(data)):
        if builder is None:
            builder = _first_run(path, _layout_of_header(raw.decode("latin-1")), kind)
            continue
        text = _decode(path, number, raw)
        header = _layout_of_header(text)
        if header is builder.layout:
            runs.append(builder.run())
            builder = _RunBuilder(header, number)
        elif builder.is_cut(text, following, unended):
            builder.cut(number, text)
        else:
            builder.add(path, number, text)
    if builder is not None:
        runs.append(builder.run())
    return runs


def _first_run(path, header, kind):
    wanted = "an orbit or encounter history file" if kind is None else _KIND_NAMES[kind]
    if header is None:
        raise HistoryError(path, None, "not %s: its first line is not the header record of one" % wanted)
    if kind is not None and header.kind != kind:
        raise HistoryError(path, None, "not %s: it is %s" % (wanted, _KIND_NAMES[header.kind]))
    return _RunBuilder(header, 1)


def read_orbit_history(path):
    """The runs of an orbit history file evoNNNN.dat (see read_history)."""
    return read_history(path, "orbit")


def read_encounter_history(path):
    """The runs of an encounter history file encNNNN.dat (see read_history)."""
    return read_history(path, "encounter")


# ---------------------------------------------------------------------------
# The last run of a file, read a column at a time.

# Rows of a file's records converted together: bounds the memory of a column
# read (a few tens of megabytes) whatever the size of the file.
_ROWS_AT_ONCE = 1 << 16


class LastRun:
    """The last run of a history file, whose fields are read one at a time
    and only when asked for (see read_last_run).

    kind          "orbit" or "encounter"
    layout        ORBIT or ENCOUNTER
    header_line   the line number of the run's header record (counted from 1)
    cut_line      the line number of the record cut short that the run ended
                  with, left out of its records; None when it ended whole
    cut_text      the text of that record (without its line end), or None
    fast          whether its records are read as columns of a table of
                  records of one length (every line end LF, or every one
                  CR LF) rather than record by record
    """

    def __init__(self, path, layout, header_line, data, start, table_only=False):
        self.path = path
        self.layout = layout
        self.kind = layout.kind
        self.header_line = header_line
        self.cut_line = None
        self.cut_text = None
        self._table = None   # fast: the records as rows of bytes
        self._extra = None   # fast: a last record without its line end
        self._texts = None   # record by record: the text of each record
        if not self._take_table(data, start, table_only) and not table_only:
            self._take_texts(data, start)

    @property
    def fast(self):
        return self._table is not None

    def __len__(self):
        if self._texts is not None:
            return len(self._texts)
        return len(self._table) + (self._extra is not None)

    def lines(self, rows=None):
        """The line numbers of the records (of the rows given)."""
        numbers = np.arange(self.header_line + 1, self.header_line + 1 + len(self), dtype=np.int64)
        return numbers if rows is None else numbers[np.asarray(rows, dtype=np.int64)]

    def _take_table(self, data, start, runs_within=False):
        """Takes the records as a table when every one is whole, of the
        record length, and every line end is the same; False otherwise.
        runs_within: the lines may hold header records of later runs (of the
        record length too), and the run taken is the last."""
        width = self.layout.width
        end = len(data)
        extra = None
        if data[end - 1:end] != b"\n" and start < end:
            last = data.rfind(b"\n", start) + 1 or start
            text = data[last:]
            if text.endswith(b"\r"):
                text = text[:-1]
            if not 0 < len(text) <= width:
                return False
            end = last
            extra = text
        size = end - start
        table = None
        for ending in (b"\n", b"\r\n"):
            stride = width + len(ending)
            if size % stride:
                continue
            rows = np.frombuffer(data, dtype=np.uint8, count=size, offset=start).reshape(-1, stride)
            if not np.all(rows[:, width:] == np.frombuffer(ending, dtype=np.uint8)):
                continue
            # A CR before an LF alone ends the line with it: the record is
            # then a character short.
            if ending == b"\n" and len(rows) and np.any(rows[:, width - 1] == 13):
                continue
            # No line end inside a record (each line is one record), and
            # text alone.
            line_ends, text = _scan(data, start, end)
            if line_ends != len(rows) or not text or (extra is not None and not extra.isascii()):
                return False
            table = rows[:, :width]
            break
        if table is None:
            return False
        if runs_within:
            table = self._after_last_header(table)
        self._table = table
        if extra is not None and len(extra) < width:
            self.cut_line = self.header_line + 1 + len(table)
            self.cut_text = extra.decode("ascii")
        elif extra is not None:
            self._extra = extra
        return True

    def _after_last_header(self, table):
        """The rows of the table after its last header record (all of them
        when it holds none), the header line moved to that record."""
        header = np.frombuffer(self.layout.header.encode("ascii"), dtype=np.uint8)
        column = int(np.flatnonzero(header != 32)[0])  # a letter, which no number holds
        for row in np.flatnonzero(table[:, column] == header[column])[::-1]:
            if np.array_equal(table[row], header):
                self.header_line += int(row) + 1
                return table[row + 1:]
        return table

    def _take_texts(self, data, start):
        """Takes the records line by line, as read_history does."""
        layout = self.layout
        unended = data[len(data) - 1:] != b"\n"
        builder = _RunBuilder(layout, self.header_line)
        texts = []
        records = _records(memoryview(data)[start:].tobytes()) if start < len(data) else iter(())
        for number, raw, following in _with_next(records):
            number += self.header_line
            text = _decode(self.path, number, raw)
            if following is None and builder.is_cut(text, None, unended):
                self.cut_line = number
                self.cut_text = text
            elif len(text) != layout.width:
                raise HistoryError(self.path, number, builder._length_problem(text))
            else:
                texts.append(text)
        self._texts = texts

    def field(self, name, rows=None):
        """The values of the field `name` of the records (of the rows given,
        in the order given) as a masked array: int64 for an integer field,
        float64 otherwise; a field of asterisks is masked.

        Raises HistoryError, naming the line, at the first of those records
        whose field is not a number of its column."""
        field = self.layout.fields[self.layout.names.index(name)]
        count = len(self)
        every = rows is None
        rows = None if every else np.asarray(rows, dtype=np.int64).reshape(-1)
        if not every and len(rows) and (rows.min() < 0 or rows.max() >= count):
            raise IndexError("rows of %d records asked for" % count)
        dtype = np.int64 if field.is_integer else np.float64
        size = count if every else len(rows)
        values = np.zeros(size, dtype=dtype)
        masked = np.zeros(size, dtype=bool)
        if self._texts is not None:
            odd = np.arange(size)
        else:
            odd = self._convert_table(field, rows, values)
        for at in odd:
            row = int(at if every else rows[at])
            text = self._field_text(field, row)
            try:
                value = field.read(text)
            except ValueError:
                raise HistoryError(self.path, self.header_line + 1 + row,
                                   "columns %s (%s) hold %r, which is not an %s field"
                                   % (field.columns, field.word, text, field.shape)) from None
            if value is None:
                masked[at] = True
            else:
                values[at] = value
        return np.ma.array(values, mask=masked)

    def holding(self, name, value):
        """Which records hold in the field `name` the integer value exactly as
        objhist writes it (right-justified): a bool array, one for each
        record. The others may hold the same value written otherwise (with
        leading zeros, say): field() tells."""
        field = self.layout.fields[self.layout.names.index(name)]
        text = ("%*d" % (field.width, value)).encode("ascii")
        if len(text) != field.width:
            return np.zeros(len(self), dtype=bool)
        if self._texts is not None:
            start = field.first - 1
            return np.array([record[start:start + field.width] == text.decode("ascii") for record in self._texts],
                            dtype=bool)
        found = np.zeros(len(self), dtype=bool)
        columns = slice(field.first - 1, field.first - 1 + field.width)
        if field.width <= 8:
            # Each field's bytes as one 8-byte number, compared at once.
            wanted = np.frombuffer(text.ljust(8, b"\0"), dtype=np.uint64)[0]
            padded = np.zeros((min(_ROWS_AT_ONCE, len(self._table)), 8), dtype=np.uint8)
            for first in range(0, len(self._table), _ROWS_AT_ONCE):
                last = min(first + _ROWS_AT_ONCE, len(self._table))
                padded[:last - first, :field.width] = self._table[first:last, columns]
                found[first:last] = padded[:last - first].view(np.uint64)[:, 0] == wanted
        else:
            found[:len(self._table)] = np.all(self._table[:, columns] == np.frombuffer(text, dtype=np.uint8), axis=1)
        if self._extra is not None:
            found[-1] = self._extra[columns] == text
        return found

    def _field_text(self, field, row):
        start = field.first - 1
        if self._texts is not None:
            return self._texts[row][start:start + field.width]
        if row == len(self._table):
            return self._extra[start:start + field.width].decode("ascii")
        return self._table[row, start:start + field.width].tobytes().decode("ascii")

    def _convert_table(self, field, rows, values):
        """Converts the field of the table's rows that hold a number in its
        common form (blanks, a minus sign, digits and the point where the
        field has it) into values; gives the positions of the other rows,
        for field.read."""
        columns = slice(field.first - 1, field.first - 1 + field.width)
        in_table = len(self._table)
        odd = []
        if rows is None:
            # Every record: slices of the table, not copies of its rows.
            for first in range(0, in_table, _ROWS_AT_ONCE):
                last = min(first + _ROWS_AT_ONCE, in_table)
                common = _convert(self._table[first:last, columns], field, values[first:last])
                odd.append(np.flatnonzero(~common) + first)
            if self._extra is not None:
                odd.append(np.array([in_table]))
        else:
            for first in range(0, len(rows), _ROWS_AT_ONCE):
                at = np.arange(first, min(first + _ROWS_AT_ONCE, len(rows)))
                odd.append(at[rows[at] >= in_table])
                at = at[rows[at] < in_table]
                converted = np.zeros(len(at), dtype=values.dtype)
                common = _convert(self._table[rows[at], columns], field, converted)
                values[at] = converted
                odd.append(at[~common])
        return np.sort(np.concatenate(odd)) if odd else np.zeros(0, dtype=np.int64)


def _convert(chars, field, values):
    """Puts into values the value of each row of characters (uint8) of the
    field that is a number in its common form; gives which rows are."""
    weights, divisor = _weights(field)
    common, numbers, negative = _common_numbers(chars, field, weights)
    if field.is_integer:
        numbers = numbers.astype(np.int64)
    else:
        # A whole number and a power of ten, both exact: their quotient is
        # the double nearest the decimal value, as float() gives it.
        numbers = numbers.astype(np.float64)
        numbers /= divisor
    np.negative(numbers, out=numbers, where=negative)
    values[...] = numbers
    return common


_WEIGHTS = {}


def _weights(field):
    """The weight of each column's digit in the whole number that the field's
    digits make (the point's weight 0), and the divisor that gives the value."""
    key = (field.width, field.digits)
    if key not in _WEIGHTS:
        _WEIGHTS[key] = _weights_of(field)
    return _WEIGHTS[key]


# Fields this wide or narrower are converted in float32, whose whole numbers
# up to 2**24 are exact: 10**7 and 5**7 are below it.
_NARROW = 7


def _float_type(field):
    return np.float32 if field.width <= _NARROW else np.float64


def _weights_of(field):
    width = field.width
    if field.is_integer:
        return np.array([10.0 ** (width - 1 - k) for k in range(width)], dtype=_float_type(field)), 1.0
    point = width - field.digits - 1
    powers = [10.0 ** (width - 2 - k) for k in range(point)] + [0.0] + \
             [10.0 ** (width - 1 - k) for k in range(point + 1, width)]
    return np.array(powers, dtype=_float_type(field)), 10.0 ** field.digits


_CLASS_BASE = 5.0


def _class_sequences(field):
    """The sequences of byte classes of a field's numbers in the common form:
    blanks, a minus sign or none, digits (at least one in an I field), then
    for an F field the point and its digits; with whether each is negative."""
    if field.is_integer:
        lead, tail = field.width, []
    else:
        lead, tail = field.width - field.digits - 1, [3] + [2] * field.digits
    for blanks in range(lead + 1):
        for minus in (0, 1):
            digits = lead - blanks - minus
            if digits < (1 if field.is_integer else 0):
                continue
            yield [0] * blanks + [1] * minus + [2] * digits + tail, bool(minus)


_SIGNATURES = {}


def _signatures(field):
    """The signatures (the class sequence as one number) of the field's
    common forms, sorted, and whether each is negative."""
    key = (field.width, field.digits)
    if key not in _SIGNATURES:
        powers = _CLASS_BASE ** np.arange(field.width - 1, -1, -1)
        found = sorted((float(np.dot(sequence, powers)), negative) for sequence, negative in _class_sequences(field))
        _SIGNATURES[key] = (powers.astype(_float_type(field)),
                            np.array([s for s, _ in found], dtype=_float_type(field)), np.array([n for _, n in found]))
    return _SIGNATURES[key]


def _common_numbers(chars, field, weights):
    """For each row of characters (uint8) of a field: whether it is a number
    in the common form (blanks, then a minus sign or none, then digits; for
    an F field then the point and its digits), the whole number of its
    digits and whether it has the minus sign."""
    powers, signatures, negatives = _signatures(field)
    chars = np.ascontiguousarray(chars)
    digit_values = chars - np.uint8(48)
    digits = digit_values < 10
    minus = chars == 45
    point = chars == 46
    # The class of each byte: blank 0, minus sign 1, digit 2, point 3,
    # anything else 4.
    classes = digits.view(np.uint8) * np.uint8(2)
    classes += minus
    classes += point.view(np.uint8) * np.uint8(3)
    other = ~(digits | minus | point | (chars == 32))
    classes += other.view(np.uint8) * np.uint8(4)
    kind = _float_type(field)
    signature = classes.astype(kind) @ powers
    at = np.minimum(np.searchsorted(signatures, signature), len(signatures) - 1)
    common = signatures[at] == signature
    digit_values *= digits
    return common, digit_values.astype(kind) @ weights, negatives[at] & common


_SCAN_STEP = 1 << 22


def _line_ends(data, start, end):
    """The number of LF bytes of data[start:end]."""
    octets = np.frombuffer(data, dtype=np.uint8)
    return sum(int(np.count_nonzero(octets[at:min(at + _SCAN_STEP, end)] == 10))
               for at in range(start, end, _SCAN_STEP))


def _scan(data, start, end):
    """The number of LF bytes of data[start:end], and whether all its bytes
    are ASCII text."""
    octets = np.frombuffer(data, dtype=np.uint8)
    count, text = 0, True
    for at in range(start, end, _SCAN_STEP):
        piece = octets[at:min(at + _SCAN_STEP, end)]
        count += int(np.count_nonzero(piece == 10))
        text = text and int(piece.max()) < 128
    return count, text


def _contents(stream):
    """The contents of an open file: mapped into memory where it can be (a
    regular file), read otherwise."""
    try:
        size = os.fstat(stream.fileno()).st_size
        if size > 0:
            return mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ)
    except (OSError, ValueError, AttributeError):
        pass
    return stream.read()


def _header_line_at(data, header, end):
    """The offset of the last header record `header` (bytes) that starts
    before `end` as a line of its own, and of the line after it; None when
    there is none."""
    while True:
        at = data.rfind(header, 0, end)
        if at < 0:
            return None
        after = at + len(header)
        if at == 0 or data[at - 1] == 10:
            rest = data[after:after + 2]
            if rest[:1] == b"\n":
                return at, after + 1
            if rest == b"\r\n":
                return at, after + 2
            if rest == b"" or (rest == b"\r" and after + 1 == len(data)):
                return at, len(data)
        end = after - 1


def read_last_run(path, kind=None):
    """The last run of a history file as a LastRun, or None for an empty
    file (no runs), reading no field yet: run.field("t") gives one field of
    every record, run.field("a", rows) of some. The file's first line must be
    the header record of its kind (kind: None, "orbit" or "encounter" as for
    read_history); the runs before the last are not read. Its records and a
    record cut short that ends it are taken as read_history takes them, and
    the same failures raise HistoryError: a record that is not of the
    record length when the run is read, a field that is not a number of its
    column when that field is read.
    Raises OSError when the file cannot be read.
    """
    if kind is not None and kind not in LAYOUTS:
        raise ValueError("kind must be None, 'orbit' or 'encounter', not %r" % (kind,))
    with open(path, "rb") as stream:
        data = _contents(stream)
    if not len(data):
        return None
    first = data[:200]
    if b"\n" in first:
        first = first[:first.find(b"\n")]
    if first.endswith(b"\r"):
        first = first[:-1]
    layout = _first_run(path, _layout_of_header(first.decode("latin-1")), kind).layout
    # Runs that each ended whole make one table of records and header
    # records, of one length; the last run is then found in it.
    after = len(first)
    start = after + 1 if data[after:after + 1] == b"\n" else after + 2 if data[after:after + 2] == b"\r\n" \
        else len(data)
    run = LastRun(path, layout, 1, data, start, table_only=True)
    if run.fast:
        return run
    at, start = _header_line_at(data, layout.header.encode("ascii"), len(data))
    return LastRun(path, layout, _line_ends(data, 0, at) + 1, data, start)
