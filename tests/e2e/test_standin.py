"""What the Linux stand-in owes the program where Linux and Windows part ways, end to end.

Windows has no signals and no backslash inside a file name, so no run there can be killed by a
write or led to another folder by a name. One table of runs on the real binary: stderr a pipe
nobody reads any more (the boxes go there without a terminal), a file-size limit below a driver
file, a program in a folder whose name holds a backslash, a PPD whose name holds one, a folder
its user may list but not enter (Linux gives the names and no file; Windows refuses the search),
and two refusals whose native cause the trace must give. Each row says the boxes, the registrations, the
files in the driver directory and the cause lines of the trace it must leave; every run exits
with status 0 and leaves no temporary copy behind.
"""

import os
import resource
import shutil
import signal
import subprocess
import unittest
from typing import Callable, NamedTuple, Optional

import machine
from machine import (ACCESS_DENIED, CONFIRMATION, DISK_FULL, FAILED, FILE_NOT_FOUND, HANG,
                     INVALID_NAME, SPOOLER_UNAVAILABLE, Machine, ppd)

DRIVER_FILE_SIZE = 256 << 10
FILE_SIZE_LIMIT = 64 << 10


def driver_dir(m):
    return os.path.join(m.root, "drivers", "x64") + "/"


# ---- the rows' worlds: each lays out the machine and returns how to start the run ------------

def gone_reader(m):
    """stderr a pipe whose reader has closed it; no answers, no terminal: boxes go to stderr."""
    m.put_driver_files()
    read_end, write_end = os.pipe()
    os.close(read_end)
    return {"stderr": write_end, "answers": None}


def file_size_limit(m):
    """A driver file larger than the process may write, the signal at its default."""
    m.put("PSCRIPT.DLL", b"d" * DRIVER_FILE_SIZE)
    m.put("PSCRPTUI.DLL", b"ui\n")
    m.put("K2400.PPD", ppd("Folvane 2400"))

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
    return {"preexec_fn": limit}


def backslash_folder(m):
    """The program in a folder named d\\x; the folder d/x beside it holds a whole driver set."""
    decoy = os.path.join(m.base, "d", "x")
    os.makedirs(decoy)
    m.put("PSCRIPT.DLL", folder=decoy)
    m.put("PSCRPTUI.DLL", folder=decoy)
    m.put("DECOY.PPD", ppd("Folvane Decoy"), folder=decoy)
    folder = os.path.join(m.base, "d\\x")
    os.mkdir(folder)
    program = os.path.join(folder, "folvane-setup")
    os.link(m.program, program)
    m.program = program
    return {}


def backslash_ppd(m):
    """A PPD named a\\b.PPD after a good one; the file b.PPD in a folder a beside it, and a
    folder a in the driver directory too, so that a copy of the wrong file would go through."""
    m.put_driver_files()
    m.put("A.PPD", ppd("Folvane A"))
    m.put("a\\b.PPD", ppd("Folvane Backslash"))
    os.mkdir(os.path.join(m.source, "a"))
    m.put("b.PPD", ppd("Folvane Decoy"), folder=os.path.join(m.source, "a"))
    os.makedirs(os.path.join(driver_dir(m), "a"))
    return {}


