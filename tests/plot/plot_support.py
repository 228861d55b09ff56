"""What the tests of objhist-plot and objhist_history share: where the program,
its module and the samples are, scratch directories under TMPDIR, runs of the
program as a user's shell would start it, and history file texts.

CTest gives the places in the environment (plot/CMakeLists.txt); run by hand
from tests/plot/, the defaults are the source tree and build/default.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("OBJHIST_BUILD_DIR", os.path.join(SOURCE, "build", "default"))
PYTHON = os.environ.get("OBJHIST_PLOT_PYTHON", "/usr/bin/python3")
PROGRAM = os.environ.get("OBJHIST_PLOT", os.path.join(BUILD, "plot", "objhist-plot"))
MODULE_DIR = os.environ.get("OBJHIST_PLOT_MODULE_DIR", os.path.join(BUILD, "plot"))
SAMPLES = os.environ.get("OBJHIST_SAMPLES", os.path.join(SOURCE, "examples"))
EXPECTED = os.path.join(SAMPLES, "expected")
TOOL = os.environ.get("OBJHIST_TOOL", os.path.join(BUILD, "objhist"))
ALL_TOOL = os.environ.get("OBJHIST_ALL_TOOL", os.path.join(BUILD, "objhist-all"))
CMAKE = os.environ.get("OBJHIST_CMAKE", "cmake")

# matplotlib keeps its font cache in MPLCONFIGDIR: one of our own, under TMPDIR,
# for this test process and the programs it runs.
MPLCONFIGDIR = tempfile.mkdtemp(prefix="objhist-plot-mplconfig-")
atexit.register(shutil.rmtree, MPLCONFIGDIR, True)
os.environ["MPLCONFIGDIR"] = MPLCONFIGDIR
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"

if MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)

ORBIT_HEADER = " " + "        t          a          e      i     nodo  " + "argper anomed  obj"
ENCOUNTER_HEADER = " " + "       t enc  Dm/R  Vp(K/s)  energ   Pla  Par"


def sample_text(name):
    with open(os.path.join(EXPECTED, name), "rb") as stream:
        return stream.read()


def orbit_record(t, a, e, i, nodo=10.0, argper=20.0, anomed=30.0, obj=12):
    """An orbit history record of values that fit their fields."""
    return "%14.3f%12.6f%9.6f%7.2f%7.2f%7.2f%7.2f%5d" % (t, a, e, i, nodo, argper, anomed, obj)


def encounter_record(t, dm_r, vp=5.0, energ=0.1, pla=3, par=12):
    """An encounter history record of values that fit their fields."""
    return "%14.3f%7.1f%6.2f%9.4f%5d%5d" % (t, dm_r, vp, energ, pla, par)


def text_of(lines, end="\n"):
    return "".join(line + end for line in lines).encode("ascii")


class ScratchCase(unittest.TestCase):
    """A case with a fresh scratch directory under TMPDIR, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="objhist-plot-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("ascii")
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def copy_samples(self, directory=None):
        directory = directory or self.dir
        for name in ("evo0012.dat", "enc0012.dat"):
            shutil.copy(os.path.join(EXPECTED, name), os.path.join(directory, name))

    def files(self, directory=None):
        return sorted(os.listdir(directory or self.dir))


def user_environment(**changes):
    """The environment of a user without a display, with the changes given
    (None removes a variable)."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND"):
        env.pop(name, None)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
_refused_copy = []


def refused_run(test):
    """How a case runs objhist-plot as a user whom file modes refuse: the
    words before the program and the program. As root, that is uid 65534
    through setpriv, running a copy of the program and its module in a
    directory of our own under TMPDIR (the build tree may be closed to that
    user); as another user, the user itself. Skips the case where neither
    can be."""
    if os.geteuid() != 0:
        return [], PROGRAM
    if shutil.which("setpriv") is None:
        test.skipTest("running as root, whom no file mode refuses, without setpriv to run the program "
                      "as another user")
    if not _refused_copy:
        directory = tempfile.mkdtemp(prefix="objhist-plot-program-")
        atexit.register(shutil.rmtree, directory, True)
        os.chmod(directory, 0o755)
        program = os.path.join(directory, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, program)
        shutil.copy(os.path.join(os.path.dirname(PROGRAM), "objhist_history.py"), directory)
        os.chmod(program, 0o755)
        os.chmod(os.path.join(directory, "objhist_history.py"), 0o644)
        _refused_copy.append(program)
    program = _refused_copy[0]
    # The program finds its module by its own full name, so that user must
    # reach TMPDIR itself.
    if subprocess.run(UNPRIVILEGED + ["test", "-r", os.path.join(os.path.dirname(program), "objhist_history.py")],
                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60).returncode != 0:
        test.skipTest("uid 65534 cannot reach %s, where the copy of objhist-plot that it would run is: "
                      "set TMPDIR to a directory open to it" % os.path.dirname(program))
    return UNPRIVILEGED, program


def run_program(args, cwd, program=None, prefix=(), python=(PYTHON,), **changes):
    """Runs objhist-plot under Debian's Python (python: its command and
    options) in cwd, as a user's shell would: default signal dispositions, no
    input; gives the CompletedProcess."""
    command = list(prefix) + list(python) + [program or PROGRAM] + list(args)
    return subprocess.run(command, cwd=cwd, env=user_environment(**changes), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300, restore_signals=True)
