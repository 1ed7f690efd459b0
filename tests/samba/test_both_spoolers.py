"""One table of setups run on the stand-in's two spoolers, its own SQLite store and a private
Samba print server reached over the network (its own loopback address), and the outcomes
compared: boxes in order, what each deletion answered,
registrations, the files in the driver directory. The version is each spooler's own (the
stand-in keeps the 9999 the program asks for, Samba stores the one it derives, 3) and is set
apart, as are the folders where each keeps its registered files and the order in which each
lists its drivers. Then the Samba channel's own refusals: names it cannot carry
unchanged, refused credentials, a server that is not there.

Run: test_both_spoolers.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(the harness is tests/e2e/machine.py).
"""

import os
import tempfile
import unittest
from typing import NamedTuple, Optional

import machine
from comparison import OLD_FILES, drivers_by_file_name, put_old_files, register_earlier
from machine import (ACCESS_DENIED, CONFIRMATION, FAILED, FILE_NOT_FOUND, SPOOLER_UNAVAILABLE,
                     SUCCEEDED, Machine, error_box, ppd, texts, unseen)
from samba_server import NO_DRIVER, SambaServer

# A run on Samba makes several round trips to the server.
HANG = 60
INVALID_PARAMETER = error_box(texts.INVALID_PARAMETER)

DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}
TWO_MODELS = dict(DRIVER_FILES, **{"K2400.PPD": ppd("Kaldoran 2400 PS"),
                                   "T100.PPD": ppd("TAVIMOR Proof 100")})
EARLIER = ["Kaldoran 1200 PS", "kaldoran lower", "TAVIMOR Proof", "tavimor x", "Other Vendor PS",
           "My Kaldoran", "Kaldora"]


class Scenario(NamedTuple):
    name: str
    files: dict
    earlier: list
    arguments: list
    answers: str
    # What the row is named for, on both spoolers; None: not what the row is about.
    boxes: Optional[list]
    names: Optional[list]
    # Earlier drivers a printer uses: deleting them is refused with 3001.
    busy: tuple = ()


SCENARIOS = [
    Scenario("whole run, asked first", TWO_MODELS, [], [], "ok",
             boxes=[CONFIRMATION, SUCCEEDED], names=["Kaldoran 2400 PS", "TAVIMOR Proof 100"]),
    Scenario("quiet, earlier drivers of both prefixes go, others stay", TWO_MODELS, EARLIER,
             ["quiet"], "", boxes=None,
             names=["Kaldora", "Kaldoran 2400 PS", "My Kaldoran", "Other Vendor PS",
                    "TAVIMOR Proof 100"]),
    Scenario("quiet, no PPD", DRIVER_FILES, [], ["quiet"], "",
             boxes=[FILE_NOT_FOUND, FAILED], names=None),
    Scenario("cancel changes nothing", TWO_MODELS, ["Kaldoran 1200 PS"], [], "cancel",
             boxes=[CONFIRMATION], names=["Kaldoran 1200 PS"]),
    Scenario("nameless PPD in the middle", dict(TWO_MODELS, **{"K3.PPD": ppd(None)}), [],
             ["quiet"], "", boxes=[FAILED], names=["Kaldoran 2400 PS"]),
    Scenario("a name in Windows-1252",
             dict(DRIVER_FILES, **{"C.PPD": ppd("Kaldoran Cafe").replace(b"Cafe", b"Caf\xe9")}),
             [], ["quiet"], "", boxes=None, names=["Kaldoran Caf\xe9"]),
    Scenario("a driver a printer uses stays, unannounced", TWO_MODELS,
             ["Kaldoran 1200 PS", "TAVIMOR Proof", "Other Vendor PS"], [], "ok",
             boxes=[CONFIRMATION, SUCCEEDED],
             names=["Kaldoran 1200 PS", "Kaldoran 2400 PS", "Other Vendor PS",
                    "TAVIMOR Proof 100"],
             busy=("Kaldoran 1200 PS",)),
]


class Hostile(NamedTuple):
    label: str
    nickname: str


# A PPD's nickname ends at a double quote, so that one is tried through spoolctl.
# The middle PPD of three is refused by Samba before anything is sent: the first stays
# registered, the third is never reached. Each name would cut, split or add a command if sent.
HOSTILE = [
    Hostile("colon", "Kaldoran B:EVIL.DLL"),
    Hostile("semicolon", "Kaldoran B; deldriverex Kaldoran A"),
    Hostile("single quote", "Kaldoran B's"),
    Hostile("backslash", "Kaldoran B\\x"),
    Hostile("tab", "Kaldoran\tB"),
    Hostile("control byte", "Kaldoran\x01B"),
    Hostile("DEL", "Kaldoran\x7fB"),
    Hostile("NULL field", "null"),
    Hostile("undefined in 1252", "Kaldoran \x81"),
]


