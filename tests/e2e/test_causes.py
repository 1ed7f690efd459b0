"""The causes under an error box: on Linux the stand-in writes to stderr what its trace says about
the failure a box reports, trace or no trace, so that "Setup failed!" or "Access is denied." is
not all an administrator learns. The boxes stay exactly as they are.

Run: test_causes.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import subprocess
import unittest
from typing import Callable, NamedTuple

import machine
import texts
from machine import (ACCESS_DENIED, CONFIRMATION, FAILED, FILE_NOT_FOUND, HANG, INVALID_NAME,
                     TOO_SMALL, Machine, error_box, held_to_modes, padded_folder, ppd)
from ppd_writer import ppd_bytes

NO_NAME = "no *NickName line gives it a name, so no driver was registered for it"


def ppd_between(middle):
    """A folder whose second PPD of three is middle: the first is registered, the third never
    reached."""
    def lay(m):
        m.put_driver_files()
        m.put("A.PPD", ppd("Kaldoran A"))
        m.put("B.PPD", middle)
        m.put("C.PPD", ppd("Kaldoran C"))
        return [m.program]
    return lay


def through_a_symlink(m):
    # The program finds its files beside its real path, the build's folder, where there are
    # none: the cause names that folder.
    m.put_driver_files()
    m.put("A.PPD", ppd("Kaldoran A"))
    link = os.path.join(m.base, "link-to-setup")
    os.symlink(m.programs.setup, link)
    return [link]


def nameless_lower_case_ppd(m):
    # The search matches *.PPD whatever the case; the cause must know the extension the same way.
    m.put_driver_files()
    m.put("k.ppd", ppd())
    return [m.program]


def deep_folder(m):
    # The program's own path is 300 characters: it asks for at most 259.
    m.move_program(padded_folder(m.base, 298))
    m.put_driver_files()
    m.put("A.PPD", ppd("Kaldoran A"))
    return [m.program]


def folder_the_code_page_cannot_spell(m):
    # Handed to the program as "?": Windows refuses a wildcard in the folder of a search.
    m.move_program(os.path.join(m.base, "\u6771"))
    m.put_driver_files()
    m.put("A.PPD", ppd("Kaldoran A"))
    return [m.program]


def unknown_print_server(m):
    # A print server whose name resolves nowhere, a server not reached as Windows reports one:
    # the box comes after the PPD was copied, and is the registration's, not the PPD's.
    m.put_driver_files()
    m.put("A.PPD", ppd("Kaldoran A"))
    m.variables.update(WINSHIM_SPOOLER="samba", WINSHIM_SAMBA_HOST="nohost")
    return [m.program]


def read_only_store(m):
    m.put_driver_files()
    m.put("A.PPD", ppd("Kaldoran A"))
    m.spoolctl("add", "Kaldoran Old")
    os.chmod(os.path.join(m.root, "spooler.db"), 0o444)
    return [*held_to_modes(), m.program]


class Row(NamedTuple):
    name: str
    lay: Callable   # lays out the machine; the command line of the run
    boxes: list
    cause: Callable  # the one line under the error box, of the machine since it names its paths


ROWS = [Row(*row) for row in [
    ("PPD without *NickName between two", ppd_between(ppd()), [CONFIRMATION, FAILED],
     lambda m: "reading the PPD: %sB.PPD: %s" % (m.driver_dir(), NO_NAME)),
    ("PPD whose *NickName yields no name", ppd_between(ppd_bytes(b"*NICKNAME: \"x\"")),
     [CONFIRMATION, FAILED],
     lambda m: "reading the PPD: %sB.PPD: %s" % (m.driver_dir(), NO_NAME)),
    ("program started through a symbolic link", through_a_symlink,
     [CONFIRMATION, FILE_NOT_FOUND, FAILED],
     lambda m: "FindFirstFileA: %s/PS*.*: no name in the folder matches -> 2"
               % os.path.dirname(m.programs.setup)),
    ("nameless PPD named in lower case", nameless_lower_case_ppd, [CONFIRMATION, FAILED],
     lambda m: "reading the PPD: %sk.ppd: %s" % (m.driver_dir(), NO_NAME)),
    ("program path of 300 characters", deep_folder, [TOO_SMALL, FAILED],
     lambda m: "GetModuleFileNameA: %s: a path of 300 characters, too long for the "
               "259-character buffer with its ending NUL -> 122" % m.program),
    ("driver folder 1252 cannot spell", folder_the_code_page_cannot_spell,
     [CONFIRMATION, INVALID_NAME, FAILED],
     lambda m: "FindFirstFileA: %s/?/: '?' or '*' in a folder's name -> 123" % m.base),
    # The registration's failure, not the PPD's name.
    ("print server that resolves nowhere", unknown_print_server,
     [CONFIRMATION, error_box(texts.SPOOLER_UNAVAILABLE), FAILED],
     lambda m: "AddPrinterDriverA: nohost: NT_STATUS_NOT_FOUND -> 1722"),
    # The removal's refusal before it, passed over in silence, is not shown: only the cause of
    # the failure the box reports.
    ("store that may not be written", read_only_store, [CONFIRMATION, ACCESS_DENIED, FAILED],
     lambda m: "AddPrinterDriverA: %s/spooler.db: SQLITE_READONLY (attempt to write a readonly "
               "database) -> 5" % m.root),
]]


class CauseUnderTheBoxTest(unittest.TestCase):

    def test_cause_on_stderr_trace_or_not(self):
        for row in ROWS:
            for traced in [True, False]:
                with self.subTest(row.name, trace=traced):
                    m = Machine(self)
                    command = row.lay(m)
                    env = m.env("ok")
                    if not traced:
                        del env["WINSHIM_TRACE"]
                    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                            capture_output=True, start_new_session=True,
                                            timeout=HANG)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(m.boxes(), row.boxes)
                    self.assertEqual(result.stderr.decode("latin-1"), row.cause(m) + "\n")
                    if traced:
                        self.assertEqual(m.causes()[-1], row.cause(m))
                    else:
                        self.assertFalse(os.path.exists(m.trace))

    def test_cause_under_the_box_on_a_terminal(self):
        m = Machine(self)
        ppd_between(ppd())(m)
        shown = m.run_on_terminal([b"\r", b"\r"]).replace("\r\n", "\n")
        box_end = shown.rindex("Setup failed!")
        self.assertIn("Enter: OK\nreading the PPD: %sB.PPD: %s\n" % (m.driver_dir(), NO_NAME),
                      shown[box_end:])
        self.assertEqual(m.names(), ["Kaldoran A"])


if __name__ == "__main__":
    machine.main()
