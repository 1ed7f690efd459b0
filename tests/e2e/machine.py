"""The end-to-end harness: a fresh stand-in machine and driver folder per test, the real
folvane-setup and spoolctl run on it, and readers for what a user and an administrator would see
(the boxes from WINSHIM_BOXLOG, the spooler calls from WINSHIM_TRACE, the registrations from
`spoolctl list`, the files on disk).

A test file imports what it needs from here and ends with

    if __name__ == "__main__":
        machine.main()

and runs as: test_x.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl [unittest
args]. CMake asks each test file for its classes (test_x.py --list-classes, see tests/suite.py) and
makes one CTest entry per class. The Samba and the Wine suites use the same Machine for their
runs of the Linux build.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest
from typing import NamedTuple

# The product's texts, the tools' escaping, the PPD writer and the start of a suite are shared
# with the other suites (tests/, on PYTHONPATH: tests/CMakeLists.txt).
import suite
import texts
from ppd_writer import ppd_bytes
from texts import ASK, CAPTION, ERROR, INFO, unescape

# Nothing here waits on a person; a run that takes this long has hung.
HANG = 30

# The stand-in's driver directory under its root, with the slash it reports at the end.
DRIVER_FOLDER = "/drivers/x64/"


class Programs(NamedTuple):
    setup: str
    spoolctl: str


def command_line_programs():
    """The programs named on the command line (see main())."""
    return Programs(suite.path("setup"), suite.path("spoolctl"))


class Box(NamedTuple):
    style: int
    caption: str
    text: str


def read_terminal(master):
    """What a pseudo-terminal's program wrote within a second: None for nothing yet, b"" once
    the program has ended and closed the terminal."""
    ready, _, _ = select.select([master], [], [], 1)
    if not ready:
        return None
    try:
        return os.read(master, 4096)
    except OSError:  # the program ended and closed the terminal
        return b""


def error_box(text):
    return Box(ERROR, CAPTION, text)


class Event(NamedTuple):
    """One line of the stand-in machine's Application event log."""
    type: str       # Error, Warning, Information
    source: str
    id: int
    category: int
    strings: list


def unseen(box):
    """A box as the program logs it where nobody can see it: its ID the box's style, under the
    program's event source."""
    return Box(box.style, texts.EVENT_SOURCE, box.text)


# The boxes a run shows.
CONFIRMATION = Box(ASK, CAPTION, texts.CONFIRMATION)
SUCCEEDED = Box(INFO, CAPTION, texts.SUCCEEDED)
FAILED = error_box(texts.FAILED)
FILE_NOT_FOUND = error_box(texts.FILE_NOT_FOUND)
ACCESS_DENIED = error_box(texts.ACCESS_DENIED)
SPOOLER_UNAVAILABLE = error_box(texts.SPOOLER_UNAVAILABLE)
DISK_FULL = error_box(texts.DISK_FULL)
TOO_LONG = error_box(texts.TOO_LONG)
TOO_SMALL = error_box(texts.TOO_SMALL)
INVALID_NAME = error_box(texts.INVALID_NAME)


class Call(NamedTuple):
    """A spooler call of the trace."""
    function: str
    arguments: list
    result: str  # "ok" or the error code

    @property
    def driver(self):
        """The driver name an AddPrinterDriverA or DeletePrinterDriverA call was about."""
        return self.arguments[1]


def ppd(nickname=None, crlf=False):
    """A small PPD of our own; without a nickname it has no *NickName line at all."""
    lines = ['*FormatVersion: "4.3"', '*Manufacturer: "Kaldoran"']
    if nickname is not None:
        lines += ['*ShortNickName: "short"', '*NickName: "%s"' % nickname]
    lines += ['*ColorDevice: False']
    return ppd_bytes(*lines, end=b"\r\n" if crlf else b"\n")


def is_old_driver(name):
    """The product's two prefixes, each over its own length, A-Z folded only."""
    return name[:8].lower() == "kaldoran" or name[:7].lower() == "tavimor"