class Word(NamedTuple):
    label: str
    name: str  # Windows-1252
    # What spoolctl add answers: None it is registered; else the text of the refusal.
    refused: Optional[str] = None
    # The data file's name, when the row is about the file name.
    data: str = OLD_FILES[1]


# Names made of the words rpcclient itself prints around a name: its status prefixes, its
# success and removal lines, its reports and the line that marks the end of an answer. Each is
# registered, listed byte for byte, refused while a printer uses it, and removed. A word with a
# character the channel cannot carry (a colon) is refused with 87.
WORDS = [
    Word("a status in the name", "Kaldoran 5000 WERR_FREE Edition"),
    Word("WERR_", "Kaldoran WERR_PRINTER_DRIVER_IN_USE"),
    Word("NT_STATUS_", "Kaldoran NT_STATUS_LOGON_FAILURE"),
    Word("HRES_", "Kaldoran HRES_E_FAIL"),
    Word("an unnamed DOS code", "Kaldoran DOS code 0x00000005"),
    Word("an unnamed NT code", "Kaldoran NT code 0xc0000022"),
    Word("the success words", "Kaldoran Printer Driver X successfully installed."),
    Word("the removal words", "Kaldoran removed for arch"),
    Word("the removal line", "Kaldoran and files removed for arch [Windows x64] (version 3)."),
    Word("result was", "Kaldoran result was WERR_OK"),
    Word("Failed to", "Kaldoran Failed to remove driver"),
    Word("command not found", "Kaldoran command not found"),
    Word("the end marker", "Kaldoran folvane-end-2"),
    Word("a listing's block", "Kaldoran Printer Driver Info 2"),
    Word("Error was", "Kaldoran Error was NT_STATUS_ACCESS_DENIED"),
    Word("brackets", "Kaldoran [A3] PS"),
    Word("a bracket closed first", "Kaldoran ]x[ PS]"),
    Word("the end marker's line", "Kaldoran command not found: folvane-end-2",
         texts.INVALID_PARAMETER),
    Word("a failure line", "Kaldoran (version: 3): WERR_ACCESS_DENIED", texts.INVALID_PARAMETER),
    Word("a listing's field", "Kaldoran Driver Name: [x]", texts.INVALID_PARAMETER),
    # Samba keeps a driver under a registry key of its name: 255 bytes in UTF-8 at most.
    Word("255 bytes in UTF-8", "Kaldoran " + "\xe9" * 123),
    Word("256 bytes in UTF-8", "Kaldoran " + "\xe9" * 123 + "x", texts.INVALID_PARAMETER),
    # A file name is sent to [print$] before the registration: one of 255 bytes gets there (and
    # no such file is found here), one of 256 is refused before anything is sent.
    Word("a file name of 255 bytes", "Kaldoran Long", texts.FILE_NOT_FOUND, "D" * 255),
    Word("a file name of 256 bytes", "Kaldoran Long", texts.INVALID_PARAMETER, "D" * 256),
    Word("a file name with <", "Kaldoran Long", texts.INVALID_PARAMETER, "D<.PPD"),
]


class Refusal(NamedTuple):
    label: str
    variables: dict  # set over the server's own for the run
    box: Optional[machine.Box]  # the box before "Setup failed!"; None: not what the row is about
    cause: str  # in the trace


server = None


def setUpModule():
    global server
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    server = SambaServer().start()


def tearDownModule():
    if server is not None:
        server.stop()


def machine_on(test, spooler, files, earlier, busy=()):
    """A machine on one spooler ("sqlite", the stand-in's own, or "samba", the private server,
    emptied for this test) with files in its driver folder, OLD_FILES in its driver directory,
    the earlier drivers registered with them and the busy ones of those in use by a printer."""
    m = Machine(test)
    m.hang = HANG
    if spooler == "samba":
        server.clear()
        test.addCleanup(server.clear)
        m.variables = server.env()
    m.put_files(files)
    if spooler == "samba":
        # One rpcclient for all of them: a spoolctl add each would send the files every time.
        put_old_files(m)
        server.register(earlier, OLD_FILES)
    else:
        register_earlier(m, earlier)
    for driver in busy:
        if spooler == "samba":
            server.give_printer(driver)
        else:
            m.spoolctl("busy", driver)
    return m


