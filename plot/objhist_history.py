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
"""

import re

import numpy as np

__all__ = [
    "ENCOUNTER",
    "HistoryError",
    "Layout",
    "ORBIT",
    "Run",
    "read_encounter_history",
    "read_history",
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
