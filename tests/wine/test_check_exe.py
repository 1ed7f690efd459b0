"""folvane-check.exe under Wine against the Linux folvane-check: every folder of the promise
test's generator that a Windows folder can hold gets the same JSON document and exit status
from both, path spelling aside (the folder's prefix, '/' or 'Z:\\...\\'), and the system's
wording of an error (Wine words errors 2 and 123 as no Windows does; the exe takes its text)
set apart. Then the rows only Windows can show.

Needs FOLVANE_LINUX_BIN (the Linux folvane-check) besides what test_wine_setup needs; takes
FOLVANE_PROMISE_SEED / FOLVANE_PROMISE_FOLDERS as the promise test does.
"""

import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time
import unittest
from pathlib import Path

from winelab import lab_from_environment, make_source_folder, remove_tree, windows_path
from fixtures import DRIVER_FILES, ppd

import generator

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop

# The system texts the checker quotes, as Windows words them, by Wine's wording.
WINE_SYSTEM_TEXTS = {
    "Invalid name.": "The filename, directory name, or volume label syntax is incorrect.",
    "File not found.": "The system cannot find the file specified.",
}

FOLDER = "<folder>"

# What Wine's console adds on a terminal around the text: cursor moves, erasures, CR. A move
# to the right stands for as many blanks.
TERMINAL_RIGHT = re.compile(r"\x1b\[([0-9]*)C")
TERMINAL_CONTROLS = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\r")


def utf8(run_text):
    """Output the lab read as Latin-1, as the UTF-8 it is."""
    return run_text.encode("latin-1").decode("utf-8")


def same_spelling(report, folder, separator):
    """The document with the folder's path written as FOLDER and the separator after it as '/',
    and the system texts as Windows words them."""
    text = json.dumps(report)
    quoted = json.dumps(folder)[1:-1]
    text = text.replace(quoted + json.dumps(separator)[1:-1], FOLDER + "/")
    text = text.replace(quoted, FOLDER)
    for wine, windows in WINE_SYSTEM_TEXTS.items():
        text = text.replace(json.dumps(wine)[1:-1], json.dumps(windows)[1:-1])
    return json.loads(text)


def same_text(report, folder, separator):
    """The text report with the folder's path written as FOLDER and the separator after it as
    '/', and the system texts as Windows words them."""
    report = report.replace(folder + separator, FOLDER + "/").replace(folder, FOLDER)
    for wine, windows in WINE_SYSTEM_TEXTS.items():
        report = report.replace(wine, windows)
    return report


class CheckExeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.linux = Path(os.environ.get("FOLVANE_LINUX_BIN", "")) / "folvane-check"
        cls.exe = Path(os.environ["FOLVANE_WINDOWS_BIN"]) / "folvane-check.exe"
        for program in (cls.linux, cls.exe):
            if not program.is_file():
                raise AssertionError(f"{program} is missing; build it first")
        cls.work = Path(lab.lab_dir) / "check-exe"

    def folder(self, files=None):
        path = self.work / "source"
        remove_tree(path)
        make_source_folder(path, files or {})
        self.addCleanup(remove_tree, path)
        return path

    def run_linux(self, path):
        run = subprocess.run([str(self.linux), "--json", str(path)], capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=60)
        return run.returncode, json.loads(run.stdout)

    def run_exe(self, path, *options):
        run = lab.console(self.exe, *options, windows_path(path))
        try:
            # Into a file (the lab's capture): UTF-8.
            report = json.loads(utf8(run.stdout)) if "--json" in options else None
            return run.returncode, utf8(run.stdout), report
        except ValueError:
            self.fail(f"exit status {run.returncode}, no JSON document: {run.stdout[-500:]!r} "
                      f"{run.stderr[-500:]!r}")

    def assert_same_verdict(self, path, label):
        """The same exit status and document from both checkers, and the same text report but
        for the exe's line naming the code page; returns the exe's document."""
        linux_status, linux = self.run_linux(path)
        exe_status, _text, exe = self.run_exe(path, "--json")
        linux = same_spelling(linux, str(path), "/")
        exe = same_spelling(exe, windows_path(path), "\\")
        self.assertEqual((exe_status, exe), (linux_status, linux), label)

        linux_text = subprocess.run([str(self.linux), str(path)], capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=60).stdout.decode("utf-8")
        _status, exe_text, _ = self.run_exe(path)
        first, _, exe_text = exe_text.partition("\n")
        self.assertEqual(first, "code page 1252, the machine's ANSI code page (GetACP)")
        self.assertEqual(same_text(exe_text, windows_path(path), "\\"),
                         same_text(linux_text, str(path), "/"), label)
        return exe

    def test_promise_folders_get_the_linux_verdict(self):
        _seed, folders = generator.from_environment()
        held = [folder for folder in folders if folder.wine_can_hold]
        self.assertTrue(held, "no folder of this seed can be laid out for Windows")
        for folder in held:
            with self.subTest(folder.label):
                path = self.folder()
                generator.lay_out(folder, str(path))
                self.assert_same_verdict(path, folder.describe())

    def test_name_outside_the_code_page_written_through_the_wide_calls(self):
        # cmd's copy makes the name with CreateFileW: "ř" has no byte in code page 1252.
        path = self.folder(dict(DRIVER_FILES, **{"A.PPD": ppd('*NickName: "Kaldoran A"')}))
        lab.console("cmd", "/c", "copy", windows_path(path / "A.PPD"),
                    windows_path(path) + "\\Z\u0159.PPD")
        self.assertTrue((path / "Z\u0159.PPD").is_file(), "Wine's copy made no such file")
        report = self.assert_same_verdict(path, "a name outside code page 1252")
        found = [(p["file"], p["code"])
                 for p in report["problems"] if p["level"] == "error"]
        self.assertIn((FOLDER + "/Z\u0159.PPD", "invalid-name"), found)
        # Handed out as its best fit, Zr.PPD, which no file is named.
        self.assertIn('hands it out as \\"Zr.PPD\\"', json.dumps(report))

    def test_best_fit_names_get_the_linux_verdict(self):
        # Names Windows' A functions hand out as their best fit, each an error for its own
        # reason: a twin of K1.PPD, a path (U+2215, U+FF3C), a quote, a device, none at all.
        names = ["K\uff11.PPD", "..\u2215..\u2215evil.PPD", "..\uff3cx.PPD", "K\uff02.PPD",
                 "\uff2e\uff35\uff2c.PPD", "\u03a9.PPD", "\u65e5\u672c.PPD"]
        files = dict(DRIVER_FILES, **{"K1.PPD": ppd('*NickName: "Kaldoran 1"')})
        files.update({name: ppd('*NickName: "Kaldoran %d"' % i) for i, name in enumerate(names)})
        path = self.folder(files)
        report = self.assert_same_verdict(path, "best-fit names")
        errors = sorted(p["file"] for p in report["problems"]
                        if (p["level"], p["code"]) == ("error", "invalid-name"))
        self.assertEqual(errors, sorted(FOLDER + "/" + name for name in names))
        self.assertIn(["Kaldoran 6"], [[p["name"]] for p in report["ppds"]
                                       if p["file"].endswith("\u65e5\u672c.PPD")])

    def test_the_machines_code_page_is_named_without_the_option(self):
        path = self.folder(dict(DRIVER_FILES, **{"A.PPD": ppd('*NickName: "Kaldoran A"')}))
        # Wine takes the machine's ANSI code page from the locale it is started in.
        western, japanese = {"LC_ALL": "C.UTF-8"}, {"LC_ALL": "ja_JP.UTF-8"}
        refused = ("folvane-check: the machine's ANSI code page is 932, which this check does "
                   "not know; give --code-page 1252")
        rows = [
            # locale, options, exit status, first line of stdout, stderr
            (western, (), 0, "code page 1252, the machine's ANSI code page (GetACP)", ""),
            (western, ("--code-page", "1252"), 0, "code page 1252, given by --code-page", ""),
            (japanese, (), 2, None, refused),
            (japanese, ("--code-page", "1252"), 0, "code page 1252, given by --code-page", ""),
        ]
        for locale, options, status, first_line, error in rows:
            with self.subTest(locale=locale, options=options):
                run = lab.console(self.exe, *options, windows_path(path), extra_env=locale)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(run.stdout.splitlines()[0] if run.stdout else None, first_line)
                self.assertEqual(run.stderr.strip(), error)
        _status, _text, report = self.run_exe(path, "--json")
        self.assertEqual(report["code_page"], 1252)

    def test_a_name_of_the_checked_code_page_that_the_machines_cannot_spell_is_read(self):
        # A Turkish machine (1254) checking for 1252: "þ" is in 1252, not in 1254, so the
        # machine's A functions cannot name the file; the checker still reads it.
        turkish = {"LC_ALL": "tr_TR.utf8"}
        path = self.folder(dict(DRIVER_FILES, **{"A.PPD": ppd('*NickName: "Kaldoran A"')}))
        lab.console("cmd", "/c", "move", windows_path(path / "A.PPD"),
                    windows_path(path) + "\\Caf\u00fe.PPD", extra_env=turkish)
        run = lab.console(self.exe, "--json", "--code-page", "1252", windows_path(path),
                          extra_env=turkish)
        report = json.loads(run.stdout)
        self.assertEqual([(p["name"], p["file"].endswith(".PPD")) for p in report["ppds"]],
                         [("Kaldoran A", True)], run.stdout)
        self.assertEqual((run.returncode, report["problems"]), (0, []), run.stdout)

    def test_command_line_as_on_linux(self):
        path = self.folder(dict(DRIVER_FILES, **{"A.PPD": ppd('*NickName: "Kaldoran A"')}))
        folder = windows_path(path)
        report = windows_path(self.work) + "\\report.json"
        usage = "usage: folvane-check [--json] [--json-to FILE] [--code-page 1252] FOLDER"
        rows = [
            # arguments, exit status, what stderr holds (a usage error: what is wrong, then the
            # usage line)
            ([folder + "\\missing"], 2, ["folvane-check: " + folder + "\\missing: "]),
            (["--code-page", "932", folder], 2,
             ["folvane-check: --code-page: 932 is not a code page this check knows (1252)",
              usage]),
            (["--code-page"], 2, ["nothing is not a code page", usage]),
            ([], 2, ["folvane-check: no folder given\n", usage]),
            (["--jsn", folder], 2, ["folvane-check: unknown option --jsn\n", usage]),
            ([folder, folder + "2"], 2,
             ["folvane-check: one folder only: got %s and %s2\n" % (folder, folder), usage]),
            ([folder, "--json-to"], 2,
             ["folvane-check: --json-to needs a file to write the JSON document into", usage]),
            (["--help"], 0, [""]),
            (["--json-to", report, folder], 0, [""]),
        ]
        for arguments, status, said in rows:
            with self.subTest(arguments=arguments):
                run = lab.console(self.exe, *arguments)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                for text in said:
                    self.assertIn(text, run.stderr.replace("\r\n", "\n"))
        # The document written beside the text report is the --json one.
        _status, _text, document = self.run_exe(path, "--json")
        written = json.loads((self.work / "report.json").read_bytes())
        self.assertEqual(written, document)
        help_text = lab.console(self.exe, "--help").stdout
        self.assertIn("exit status:", help_text)
        # The release zip holds DEPLOYING.txt (test_release.py), not the README; the default
        # code page is the machine's, as the report's first line says.
        self.assertIn("(DEPLOYING.txt, beside this program in the release zip, says what each "
                      "means)", help_text)
        self.assertIn("by default this machine's\n                    own (GetACP)", help_text)
        self.assertNotIn("the default", help_text)

    def on_terminal(self, *arguments):
        """(exit status, what a terminal shows) of the exe run on one: Wine gives it a console,
        which writes to the terminal in its UTF-8. The terminal is wide, so that no line wraps."""
        primary, secondary = pty.openpty()
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        env = dict(lab.env, LC_ALL="C.UTF-8")
        run = subprocess.Popen([lab.wine, str(self.exe), *arguments], stdin=secondary,
                               stdout=secondary, stderr=secondary, env=env,
                               start_new_session=True)
        os.close(secondary)
        shown, deadline = b"", time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([primary], [], [], 1)
                try:
                    chunk = os.read(primary, 65536) if ready else b""
                except OSError:  # the terminal's other end closed: the program has ended
                    break
                if ready and not chunk:
                    break
                shown += chunk
                if not ready and run.poll() is not None:
                    break
            status = run.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
            os.close(primary)
        shown = TERMINAL_RIGHT.sub(lambda m: " " * int(m.group(1) or 1), shown.decode("utf-8"))
        return status, TERMINAL_CONTROLS.sub("", shown)

    def test_names_read_right_on_a_console_and_in_a_file(self):
        path = self.folder(dict(DRIVER_FILES, **{
            "Caf\u00e9.PPD": ppd(b'*NickName: "Kaldoran Caf\xe9 \x80"')}))  # Windows-1252
        line = 'Caf\u00e9.PPD -> "Kaldoran Caf\u00e9 \u20ac"'
        member = '"name": "Kaldoran Caf\u00e9 \u20ac"'
        for options, expected in [((), line), (("--json",), member)]:
            with self.subTest(options=options):
                status, shown = self.on_terminal(*options, windows_path(path))
                self.assertEqual(status, 1, shown)  # the name's non-ASCII warning
                self.assertIn(expected, shown)
                _status, written, _report = self.run_exe(path, *options)
                self.assertIn(expected, written)

    def test_a_junction_in_place_of_a_ppd_is_reported_as_a_link(self):
        path = self.folder(dict(DRIVER_FILES, **{"A.PPD": ppd('*NickName: "Kaldoran A"')}))
        (path / "D").mkdir()
        lab.console("cmd", "/c", "mklink", windows_path(path) + "\\L.PPD",
                    windows_path(path / "A.PPD"))
        if not (path / "L.PPD").exists():
            self.skipTest("this Wine makes no symbolic link or junction (mklink makes nothing), "
                          "and shows a Linux one as the file it leads to")
        _status, _text, report = self.run_exe(path, "--json")
        self.assertIn(("L.PPD", "link"), [(Path(p["file"].replace("\\", "/")).name, p["code"])
                                          for p in report["problems"]])


if __name__ == "__main__":
    unittest.main()
