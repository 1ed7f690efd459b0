"""One table of setups run on the stand-in's two spoolers, its own SQLite store and a private
Samba print server, and the outcomes compared: boxes in order, registrations, the files in the
driver directory. The version is each spooler's own (the stand-in keeps the 9999 the program
asks for, Samba stores the one it derives, 3) and is set apart, as are the folders where each
keeps its registered files. Then the Samba channel's own refusals: names it cannot carry
unchanged, refused credentials, a server that is not there.

Run: test_both_spoolers.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

from samba_server import SambaServer  # noqa: E402
from machine import (CAPTION, CONFIRMATION, FAILED, FILE_NOT_FOUND, SUCCEEDED,  # noqa: E402
                     error_box, ppd, unescape)

SETUP = SPOOLCTL = None
HANG = 60
ACCESS_DENIED = error_box("Access is denied.")
INVALID_PARAMETER = error_box("The parameter is incorrect.")
UNAVAILABLE = error_box("The RPC server is unavailable.")

DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}
TWO_MODELS = dict(DRIVER_FILES, **{"K2400.PPD": ppd("Kaldoran 2400 PS"),
                                   "T100.PPD": ppd("TAVIMOR Proof 100")})
OLD_FILES = ("OLD.DLL", "OLD.PPD", "OLD.DLL")
EARLIER = ["Kaldoran 1200 PS", "kaldoran lower", "TAVIMOR Proof", "tavimor x", "Other Vendor PS",
           "My Kaldoran", "Kaldora"]

# name, source files, earlier drivers, arguments, answers
SCENARIOS = [
    ("whole run, asked first", TWO_MODELS, [], [], "ok"),
    ("quiet, earlier drivers of both prefixes go, others stay", TWO_MODELS, EARLIER, ["quiet"], ""),
    ("quiet, no PPD", DRIVER_FILES, [], ["quiet"], ""),
    ("cancel changes nothing", TWO_MODELS, ["Kaldoran 1200 PS"], [], "cancel"),
    ("nameless PPD in the middle", dict(TWO_MODELS, **{"K3.PPD": ppd(None)}), [], ["quiet"], ""),
    ("a name in Windows-1252",
     dict(DRIVER_FILES, **{"C.PPD": ppd("Kaldoran Cafe").replace(b"Cafe", b"Caf\xe9")}), [],
     ["quiet"], ""),
]

# A PPD's nickname ends at a double quote, so that one is tried through spoolctl.
# The middle PPD of three is refused by Samba before anything is sent: the first stays
# registered, the third is never reached. Each name would cut, split or add a command if sent.
HOSTILE = [
    ("colon", "Kaldoran B:EVIL.DLL"),
    ("semicolon", "Kaldoran B; deldriverex Kaldoran A"),
    ("single quote", "Kaldoran B's"),
    ("backslash", "Kaldoran B\\x"),
    ("tab", "Kaldoran\tB"),
    ("control byte", "Kaldoran\x01B"),
    ("DEL", "Kaldoran\x7fB"),
    ("NULL field", "null"),
    ("undefined in 1252", "Kaldoran \x81"),
]

server = None


def setUpModule():
    global server
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    server = SambaServer().start()


def tearDownModule():
    if server is not None:
        server.stop()


def basename(path):
    return path.replace("\\", "/").rsplit("/", 1)[-1]


class Run:
    """One setup on one spooler: a fresh driver folder, the spooler's earlier drivers, the run,
    and what it left behind."""

    def __init__(self, test, backend, files, earlier, extra_env=None):
        self.test = test
        self.base = tempfile.mkdtemp(prefix="folvane-samba-run-")
        test.addCleanup(shutil.rmtree, self.base, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
        self.env.update(WINSHIM_ROOT=os.path.join(self.base, "root"),
                        WINSHIM_BOXLOG=os.path.join(self.base, "boxes"),
                        WINSHIM_TRACE=os.path.join(self.base, "trace"))
        if backend == "samba":
            server.clear()
            test.addCleanup(server.clear)
            self.env.update(server.env())
        self.source = os.path.join(self.base, "source")
        os.mkdir(self.source)
        shutil.copy2(SETUP, os.path.join(self.source, "folvane-setup"))
        for name, content in files.items():
            with open(os.path.join(self.source, name), "wb") as f:
                f.write(content.encode("latin-1") if isinstance(content, str) else content)
        self.driver_dir = self.spoolctl("dir").stdout.strip()
        for name in set(OLD_FILES):
            with open(os.path.join(self.driver_dir, name), "wb") as f:
                f.write(b"placeholder of an earlier driver\n")
        for driver in earlier:
            self.spoolctl("add", driver, "--driver", OLD_FILES[0], "--data", OLD_FILES[1],
                          "--config", OLD_FILES[2])
        self.env.update(extra_env or {})

    def spoolctl(self, *arguments, check=True):
        result = subprocess.run([SPOOLCTL, *arguments], env=self.env, capture_output=True,
                                encoding="latin-1", stdin=subprocess.DEVNULL, timeout=HANG)
        if check and result.returncode != 0:
            raise AssertionError("spoolctl %s: %s" % (arguments, result.stderr))
        return result

    def run(self, arguments, answers):
        result = subprocess.run([os.path.join(self.source, "folvane-setup"), *arguments],
                                env=dict(self.env, WINSHIM_ANSWERS=answers),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                start_new_session=True, timeout=HANG)
        return self.outcome(result.returncode)

    def outcome(self, status):
        boxes = []
        if os.path.exists(self.env["WINSHIM_BOXLOG"]):
            with open(self.env["WINSHIM_BOXLOG"], encoding="latin-1") as f:
                for line in f.read().splitlines():
                    style, title, text = line.split("\t")
                    boxes.append((int(style, 16), unescape(title), unescape(text)))
        drivers = []
        for line in self.spoolctl("list").stdout.splitlines():
            name, _version, *paths = [unescape(field) for field in line.split("\t")]
            drivers.append((name, *[basename(p) for p in paths]))
        files = sorted(n for n in os.listdir(self.driver_dir)
                       if os.path.isfile(os.path.join(self.driver_dir, n)))
        return {"exit status": status, "boxes": boxes, "drivers": sorted(drivers),
                "files": files}


class BothSpoolersTest(unittest.TestCase):
    def test_same_outcome_on_both_spoolers(self):
        for name, files, earlier, arguments, answers in SCENARIOS:
            with self.subTest(name):
                outcomes = {backend: Run(self, backend, files, earlier).run(arguments, answers)
                            for backend in ["sqlite", "samba"]}
                self.assertEqual(outcomes["samba"], outcomes["sqlite"])
                self.assertEqual(outcomes["samba"]["exit status"], 0)
                # The table means something: each row ends the way it is named for.
                boxes = outcomes["samba"]["boxes"]
                names = [d[0] for d in outcomes["samba"]["drivers"]]
                if name.startswith("whole run"):
                    self.assertEqual(boxes, [CONFIRMATION, SUCCEEDED])
                    self.assertEqual(names, ["Kaldoran 2400 PS", "TAVIMOR Proof 100"])
                elif name.startswith("quiet, earlier"):
                    self.assertEqual(names, ["Kaldora", "Kaldoran 2400 PS", "My Kaldoran",
                                             "Other Vendor PS", "TAVIMOR Proof 100"])
                elif name == "quiet, no PPD":
                    self.assertEqual(boxes, [FILE_NOT_FOUND, FAILED])
                elif name.startswith("cancel"):
                    self.assertEqual((boxes, names), ([CONFIRMATION], ["Kaldoran 1200 PS"]))
                elif name.startswith("nameless"):
                    self.assertEqual((boxes, names), ([FAILED], ["Kaldoran 2400 PS"]))
                else:
                    self.assertEqual(names, ["Kaldoran Caf\xe9"])


class SambaChannelTest(unittest.TestCase):
    def test_names_the_channel_cannot_carry_are_refused_with_87(self):
        for label, nickname in HOSTILE:
            with self.subTest(label):
                files = dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A"),
                                              "B.PPD": ppd(nickname), "C.PPD": ppd("Kaldoran C")})
                run = Run(self, "samba", files, [])
                outcome = run.run(["quiet"], "")
                self.assertEqual(outcome["boxes"], [INVALID_PARAMETER, FAILED])
                self.assertEqual([d[0] for d in outcome["drivers"]], ["Kaldoran A"])
                self.assertEqual(outcome["files"], ["A.PPD", "B.PPD", "OLD.DLL", "OLD.PPD",
                                                    "PSCRIPT.DLL", "PSCRPTUI.DLL"])
        run = Run(self, "samba", {}, [])
        refused = run.spoolctl("add", 'Kaldoran "B" x', "--driver", "OLD.DLL", "--data",
                               "OLD.PPD", "--config", "OLD.DLL", check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("The parameter is incorrect.", refused.stderr)
        self.assertEqual(run.outcome(0)["drivers"], [])

    def test_server_refusals_map_to_windows_codes(self):
        with open(os.path.join(tempfile.gettempdir(), "folvane-wrong-auth-%d" % os.getpid()),
                  "w") as f:
            f.write("username = %s\npassword = wrong\n" % server.user)
            wrong = f.name
        self.addCleanup(os.remove, wrong)
        cases = [
            ("wrong password", {"WINSHIM_SAMBA_AUTH": wrong}, ACCESS_DENIED, "NT_STATUS_LOGON_FAILURE -> 5"),
            ("no such server", {"WINSHIM_SAMBA_PORT": "1"}, UNAVAILABLE, " -> 1722"),
            ("unknown spooler", {"WINSHIM_SPOOLER": "cups"}, None, "no such spooler: cups -> 1722"),
        ]
        for label, env, box, cause in cases:
            with self.subTest(label):
                files = dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A")})
                run = Run(self, "samba", files, ["Kaldoran Old"], extra_env=env)
                result = subprocess.run([os.path.join(run.source, "folvane-setup"), "quiet"],
                                        env=run.env, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=HANG)
                self.assertEqual(result.returncode, 0)
                with open(run.env["WINSHIM_BOXLOG"], encoding="latin-1") as f:
                    boxes = [tuple(line.split("\t")[1:]) for line in f.read().splitlines()]
                if box is not None:
                    self.assertEqual(boxes, [box[1:], (CAPTION, "Setup failed!")])
                else:
                    self.assertEqual(boxes[-1], (CAPTION, "Setup failed!"))
                with open(run.env["WINSHIM_TRACE"], encoding="latin-1") as f:
                    self.assertIn(cause, f.read())
                # Nothing changed on the server.
                del run.env["WINSHIM_SAMBA_AUTH"]
                run.env.update(server.env())
                self.assertEqual([d[0] for d in run.outcome(0)["drivers"]], ["Kaldoran Old"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--spoolctl", required=True)
    options, rest = parser.parse_known_args()
    SETUP = os.path.abspath(options.setup)
    SPOOLCTL = os.path.abspath(options.spoolctl)
    unittest.main(argv=[sys.argv[0]] + rest)