def closed_folder(m):
    """The program's own folder listed but not entered by the user who runs it (mode 744, run
    as nobody). Started through /proc/self/fd, which needs no way through the folder, as a
    program started from a folder its user may no longer enter."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        raise unittest.SkipTest("running as another user needs root and setpriv")
    m.put_driver_files()
    m.put("K2400.PPD", ppd("Folvane 2400"))
    os.chmod(m.base, 0o755)
    os.makedirs(m.root, mode=0o777)
    os.chmod(m.root, 0o777)
    for log in (m.boxlog, m.trace):
        m.put(os.path.basename(log), b"", mode=0o666, folder=m.base)
    program = os.open(m.program, os.O_RDONLY | os.O_CLOEXEC)
    os.chmod(m.source, 0o744)
    m.program = "/proc/self/fd/%d" % program
    return {"prefix": ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
            "pass_fds": (program,)}


def read_only_copy(m):
    """A read-only PSCRIPT.DLL already in the driver directory."""
    m.put_driver_files()
    m.put("K2400.PPD", ppd("Folvane 2400"))
    os.makedirs(driver_dir(m))
    m.put("PSCRIPT.DLL", b"the old one\n", mode=0o444, folder=driver_dir(m))
    return {}


def garbage_store(m):
    """A spooler store that is no database at all."""
    m.put_driver_files()
    m.put("K2400.PPD", ppd("Folvane 2400"))
    os.makedirs(m.root)
    m.put("spooler.db", b"g" * 5000, folder=m.root)
    return {}


class Row(NamedTuple):
    name: str
    world: Callable            # lays out the machine, returns how to start the run
    arguments: list
    boxes: list
    registered: Optional[list]  # None: the store is broken and stays so; spoolctl can only say so
    installed: list            # the files in the driver directory
    causes: Callable           # the trace's cause lines, of the machine since they name its paths


ROWS = [Row(*row) for row in [
    ("quiet run, stderr a gone reader", gone_reader, ["quiet"],
     [FILE_NOT_FOUND, FAILED], [], ["PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["FindFirstFileA: %s/*.PPD: no name in the folder matches -> 2" % m.source]),
    ("confirmation to a gone reader", gone_reader, [],
     [CONFIRMATION], [], [], lambda m: []),
    ("file-size limit below a driver file", file_size_limit, [],
     [CONFIRMATION, DISK_FULL, FAILED], [], [],
     lambda m: ["CopyFileA: %sPSCRIPT.DLL: EFBIG (File too large) -> 112" % driver_dir(m)]),
    ("program in a folder named d\\x", backslash_folder, [],
     [INVALID_NAME, FAILED], [], [],
     lambda m: ["GetModuleFileNameA: %s: a backslash inside a name -> 123"
                % os.path.realpath(m.program)]),
    ("PPD named a\\b.PPD", backslash_ppd, [],
     [CONFIRMATION, INVALID_NAME, FAILED], ["Folvane A"],
     ["A.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL", "a"],
     lambda m: ["CopyFileA: %s/a?b.PPD: '?' or '*' in a name -> 123" % m.source]),
    ("folder listed but not entered", closed_folder, [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], [],
     lambda m: ["FindFirstFileA: %s/: EACCES (Permission denied) -> 5" % m.source]),
    ("read-only copy in the driver directory", read_only_copy, [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], ["PSCRIPT.DLL"],
     lambda m: ["CopyFileA: %sPSCRIPT.DLL: the file there is read-only -> 5" % driver_dir(m)]),
    ("store that is no database", garbage_store, [],
     [CONFIRMATION, SPOOLER_UNAVAILABLE, FAILED], None,
     ["K2400.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["%s: %s/spooler.db: SQLITE_NOTADB (file is not a database) -> 1722"
                % (function, m.root)
                for function in ("EnumPrinterDriversA", "AddPrinterDriverA")]),
]]


class StandInRunTest(unittest.TestCase):

    def test_runs_end_as_on_windows(self):
        for row in ROWS:
            with self.subTest(row.name):
                m = Machine(self)
                start = row.world(m)
                stderr = start.get("stderr", subprocess.PIPE)
                try:
                    result = subprocess.run(
                        [*start.get("prefix", ()), m.program, *row.arguments],
                        env=m.env(start.get("answers", "ok")),
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                        start_new_session=True, timeout=HANG,
                        preexec_fn=start.get("preexec_fn"), pass_fds=start.get("pass_fds", ()))
                finally:
                    if stderr != subprocess.PIPE:
                        os.close(stderr)
                    for fd in start.get("pass_fds", ()):
                        os.close(fd)

                self.assertEqual(result.returncode, 0, result.stderr)
                if stderr == subprocess.PIPE:
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(m.boxes(), row.boxes)
                if row.registered is not None:
                    self.assertEqual(m.names(), row.registered)
                self.assertEqual(m.installed(), row.installed)
                self.assertEqual(m.causes(), row.causes(m))
                for folder, _, files in os.walk(m.base):
                    leftovers = [f for f in files if f.startswith(".winshim-copy-")]
                    self.assertEqual(leftovers, [], folder)
                if row.world is backslash_ppd:
                    self.assertEqual(os.listdir(os.path.join(driver_dir(m), "a")), [])
                if row.world is read_only_copy:
                    with open(driver_dir(m) + "PSCRIPT.DLL", "rb") as f:
                        self.assertEqual(f.read(), b"the old one\n")


if __name__ == "__main__":
    machine.main()