def outcome(m, exit_status):
    """What a run left, with what is each spooler's own set apart: the version and the folders
    of the registered files, and the order in which each lists its drivers (so the order of
    the deletions)."""
    driver_dir = m.driver_dir()
    return {"exit status": exit_status, "boxes": m.boxes(), "deletions": sorted(m.deletions()),
            "drivers": drivers_by_file_name(m.drivers()),
            "files": sorted(n for n in os.listdir(driver_dir)
                            if os.path.isfile(os.path.join(driver_dir, n)))}


def names(outcome):
    return [driver[0] for driver in outcome["drivers"]]


class BothSpoolersTest(unittest.TestCase):
    def test_same_outcome_on_both_spoolers(self):
        for row in SCENARIOS:
            with self.subTest(row.name):
                outcomes = {}
                for spooler in ["sqlite", "samba"]:
                    m = machine_on(self, spooler, row.files, row.earlier, row.busy)
                    run = m.run(*row.arguments, answers=row.answers)
                    outcomes[spooler] = outcome(m, run.returncode)
                self.assertEqual(outcomes["samba"], outcomes["sqlite"])
                self.assertEqual(outcomes["samba"]["exit status"], 0)
                # The table means something: each row ends the way it is named for.
                if row.boxes is not None:
                    self.assertEqual(outcomes["samba"]["boxes"], row.boxes)
                if row.names is not None:
                    self.assertEqual(names(outcomes["samba"]), row.names)
                for driver in row.busy:
                    self.assertIn((driver, "3001"), outcomes["samba"]["deletions"])


class SambaChannelTest(unittest.TestCase):
    def test_names_the_channel_cannot_carry_are_refused_with_87(self):
        for row in HOSTILE:
            with self.subTest(row.label):
                files = dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A"),
                                              "B.PPD": ppd(row.nickname),
                                              "C.PPD": ppd("Kaldoran C")})
                m = machine_on(self, "samba", files, [])
                left = outcome(m, m.run("quiet", answers="").returncode)
                self.assertEqual(left["boxes"], [INVALID_PARAMETER, FAILED])
                self.assertEqual(names(left), ["Kaldoran A"])
                self.assertEqual(left["files"], ["A.PPD", "B.PPD", "OLD.DLL", "OLD.PPD",
                                                 "PSCRIPT.DLL", "PSCRPTUI.DLL"])
        m = machine_on(self, "samba", {}, [])
        refused = m.spoolctl("add", 'Kaldoran "B" x', "--driver", "OLD.DLL", "--data",
                             "OLD.PPD", "--config", "OLD.DLL", check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(texts.INVALID_PARAMETER, refused.stderr)
        self.assertEqual(m.drivers(), [])

    def test_server_refusals_map_to_windows_codes(self):
        with open(os.path.join(tempfile.gettempdir(), "folvane-wrong-auth-%d" % os.getpid()),
                  "w") as f:
            f.write("username = %s\npassword = wrong\n" % server.user)
            wrong = f.name
        # Mode 600: a file others may read is refused before its credentials are tried.
        os.chmod(wrong, 0o600)
        self.addCleanup(os.remove, wrong)
        refusals = [
            Refusal("wrong password", {"WINSHIM_SAMBA_AUTH": wrong}, ACCESS_DENIED,
                    "NT_STATUS_LOGON_FAILURE -> 5"),
            Refusal("no such server", {"WINSHIM_SAMBA_PORT": "1"}, SPOOLER_UNAVAILABLE,
                    " -> 1722"),
            # Would be read as one of the clients' options (-U: another account).
            Refusal("a host that reads as an option", {"WINSHIM_SAMBA_HOST": "-Uguest"},
                    INVALID_PARAMETER, "WINSHIM_SAMBA_HOST is not a host name or address -> 87"),
            Refusal("unknown spooler", {"WINSHIM_SPOOLER": "cups"}, None,
                    "no such spooler: cups -> 1722"),
        ]
        for row in refusals:
            with self.subTest(row.label):
                m = machine_on(self, "samba", dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A")}),
                               ["Kaldoran Old"])
                m.variables.update(row.variables)
                # No answers and no terminal: nobody sees the boxes, which are logged instead.
                self.assertEqual(m.run("quiet", answers=None).returncode, 0)
                self.assertEqual(m.boxes(), [])
                boxes = m.logged_boxes()
                if row.box is not None:
                    self.assertEqual(boxes, [unseen(row.box), unseen(FAILED)])
                else:
                    self.assertEqual(boxes[-1], unseen(FAILED))
                self.assertIn(row.cause, "\n".join(m.causes()))
                # Nothing changed on the server.
                m.variables = server.env()
                self.assertEqual([d[0] for d in m.drivers()], ["Kaldoran Old"])


class RpcclientWordsTest(unittest.TestCase):
    def test_names_made_of_rpcclients_words(self):
        # One machine for the table, each row leaving it as it found it: the model this
        # machine's setup registers, and nothing else.
        m = machine_on(self, "samba", dict(DRIVER_FILES, **{"N.PPD": ppd("Kaldoran New")}), [])
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.names(), ["Kaldoran New"])
        for row in WORDS:
            with self.subTest(row.label):
                m.spoolctl("add", "Kaldoran Old", "--driver", OLD_FILES[0], "--data",
                           OLD_FILES[1], "--config", OLD_FILES[2])
                name = row.name.encode("cp1252")
                if os.path.exists(m.trace):
                    os.remove(m.trace)
                added = m.spoolctl("add", name, "--driver", OLD_FILES[0], "--data", row.data,
                                   "--config", OLD_FILES[2], check=False)
                if row.refused is not None:
                    self.assertEqual(added.returncode, 1)
                    self.assertIn(row.refused, added.stderr)
                    if row.refused == texts.INVALID_PARAMETER:  # refused here, with its cause
                        self.assertEqual([c.split(": ")[0] + " " + c.rsplit(" ", 1)[-1]
                                          for c in m.causes()], ["AddPrinterDriverA 87"])
                    self.assertEqual(sorted(m.names()), ["Kaldoran New", "Kaldoran Old"])
                    m.spoolctl("delete", "Kaldoran Old")
                    continue
                self.assertEqual(added.returncode, 0, added.stderr)
                self.assertEqual(sorted(m.names()),
                                 sorted(["Kaldoran New", "Kaldoran Old", row.name]))
                # In use: the next setup is refused its deletion with 3001, and still removes
                # the other earlier drivers.
                server.give_printer(row.name)
                if os.path.exists(m.trace):
                    os.remove(m.trace)
                self.assertEqual(m.run("quiet", answers="").returncode, 0)
                self.assertEqual(m.boxes(), [])
                self.assertEqual(sorted(m.deletions()),
                                 sorted([("Kaldoran New", "ok"), ("Kaldoran Old", "ok"),
                                         (row.name, "3001")]))
                self.assertEqual(sorted(m.names()), sorted(["Kaldoran New", row.name]))
                server.give_printer(NO_DRIVER)
                m.spoolctl("delete", name)
                self.assertEqual(m.names(), ["Kaldoran New"])


