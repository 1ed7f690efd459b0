"""What the Linux stand-in owes the program where Linux and Windows part ways, end to end.

Windows has no signals and no backslash or colon inside a file name (its A functions hand one
out only as the best fit of another letter, and the program refuses such a name), so no run
there can be killed by a write or led to another folder by a name; nor can a Windows folder hold
a FIFO, a socket or a device, which a copy would wait on or never finish. One table of runs on
the real binary: stderr a pipe nobody reads any more (the boxes go there without a terminal), a
file-size limit below a driver file, a program in a folder whose name holds a backslash, a PPD
whose name holds one or a colon, a FIFO, a socket or a link to a device named like a driver file
or a PPD (refused at once, where a link to a file is copied), driver files in lower case (found
as Windows finds them), a folder its user may list but not enter (Linux gives the names and no
file; Windows refuses the search), and refusals whose native cause the trace must give, of a
store among them. Each row says the boxes, the registrations, the files in the driver directory
and the cause lines of the trace it must leave; every run exits with status 0 and leaves no
temporary copy behind.
"""

import os
import resource
import shutil
import signal
import socket
import subprocess
import unittest
from typing import Callable, NamedTuple, Optional

import machine
from texts import unescape
from machine import (ACCESS_DENIED, CONFIRMATION, DISK_FULL, FAILED, FILE_NOT_FOUND, HANG,
                     INVALID_NAME, SPOOLER_UNAVAILABLE, SUCCEEDED, Machine, held_to_modes,
                     ppd, unseen)

DRIVER_FILE_SIZE = 256 << 10
FILE_SIZE_LIMIT = 64 << 10


def driver_dir(m):
    return os.path.join(m.root, "drivers", "x64") + "/"


# ---- the rows' worlds: each lays out the machine and returns how to start the run ------------

def gone_reader(m):
    """stderr a pipe whose reader has closed it; no answers, no terminal: nobody sees the boxes,
    which are logged as events (and written to stderr)."""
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


def non_utf8_folder(m):
    """The program in a folder named with the byte 0xFF, which is no UTF-8; the folder that byte
    names in the code page (oddÿ, in UTF-8) beside it holds a whole driver set."""
    decoy = os.path.join(m.base, "odd\u00ff")
    os.makedirs(decoy)
    m.put("PSCRIPT.DLL", folder=decoy)
    m.put("PSCRPTUI.DLL", folder=decoy)
    m.put("DECOY.PPD", ppd("Folvane Decoy"), folder=decoy)
    folder = os.path.join(m.base, os.fsdecode(b"odd\xff"))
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


def colon_ppd(m):
    """A PPD named C:evil.PPD after a good one. Linux lets a name hold a colon; Windows hands one
    out where a full-width letter best-fits to it, and after a folder "C:evil.PPD" names a stream
    of the file C, not a file: the program takes no such name for a file's."""
    m.put_driver_files()
    m.put("A.PPD", ppd("Folvane A"))
    m.put("C:evil.PPD", ppd("Folvane Colon"))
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
    m.put_garbage_store()
    return {}


def not_a_file(name, make):
    """The driver files and a PPD, and beside them under name something no Windows folder
    holds, made by make(path). A copy that did not stop at it would block (a FIFO nobody
    writes) or run on (/dev/zero): the file-size limit turns a copy that runs on into a
    failure of its own instead of a full disk."""
    def world(m):
        m.put_driver_files()
        m.put("K2400.PPD", ppd("Folvane 2400"))
        make(os.path.join(m.source, name))

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        return {"preexec_fn": limit}
    return world


def socket_file(path):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(path)


def link_to(target):
    return lambda path: os.symlink(target, path)


def linked_ppd(m):
    """The PPD a link to a file outside the driver folder, as a folder of links may be laid."""
    m.put_driver_files()
    elsewhere = os.path.join(m.base, "elsewhere")
    os.mkdir(elsewhere)
    os.symlink(m.put("real.ppd", ppd("Folvane Linked"), folder=elsewhere),
               os.path.join(m.source, "K2400.PPD"))
    return {}


def lower_case_driver_files(m):
    """pscript.dll and pscrptui.dll, as a zip made on Linux may leave them; the registration
    names PSCRIPT.DLL and PSCRPTUI.DLL, which the spooler finds letter case ignored."""
    m.put("pscript.dll", b"driver placeholder\n")
    m.put("pscrptui.dll", b"ui placeholder\n")
    m.put("K2400.PPD", ppd("Folvane 2400"))
    return {}


