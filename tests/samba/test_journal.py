"""A run that fails after deleting the earlier drivers registers them again from the server's own
copies and says so in its report: a failure the run reports with a box (a driver name the server
cannot take, a file the server refuses), and a signal in the middle of the uploads (SIGTERM,
SIGINT). Each earlier driver comes back with its whole registration (help and dependent files
too) and the bytes it had; one the run registered again is left as the run made it; one whose
files the server no longer holds is listed as lost, with the cause. Against a private smbd on
127.0.0.12, started and stopped here.

Run: test_journal.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import json
import os
import re
import signal
import subprocess
import time
import unittest
from typing import NamedTuple

import machine
from machine import FAILED, Machine, error_box, ppd, texts
from samba_server import module_server, uploading, x64

HANG = 120
# Each earlier driver: its files (driver, data, configuration, help, dependent files), none
# shared with the run's own, so that the bytes the server held can be compared.
EARLIER = {
    "Kaldoran Old": ("OLD1.DLL", "OLD1.PPD", "OLD1UI.DLL", None, ()),
    "Kaldoran Older": ("OLD2.DLL", "OLD2.PPD", "OLD2UI.DLL", "OLD2.HLP",
                       ("OLD2A.DAT", "OLD2B.DAT")),
    "TAVIMOR Old": ("OLD1.DLL", "OLD3.PPD", "OLD1UI.DLL", None, ()),
}
DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}

servers = {}


setUpModule, tearDownModule = module_server("127.0.0.12", servers)


def register_earlier(server):
    """Registers EARLIER, then removes the upload folder's copies, so that the server holds each
    file only in x64/3/, dated a day back, as after an earlier installation."""
    names = set()
    commands = []
    for driver, (main, data, config, help_file, dependents) in EARLIER.items():
        files = [main, data, config] + ([help_file] if help_file else []) + list(dependents)
        names.update(files)
        commands.append('adddriver "Windows x64" "%s:%s:%s:%s:%s:NULL:RAW:%s" 3'
                        % (driver, main, data, config, help_file or "NULL",
                           ",".join(dependents) or "NULL"))
    for name in names:
        with open(x64(server, name), "wb") as f:
            f.write(b"earlier " + name.encode() + b"\n")
    answer = server.rpcclient("; ".join(commands))
    for driver in EARLIER:
        if "Printer Driver %s successfully installed." % driver not in answer.stdout:
            raise RuntimeError("adddriver %s: %s%s" % (driver, answer.stdout, answer.stderr))
    day_ago = time.time() - 86400
    for name in names:
        os.remove(x64(server, name))
        os.utime(x64(server, "3", name), (day_ago, day_ago))
    return names


def registrations(server):
    """Each driver's level-3 block as the server lists it, by name."""
    answer = server.rpcclient('enumdrivers 3 "Windows x64"').stdout
    blocks = {}
    for block in answer.split("Printer Driver Info 3:\n")[1:]:
        block = block.strip("\n")
        name = re.search(r"^\tDriver Name: \[(.*)\]$", block, re.M).group(1)
        blocks[name] = block
    return blocks


def registered_bytes(server, names):
    """The bytes of each registered copy, and its date in whole seconds (a date Samba moved on
    would tell clients the file changed)."""
    found = {}
    for name in names:
        with open(x64(server, "3", name), "rb") as f:
            found[name] = (f.read(), int(os.stat(f.fileno()).st_mtime))
    return found


def machine_on(test, server, files):
    m = Machine(test)
    m.hang = HANG
    server.clear()
    test.addCleanup(server.clear)
    m.variables = server.env(WINSHIM_REPORT=os.path.join(m.base, "report.json"))
    m.put_files(dict(DRIVER_FILES, **files))
    return m


def report(m):
    with open(m.variables["WINSHIM_REPORT"]) as f:
        return json.load(f)


def folder_in_the_way(server, name):
    """A folder where the upload of name is to be renamed to: the server refuses the file."""
    os.makedirs(x64(server, name))
    with open(x64(server, name, "inside"), "wb") as f:
        f.write(b"x")


class Fault(NamedTuple):
    label: str
    files: dict  # the driver folder's PPDs
    plant: object  # plant(server): the fault on the server, after the earlier drivers
    box: object  # the box before "Setup failed!"
    registered: list  # the drivers the run registered and keeps
    restored: list  # in the order of deletion
    lost: list = []  # (name, code, a part of the cause)


# Within the nickname's 255 bytes in the PPD, past the 255 bytes of UTF-8 Samba can keep.
LONG_NAME = "Kaldoran " + "\u00e9" * 100
FAULTS = [
    Fault("a driver name the server cannot take",
          {"A.PPD": ppd("Kaldoran A"), "Z.PPD": ppd(LONG_NAME)}, lambda server: None,
          error_box(texts.INVALID_PARAMETER), ["Kaldoran A"],
          ["Kaldoran Old", "Kaldoran Older", "TAVIMOR Old"]),
    Fault("a file the server refuses",
          {"A.PPD": ppd("Kaldoran A"), "Z.PPD": ppd("Kaldoran Z")},
          lambda server: folder_in_the_way(server, "Z.PPD"),
          error_box("The file exists."), ["Kaldoran A"],
          ["Kaldoran Old", "Kaldoran Older", "TAVIMOR Old"]),
    # Registered again by the run itself: replaced, not put back over the run's registration.
    Fault("an earlier name registered again, then a refused file",
          {"A.PPD": ppd("Kaldoran OLD"), "Z.PPD": ppd("Kaldoran Z")},
          lambda server: folder_in_the_way(server, "Z.PPD"),
          error_box("The file exists."), ["Kaldoran OLD"], ["Kaldoran Older", "TAVIMOR Old"]),
    # The server no longer holds a file of one earlier driver: that one cannot come back.
    Fault("an earlier driver's registered file gone",
          {"A.PPD": ppd("Kaldoran A"), "Z.PPD": ppd(LONG_NAME)},
          lambda server: os.remove(x64(server, "3", "OLD3.PPD")),
          error_box(texts.INVALID_PARAMETER), ["Kaldoran A"],
          ["Kaldoran Old", "Kaldoran Older"],
          [("TAVIMOR Old", 2, "print$/x64/3/OLD3.PPD: ENOENT")]),
]