class Credentials(NamedTuple):
    label: str
    make: object  # makes the file at a path
    cause: Optional[str]  # in the trace; None: the file is good


def copy_auth(mode):
    def make(path):
        with open(server.auth) as f, open(path, "w") as out:
            out.write(f.read())
        os.chmod(path, mode)
    return make


CREDENTIALS = [
    Credentials("missing", lambda path: None, "ENOENT"),
    Credentials("a folder", os.mkdir, "not a regular file"),
    Credentials("mode 644", copy_auth(0o644), "group or others have access (mode 0644)"),
    Credentials("mode 640", copy_auth(0o640), "group or others have access (mode 0640)"),
    # Opened without waiting for a writer: refused at once, not a run that hangs.
    Credentials("a FIFO", os.mkfifo, "not a regular file"),
    Credentials("mode 600", copy_auth(0o600), None),
]


class CredentialsFileTest(unittest.TestCase):
    def test_only_a_file_of_the_owner_alone_is_read(self):
        for row in CREDENTIALS:
            with self.subTest(row.label):
                m = machine_on(self, "samba", {}, ["Kaldoran Old"])
                path = os.path.join(m.base, "auth")
                row.make(path)
                m.variables["WINSHIM_SAMBA_AUTH"] = path
                listed = m.spoolctl("list", check=False)
                if row.cause is None:
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    self.assertEqual(m.names(), ["Kaldoran Old"])
                    continue
                self.assertEqual(listed.returncode, 1)
                self.assertIn(texts.ACCESS_DENIED, listed.stderr)
                causes = [c for c in m.causes() if c.startswith("EnumPrinterDriversA: ")]
                self.assertEqual(len(causes), 1, causes)
                self.assertTrue(causes[0].startswith("EnumPrinterDriversA: %s: " % path))
                self.assertIn(row.cause, causes[0])
                self.assertTrue(causes[0].endswith(" -> 5"), causes[0])


if __name__ == "__main__":
    machine.main()