def read_only_store(m):
    """A store that opens but may not be written, an earlier driver in it."""
    m.put_driver_files()
    m.put("K2400.PPD", ppd("Folvane 2400"))
    m.spoolctl("add", "Kaldoran Old")
    os.chmod(os.path.join(m.root, "spooler.db"), 0o444)
    return {"prefix": held_to_modes()}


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
     [unseen(FILE_NOT_FOUND), unseen(FAILED)], [], ["PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["FindFirstFileA: %s/*.PPD: no name in the folder matches -> 2" % m.source]),
    ("confirmation to a gone reader", gone_reader, [],
     [unseen(CONFIRMATION)], [], [], lambda m: []),
    ("file-size limit below a driver file", file_size_limit, [],
     [CONFIRMATION, DISK_FULL, FAILED], [], [],
     lambda m: ["CopyFileA: %sPSCRIPT.DLL: EFBIG (File too large) -> 112" % driver_dir(m)]),
    ("program in a folder named d\\x", backslash_folder, [],
     [INVALID_NAME, FAILED], [], [],
     lambda m: ["GetModuleFileNameA: %s: a backslash inside a name -> 123"
                % os.path.realpath(m.program)]),
    ("program in a folder named with a byte that is no UTF-8", non_utf8_folder, [],
     [INVALID_NAME, FAILED], [], [],
     lambda m: ["GetModuleFileNameA: %s: a folder the code page cannot name: as the program is "
                "handed it, it names another folder or none -> 123"
                % os.fsencode(os.path.realpath(m.program)).decode("latin-1")]),
    ("PPD named a\\b.PPD", backslash_ppd, [],
     [CONFIRMATION, INVALID_NAME, FAILED], ["Folvane A"],
     ["A.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL", "a"],
     lambda m: ["CopyFileA: %s/a?b.PPD: '?' or '*' in a name -> 123" % m.source]),
    # Refused by the program itself before any copy of it: no cause of the stand-in's own.
    ("PPD named C:evil.PPD", colon_ppd, [],
     [CONFIRMATION, INVALID_NAME, FAILED], ["Folvane A"], ["A.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: []),
    ("folder listed but not entered", closed_folder, [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], [],
     lambda m: ["FindFirstFileA: %s/: EACCES (Permission denied) -> 5" % m.source]),
    ("read-only copy in the driver directory", read_only_copy, [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], ["PSCRIPT.DLL"],
     lambda m: ["CopyFileA: %sPSCRIPT.DLL: the file there is read-only -> 5" % driver_dir(m)]),
    # Names Windows could have, for things it could not: each copy is refused at once with
    # "Access is denied.", as a folder in their place would be, and nothing is left of it.
    ("FIFO named like a driver file", not_a_file("PSA", os.mkfifo), [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], [],
     lambda m: ["CopyFileA: %s/PSA: a FIFO, not a file -> 5" % m.source]),
    ("FIFO named like a PPD", not_a_file("A.PPD", os.mkfifo), [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], ["PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["CopyFileA: %s/A.PPD: a FIFO, not a file -> 5" % m.source]),
    ("socket named like a PPD", not_a_file("A.PPD", socket_file), [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], ["PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["CopyFileA: %s/A.PPD: a socket, not a file -> 5" % m.source]),
    ("PPD a link to /dev/zero", not_a_file("A.PPD", link_to("/dev/zero")), [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], ["PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["CopyFileA: %s/A.PPD: a character device, not a file -> 5" % m.source]),
    ("driver file a link to /dev/null", not_a_file("PSA", link_to("/dev/null")), [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], [], [],
     lambda m: ["CopyFileA: %s/PSA: a character device, not a file -> 5" % m.source]),
    # A link to a file is copied as the file.
    ("PPD a link to a file", linked_ppd, [],
     [CONFIRMATION, SUCCEEDED], ["Folvane Linked"], ["K2400.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: []),
    ("driver files in lower case", lower_case_driver_files, [],
     [CONFIRMATION, SUCCEEDED], ["Folvane 2400"], ["K2400.PPD", "pscript.dll", "pscrptui.dll"],
     lambda m: []),
    # Opened, then refused: the removal is passed over in silence, the registration is not;
    # the trace says why each failed.
    ("store that may not be written", read_only_store, [],
     [CONFIRMATION, ACCESS_DENIED, FAILED], ["Kaldoran Old"],
     ["K2400.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"],
     lambda m: ["%s: %s/spooler.db: SQLITE_READONLY (attempt to write a readonly database) -> 5"
                % (function, m.root)
                for function in ("DeletePrinterDriverA", "AddPrinterDriverA")]),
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
                        [*start.get("prefix", []), m.program, *row.arguments],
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
                    # Under the error box, the cause of the failure it reports: the last traced
                    # (refusals passed over in silence before it stay in the trace alone).
                    causes = row.causes(m)
                    self.assertEqual([unescape(line) for line in
                                      result.stderr.decode("latin-1").splitlines()],
                                     causes[-1:])
                self.assertEqual(m.boxes() + m.logged_boxes(), row.boxes)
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