def padded_folder(start, length):
    """Creates and returns a folder below start whose real path is exactly length characters,
    built of components of at most 100 characters (a single name may not pass 255)."""
    path = os.path.realpath(start)
    remaining = length - len(path)
    if remaining < 2 and remaining != 0:
        raise AssertionError("%s is too long to pad to %d" % (path, length))
    while remaining > 0:
        take = min(remaining, 101)
        if remaining - take == 1:  # would leave a component of no characters
            take -= 1
        path += "/" + "d" * (take - 1)
        remaining -= take
    os.makedirs(path, exist_ok=True)
    assert len(path) == length
    return path


def held_to_modes():
    """The prefix that holds a command to the files' modes: root reads and writes whatever they
    say unless it runs without these two capabilities."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        raise unittest.SkipTest("setpriv is needed to hold root to a file's mode")
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


# What put_garbage_store writes.
NOT_A_STORE = b"this is not a spooler store\n" * 100


class Machine:
    """A fresh stand-in machine and driver folder, with the program linked into the folder;
    everything it makes goes when the test ends. programs: those of the command line unless
    given."""

    # How long a run or a spoolctl call may take before it counts as hung.
    hang = HANG

    def __init__(self, test, programs=None):
        self.programs = programs or command_line_programs()
        # Variables every run of either program gets on top of the machine's own, such as
        # those choosing another spooler (WINSHIM_SPOOLER, WINSHIM_SAMBA_*).
        self.variables = {}
        self.base = tempfile.mkdtemp(prefix="folvane-e2e-")
        self._undo = []  # what remove() must do before the folder can go, last first
        test.addCleanup(self.remove)
        self.root = os.path.join(self.base, "root")
        self.boxlog = os.path.join(self.base, "boxes.log")
        self.trace = os.path.join(self.base, "trace.log")
        self.move_program(os.path.join(self.base, "drivers in here"),  # a blank in the path
                          "folvane-setup")

    def remove(self):
        while self._undo:
            self._undo.pop()()
        shutil.rmtree(self.base, ignore_errors=True)

    # --- laying out the machine and the driver folder ------------------------------------------

    def move_program(self, folder, name="s"):
        """Makes folder the driver folder, with the program linked in under name. A short name
        leaves the folder path most of the 259 characters."""
        os.makedirs(folder, exist_ok=True)
        self.source = folder
        self.program = os.path.join(folder, name)
        try:
            os.link(self.programs.setup, self.program)
        except OSError:
            shutil.copy2(self.programs.setup, self.program)

    def mount_small_root(self, size):
        """Puts the machine's root on a tmpfs of size bytes of its own (skips without root)."""
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a small file system needs root")
        self.root = os.path.join(self.base, "small")
        os.mkdir(self.root)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size,
                                  "folvane-full", self.root], capture_output=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs: %s" % mounted.stderr)
        self._undo.append(lambda root=self.root: subprocess.run(["umount", root]))

    def put(self, name, content=b"placeholder\n", mode=None, folder=None):
        path = os.path.join(folder or self.source, name)
        with open(path, "wb") as f:
            f.write(content)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def put_files(self, files, read_only=()):
        """Puts files (name -> content: bytes, text as Windows-1252, or None for a folder) in
        the driver folder and makes those named in read_only read-only."""
        for name, content in files.items():
            if content is None:
                os.mkdir(os.path.join(self.source, name))
            else:
                self.put(name, content.encode("latin-1") if isinstance(content, str) else content)
        for name in read_only:
            os.chmod(os.path.join(self.source, name), 0o444)

    def put_driver_files(self):
        self.put("PSCRIPT.DLL", b"driver placeholder\n")
        self.put("PSCRPTUI.DLL", b"ui placeholder\n")

    def put_garbage_store(self):
        """Puts a file that is no database at all where the spooler's store goes, on a machine
        not used yet; its path. Its bytes are NOT_A_STORE, which the store must leave as they
        are."""
        os.makedirs(self.root)
        return self.put("spooler.db", NOT_A_STORE, folder=self.root)

    # --- running the programs -----------------------------------------------------------------

    def env(self, answers):
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
        env.update(WINSHIM_ROOT=self.root, WINSHIM_BOXLOG=self.boxlog, WINSHIM_TRACE=self.trace)
        env.update(self.variables)
        if answers is not None:
            env["WINSHIM_ANSWERS"] = answers
        return env

    def run(self, *arguments, answers="ok", prefix=(), preexec_fn=None, pass_fds=()):
        """Runs the program (behind a prefix command such as setpriv, if given) with no terminal
        (new session), and the descriptors pass_fds open in it: with no answers, nobody sees
        its boxes, which it logs as events."""
        return subprocess.run([*prefix, self.program, *arguments], env=self.env(answers),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              start_new_session=True, timeout=self.hang, preexec_fn=preexec_fn,
                              pass_fds=pass_fds)

    def start(self, answers="ok", output=subprocess.PIPE):
        """Starts the program with no arguments and returns at once."""
        return subprocess.Popen([self.program], env=self.env(answers), stdin=subprocess.DEVNULL,
                                stdout=output, stderr=output, start_new_session=True)

    def run_on_terminal(self, keys):
        """Runs the program on a new pseudo-terminal and answers its boxes with keys, one per
        box. After the last key it waits for the next box, or for the program's end, and then
        kills the program. Returns what the terminal showed."""
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execve(self.program, [self.program], self.env(None))
            finally:
                os._exit(127)
        output = b""
        try:
            deadline = time.monotonic() + HANG
            for key in keys + [None]:
                prompts = output.count(b"Enter: OK")
                while output.count(b"Enter: OK") == prompts:
                    if time.monotonic() > deadline:
                        raise AssertionError("no box after %d s: %s"
                                             % (HANG, output.decode("latin-1")))
                    chunk = read_terminal(master)
                    if chunk is None:
                        continue
                    if not chunk:
                        return output.decode("latin-1")
                    output += chunk
                if key is not None:
                    os.write(master, key)
            return output.decode("latin-1")
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
            os.close(master)

    def spoolctl(self, *arguments, check=True, prefix=()):
        # Names are bytes in the ANSI code page, not UTF-8: read them one byte per character.
        result = subprocess.run([*prefix, self.programs.spoolctl, *arguments], env=self.env(None),
                                capture_output=True, encoding="latin-1",
                                stdin=subprocess.DEVNULL, timeout=self.hang)
        if check and result.returncode != 0:
            raise AssertionError("spoolctl %s: %s" % (arguments, result.stderr))
        return result

    def spoolctl_on_terminal(self, *arguments, columns, variables=None):
        """Runs spoolctl with its stdout on a new pseudo-terminal columns wide (variables on top
        of the machine's, e.g. COLUMNS or LC_ALL) and returns what the terminal showed, its line
        ends as "\\n", and the exit status."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        env = {k: v for k, v in self.env(None).items() if k not in ("COLUMNS", "LC_ALL")}
        env.update(variables or {})
        process = subprocess.Popen([self.programs.spoolctl, *arguments], env=env,
                                   stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(slave)
        output = b""
        try:
            while True:
                ready, _, _ = select.select([master], [], [], HANG)
                if not ready:
                    raise AssertionError("spoolctl %s: silent for %d s" % (arguments, HANG))
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's last writer has closed it
                    break
                if not chunk:
                    break
                output += chunk
            status = process.wait(timeout=self.hang)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
        return output.decode("utf-8", "backslashreplace").replace("\r\n", "\n"), status

    # --- what the runs left -------------------------------------------------------------------

    def drivers(self):
        """`spoolctl list` as (name, version, driver, data, config) tuples, the name in the code
        page's bytes as the tests hold names (spoolctl writes it in UTF-8), the paths as they
        are."""
        # Lines end in LF alone: splitlines() would also cut at a byte 0x85, which UTF-8 uses
        # inside characters such as "\u00c5".
        lines = self.spoolctl("list").stdout.split("\n")[:-1]
        drivers = []
        for line in lines:
            name, *rest = line.split("\t")
            name = texts.spoolctl_name(name.encode("latin-1").decode("utf-8"))
            drivers.append(tuple([name] + [unescape(field) for field in rest]))
        return drivers

    def names(self):
        return [driver[0] for driver in self.drivers()]

    def registration(self, nickname, ppd_name):
        """The registration the program makes for a PPD."""
        d = self.driver_dir()
        return (nickname, "9999", d + "PSCRIPT.DLL", d + ppd_name, d + "PSCRPTUI.DLL")

    def boxes(self):
        if not os.path.exists(self.boxlog):
            return []
        with open(self.boxlog, encoding="latin-1") as f:
            boxes = []
            for line in f.read().splitlines():
                style, caption, text = line.split("\t")
                boxes.append(Box(int(style, 16), unescape(caption), unescape(text)))
            return boxes

    def events(self):
        """The stand-in machine's Application event log, in order."""
        path = os.path.join(self.root, "eventlog", "Application.log")
        if not os.path.exists(path):
            return []
        events = []
        with open(path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                _, kind, source, number, category, *strings = line.split("\t")
                events.append(Event(kind, unescape(source), int(number), int(category),
                                    [unescape(s) for s in strings]))
        return events

    def logged_boxes(self):
        """The boxes nobody could see, from the event log, as unseen() writes them."""
        return [Box(e.id, e.source, e.strings[0]) for e in self.events()]

    def calls(self):
        """The spooler calls of the trace, in order. A line is only taken when it is complete:
        a run killed while writing one has not finished reporting that call."""
        if not os.path.exists(self.trace):
            return []
        with open(self.trace, "rb") as f:
            text = f.read().decode("latin-1")
        found = []
        for line in text.split("\n")[:-1]:
            if "\t" not in line:
                continue  # the native cause behind a refusal, not a call
            fields = line.split("\t")
            assert fields[-2] == "->", line
            found.append(Call(fields[0], [unescape(a) for a in fields[1:-2]], fields[-1]))
        return found

    def causes(self):
        """The trace's cause lines (those without a tab: the native cause behind a refusal),
        unescaped."""
        if not os.path.exists(self.trace):
            return []
        with open(self.trace, encoding="latin-1") as f:
            return [unescape(line) for line in f.read().splitlines() if "\t" not in line]

    def deletions(self):
        """(name, result) of each DeletePrinterDriverA call, in order."""
        return [(c.driver, c.result) for c in self.calls() if c.function == "DeletePrinterDriverA"]

    def driver_dir(self):
        return self.spoolctl("dir").stdout.strip()

    def installed(self):
        folder = os.path.join(self.root, DRIVER_FOLDER.strip("/"))
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class MachineTestCase(unittest.TestCase):

    def assertCleanRun(self, result, m):
        """Exit status 0, and on stderr nothing but the cause lines written under the run's
        error boxes, each one of the trace's, at most one a box: with its answers scripted the
        program has no other reason to write there, so anything else is a sanitizer's report."""
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = result.stderr.decode("latin-1").splitlines()
        traced = []
        if os.path.exists(m.trace):
            with open(m.trace, encoding="latin-1") as f:
                traced = [line for line in f.read().splitlines() if "\t" not in line]
        for line in shown:
            self.assertIn(line, traced, result.stderr)
        self.assertLessEqual(len(shown), len([b for b in m.boxes() if b.style == ERROR]),
                             result.stderr)


def main():
    """The end of every test file: runs its tests on the programs named by --setup and
    --spoolctl, or with --list-classes names its test classes, one a line, for CMake."""
    suite.main("setup", "spoolctl")