class FailedRunTest(unittest.TestCase):
    def test_the_drivers_a_failed_run_deleted_are_registered_again(self):
        server = servers["a"]
        for row in FAULTS:
            with self.subTest(row.label):
                m = machine_on(self, server, row.files)
                files = register_earlier(server)
                before = registrations(server)
                held = registered_bytes(server, files)
                row.plant(server)

                self.assertEqual(m.run("quiet", answers="").returncode, 0)

                self.assertEqual(m.boxes(), [row.box, FAILED], m.causes())
                self.assertEqual(sorted(server.drivers()),
                                 sorted(row.restored + row.registered))
                after = registrations(server)
                for name in row.restored:
                    self.assertEqual(after[name], before[name])
                for name, content in registered_bytes(server, files - {"OLD3.PPD"}).items():
                    self.assertEqual(content, held[name], name)
                r = report(m)
                self.assertEqual(r["outcome"], "failed")
                # In the order of deletion, the server's.
                self.assertEqual(sorted(r["removed"]), sorted(EARLIER))
                self.assertEqual(r["restored"], [n for n in r["removed"] if n in row.restored])
                self.assertEqual([(d["name"], d["code"]) for d in r["lost"]],
                                 [(name, code) for name, code, _ in row.lost])
                for driver, (_, _, part) in zip(r["lost"], row.lost):
                    self.assertIn(part, driver["cause"])
                if "Kaldoran OLD" in row.registered:
                    self.assertIn("A.PPD", after["Kaldoran OLD"])


# The signal, and the file whose upload it comes in: the driver file, the first a registration
# sends (driver, data, configuration), or the configuration file, the last.
SIGNALS = [(signal.SIGTERM, "PSCRIPT.DLL"), (signal.SIGINT, "PSCRPTUI.DLL")]
SENT_IN_ORDER = ["PSCRIPT.DLL", "A.PPD", "PSCRPTUI.DLL"]


def started_until_uploading(test, m, server):
    """The setup started quiet on m, once its upload of a large file is under way."""
    process = subprocess.Popen([m.program, "quiet"], env=m.env(""),
                               stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + HANG
    while not uploading(server) and time.monotonic() < deadline:
        time.sleep(0.005)
    test.assertTrue(uploading(server))
    return process


class SignalTest(unittest.TestCase):
    def test_a_signal_in_the_middle_of_the_uploads_puts_the_drivers_back(self):
        server = servers["a"]
        for number, big in SIGNALS:
            with self.subTest(signal=number.name, file=big):
                m = machine_on(self, server, {big: os.urandom(96 << 20),
                                              "A.PPD": ppd("Kaldoran A")})
                files = register_earlier(server)
                before = registrations(server)
                held = registered_bytes(server, files)
                process = started_until_uploading(self, m, server)
                process.send_signal(number)
                process.wait(timeout=HANG)

                # Ended by the signal, as it would have been, once the file under way was sent:
                # nothing after it, and no registration.
                self.assertEqual(process.returncode, -number)
                for name in SENT_IN_ORDER[SENT_IN_ORDER.index(big) + 1:]:
                    self.assertFalse(os.path.exists(x64(server, name)), name)
                self.assertEqual(sorted(server.drivers()), sorted(EARLIER))
                self.assertEqual(registrations(server), before)
                self.assertEqual(registered_bytes(server, files), held)
                r = report(m)
                self.assertEqual(r["outcome"], "failed")
                self.assertEqual(r["restored"], r["removed"])
                self.assertEqual(sorted(r["restored"]), sorted(EARLIER))
                self.assertEqual(r["lost"], [])
                self.assertEqual(r["failure"]["cause"], "ended by " + number.name)

    def test_sigkill_puts_nothing_back_and_the_next_run_installs(self):
        # The limit, as README and the admin page state it: the journal is the process's own,
        # and a process killed outright keeps nothing. The server's listing shows what is gone,
        # and the next run installs as on a server without the earlier drivers.
        server = servers["a"]
        m = machine_on(self, server, {"PSCRIPT.DLL": os.urandom(96 << 20),
                                      "A.PPD": ppd("Kaldoran A")})
        register_earlier(server)
        process = started_until_uploading(self, m, server)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=HANG)
        self.assertEqual(server.drivers(), [])

        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        self.assertEqual(server.drivers(), ["Kaldoran A"])
        r = report(m)
        self.assertEqual((r["outcome"], r["removed"], r["restored"]), ("installed", [], []))


if __name__ == "__main__":
    machine.main()
