"""End-to-end runs of the real folvane-setup on the Linux stand-in.

Each test lays out a fresh stand-in machine (WINSHIM_ROOT) and a fresh driver folder holding the
program, runs it, and reads back what a user and an administrator would see: the boxes from
WINSHIM_BOXLOG, the registrations from `spoolctl list`, the files and their modes from disk.

Run: test_setup.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl [unittest args]
(the harness is machine.py).
"""

import os
import stat
import subprocess
import unittest
from typing import Callable, NamedTuple

import machine
from machine import (ACCESS_DENIED, CAPTION, CONFIRMATION, FAILED, FILE_NOT_FOUND, HANG,
                     NOT_A_STORE, SPOOLER_UNAVAILABLE, SUCCEEDED, Machine, held_to_modes,
                     is_old_driver, ppd, texts, unseen)


class ReadOnlyCopy(NamedTuple):
    read_only: str  # the file already in the driver directory, read-only
    registered: list
    installed: list


class SetupRunTest(unittest.TestCase):

    def test_whole_run_copies_registers_and_reports(self):
        m = Machine(self)
        m.put_driver_files()
        m.put("PSREADME", b"no dot, still a driver file\n")  # "PS*.*" takes a name with no dot
        os.mkdir(os.path.join(m.source, "PSFOLDER.D"))  # a folder matching a mask is passed over
        os.mkdir(os.path.join(m.source, "OLD.PPD"))
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS", crlf=True))
        m.put("t100.ppd", ppd("TAVIMOR Proof 100"))  # the masks ignore letter case
        m.put("README.TXT", b"neither mask\n")
        old = 1_000_000_000
        os.utime(os.path.join(m.source, "K2400.PPD"), (old, old))

        result = m.run()

        self.assertEqual(result.returncode, 0)
        self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])
        self.assertEqual(m.drivers(), [m.registration("Kaldoran 2400 PS", "K2400.PPD"),
                                       m.registration("TAVIMOR Proof 100", "t100.ppd")])
        self.assertEqual(m.installed(), ["K2400.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL", "PSREADME",
                                         "t100.ppd"])
        for name in m.installed():
            with self.subTest(copy=name):
                copy = os.path.join(m.driver_dir(), name)
                with open(copy, "rb") as a, open(os.path.join(m.source, name), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertTrue(os.stat(copy).st_mode & stat.S_IWUSR)
        # CopyFileA carries the last-write time over.
        self.assertEqual(os.stat(os.path.join(m.driver_dir(), "K2400.PPD")).st_mtime, old)

    def test_unanswered_confirmation_changes_nothing(self):
        # Cancel, a box that could not be shown, and no terminal with no answers (a session
        # nobody sees, where the question is answered Cancel at once and logged) all stop the
        # run before any change, with exit status 0 and no further box.
        for answers in ["cancel", "none", None]:
            with self.subTest(answers=answers):
                m = Machine(self)
                m.put_driver_files()
                m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
                m.spoolctl("add", "Kaldoran Old")

                result = m.run(answers=answers)

                self.assertEqual(result.returncode, 0)
                self.assertEqual(m.names(), ["Kaldoran Old"])
                self.assertEqual(m.installed(), [])
                if answers is None:
                    self.assertEqual(m.boxes(), [])
                    self.assertEqual([(e.type, e.id, e.category) for e in m.events()],
                                     [("Warning", CONFIRMATION.style, 2)])
                    self.assertEqual(m.logged_boxes(), [unseen(CONFIRMATION)])
                    self.assertIn(CONFIRMATION.text.splitlines()[0].encode(), result.stderr)
                else:
                    self.assertEqual(m.boxes(), [CONFIRMATION])
                    self.assertEqual(m.events(), [])

    def test_command_line_spellings(self):
        # Quiet mode asks nothing and reports no success; any other argument text asks first.
        # No answers are scripted for the quiet runs: a box there would count as not shown.
        cases = [
            (["quiet"], True),
            (["QUIET"], True),
            (["Quiet"], True),
            (["quiet "], False),
            (["quiet", "now"], False),
            (["-quiet"], False),
            ([], False),
        ]
        for arguments, quiet in cases:
            with self.subTest(arguments=arguments):
                m = Machine(self)
                m.put_driver_files()
                m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))

                result = m.run(*arguments, answers="" if quiet else "cancel")

                self.assertEqual(result.returncode, 0)
                if quiet:
                    self.assertEqual(m.boxes(), [])
                    self.assertEqual(m.names(), ["Kaldoran 2400 PS"])
                else:
                    self.assertEqual(m.boxes(), [CONFIRMATION])
                    self.assertEqual(m.names(), [])

    def test_no_ppd_reports_the_missing_file_quiet_or_not(self):
        for quiet in [True, False]:
            with self.subTest(quiet=quiet):
                m = Machine(self)
                m.put_driver_files()

                result = m.run(*(["quiet"] if quiet else []), answers="" if quiet else "ok")

                self.assertEqual(result.returncode, 0)
                expected = [FILE_NOT_FOUND, FAILED]
                self.assertEqual(m.boxes(), expected if quiet else [CONFIRMATION] + expected)
                self.assertEqual(m.names(), [])
                # The driver files were copied before the PPD search failed, and stay.
                self.assertEqual(m.installed(), ["PSCRIPT.DLL", "PSCRPTUI.DLL"])

    def test_ppd_without_nickname_stops_silently(self):
        m = Machine(self)
        m.put_driver_files()
        m.put("A.PPD", ppd("Kaldoran A"))
        m.put("B.PPD", ppd(None))
        m.put("C.PPD", ppd("Kaldoran C"))

        m.run()

        self.assertEqual(m.boxes(), [CONFIRMATION, FAILED])
        self.assertEqual(m.names(), ["Kaldoran A"])
        self.assertEqual(m.installed(), ["A.PPD", "B.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"])

    def test_read_only_file_in_driver_directory_refuses_the_copy(self):
        # A read-only file of the same name already in the driver directory: "Access is
        # denied.", the run stops there; what was done before stays, what comes after is not
        # touched, and the old file is neither changed nor joined by a leftover temporary file.
        cases = [
            ReadOnlyCopy("PSCRIPT.DLL", registered=[], installed=["PSCRIPT.DLL"]),
            ReadOnlyCopy("B.PPD", registered=["Kaldoran A"],
                         installed=["A.PPD", "B.PPD", "PSCRIPT.DLL", "PSCRPTUI.DLL"]),
        ]
        for case in cases:
            with self.subTest(read_only=case.read_only):
                m = Machine(self)
                m.put_driver_files()
                for name, nick in [("A.PPD", "Kaldoran A"), ("B.PPD", "Kaldoran B"),
                                   ("C.PPD", "Kaldoran C")]:
                    m.put(name, ppd(nick))
                old = m.put(case.read_only, b"old and read-only\n", mode=0o444,
                            folder=m.driver_dir())

                m.run()

                self.assertEqual(m.boxes(), [CONFIRMATION, ACCESS_DENIED, FAILED])
                self.assertEqual(m.names(), case.registered)
                self.assertEqual(m.installed(), case.installed)
                with open(old, "rb") as f:
                    self.assertEqual(f.read(), b"old and read-only\n")
                self.assertEqual(stat.S_IMODE(os.stat(old).st_mode), 0o444)

    def test_read_only_sources_give_writable_copies(self):
        m = Machine(self)
        m.put("PSCRIPT.DLL", b"driver\n", mode=0o444)
        m.put("PSCRPTUI.DLL", b"ui\n", mode=0o444)
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS"), mode=0o444)

        m.run()

        self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])
        self.assertEqual(m.names(), ["Kaldoran 2400 PS"])
        for name in m.installed():
            with self.subTest(copy=name):
                self.assertTrue(os.stat(os.path.join(m.driver_dir(), name)).st_mode & stat.S_IWUSR)
                self.assertFalse(os.stat(os.path.join(m.source, name)).st_mode & 0o222)
        # And the next run overwrites those copies without a word.
        os.remove(m.boxlog)
        m.run()
        self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])

    def test_earlier_drivers_removed_last_listed_first(self):
        m = Machine(self)
        m.put_driver_files()
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
        for name in ["Kaldoran 2400 PS", "kaldoran", "KALDORAN-x", "TAVIMOR Proof", "tavimor",
                     "Kaldora", "TAVIMO", "My Kaldoran", "Kal doran", "Kaldoran Busy"]:
            m.spoolctl("add", name)
        m.spoolctl("busy", "Kaldoran Busy")
        listed = m.names()
        # The spooler lists by upper-cased name, as the registry keeps its keys.
        self.assertEqual(listed, sorted(listed, key=str.upper))

        m.run()

        self.assertEqual(m.deletions(),
                         [(name, "3001" if name == "Kaldoran Busy" else "ok")
                          for name in reversed(listed) if is_old_driver(name)])
        # The busy driver is passed over without a word.
        self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])
        self.assertEqual(m.names(), ["Kal doran", "Kaldora", "Kaldoran 2400 PS", "Kaldoran Busy",
                                     "My Kaldoran", "TAVIMO"])
        self.assertEqual(m.drivers()[2], m.registration("Kaldoran 2400 PS", "K2400.PPD"))

    def test_spooler_that_cannot_be_reached(self):
        # A store that is no store: every spooler call fails with 1722, and the file is left
        # exactly as it was.
        m = Machine(self)
        m.put_driver_files()
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
        store = m.put_garbage_store()

        m.run()

        self.assertEqual(m.boxes(), [CONFIRMATION, SPOOLER_UNAVAILABLE, FAILED])
        listing = m.spoolctl("list", check=False)
        self.assertEqual(listing.returncode, 1)
        self.assertEqual(listing.stderr.count("\n"), 1)
        self.assertIn(texts.SPOOLER_UNAVAILABLE, listing.stderr)
        with open(store, "rb") as f:
            self.assertEqual(f.read(), NOT_A_STORE)


class TerminalTest(unittest.TestCase):
    """The box drawn on a terminal and answered with a key, as a person does."""

    def test_keys_answer_the_confirmation(self):
        keys = {"Enter": (b"\r", True), "c": (b"c", False), "Escape": (b"\x1b", False)}
        for name, (key, registered) in keys.items():
            with self.subTest(key=name):
                m = Machine(self)
                m.put_driver_files()
                m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))

                output = m.run_on_terminal([key])

                self.assertIn(CAPTION, output)
                self.assertIn(CONFIRMATION.text.splitlines()[1], output)
                if registered:
                    # Killed at the success box: the registration was reported made, and
                    # survives.
                    self.assertIn(SUCCEEDED.text, output)
                else:
                    self.assertNotIn(SUCCEEDED.text, output)
                self.assertEqual(m.boxes()[0], CONFIRMATION)
                self.assertEqual(m.names(), ["Kaldoran 2400 PS"] if registered else [])


def read_only_store(m):
    m.spoolctl("add", "Kept")
    os.chmod(os.path.join(m.root, "spooler.db"), 0o444)


class StoreFailure(NamedTuple):
    arguments: list
    store: Callable  # breaks the machine's store
    text: str        # the system's text for the code
    cause: str       # what SQLite said, after the store's path


class SpoolctlTest(unittest.TestCase):

    def test_refusals_exit_1_with_one_line(self):
        # Answers of the spooler, not failures of its own: the system's text and no cause.
        m = Machine(self)
        m.spoolctl("add", "Kaldoran Busy")
        m.spoolctl("busy", "Kaldoran Busy")
        cases = [
            (["delete", "Kaldoran Busy"], texts.DRIVER_IN_USE),
            (["delete", "nobody"], texts.UNKNOWN_DRIVER),
            (["busy", "nobody"], texts.UNKNOWN_DRIVER),
            (["add", ""], texts.INVALID_PARAMETER),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = m.spoolctl(*arguments, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "spoolctl: %s: %s\n"
                                 % (" ".join(arguments[:2]).rstrip(), message))
        self.assertEqual(m.names(), ["Kaldoran Busy"])

    def test_store_failures_give_the_cause_on_the_same_line(self):
        # A store that cannot be used: the code's text, and then what SQLite said about which
        # file, as the trace would have it; still one line, and the store left as it was.
        failures = [
            StoreFailure(["list"], Machine.put_garbage_store, texts.SPOOLER_UNAVAILABLE,
                         "SQLITE_NOTADB (file is not a database)"),
            StoreFailure(["busy", "Kept"], Machine.put_garbage_store, texts.SPOOLER_UNAVAILABLE,
                         "SQLITE_NOTADB (file is not a database)"),
            # Opened, then refused the write.
            StoreFailure(["add", "New"], read_only_store, texts.ACCESS_DENIED,
                         "SQLITE_READONLY (attempt to write a readonly database)"),
            StoreFailure(["delete", "Kept"], read_only_store, texts.ACCESS_DENIED,
                         "SQLITE_READONLY (attempt to write a readonly database)"),
            StoreFailure(["busy", "Kept"], read_only_store, texts.ACCESS_DENIED,
                         "SQLITE_READONLY (attempt to write a readonly database)"),
        ]
        for row in failures:
            with self.subTest(arguments=row.arguments, store=row.store.__name__):
                m = Machine(self)
                row.store(m)
                store = os.path.join(m.root, "spooler.db")
                with open(store, "rb") as f:
                    before = f.read()

                result = m.spoolctl(*row.arguments, check=False, prefix=held_to_modes())

                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "spoolctl: %s: %s Cause: %s: %s\n"
                                 % (" ".join(row.arguments), row.text, store, row.cause))
                with open(store, "rb") as f:
                    self.assertTrue(f.read() == before, "the store was written to")

    def test_command_line_mistakes_exit_2_with_the_usage(self):
        # Nothing is done: exit status 2, what is wrong and then the usage on stderr.
        m = Machine(self)
        m.spoolctl("add", "Kept")
        cases = [
            ([], "a command is needed."),
            (["frobnicate"], '"frobnicate" is not a command; the commands are list, add, '
                             'import, delete, busy, dir and help.'),
            # An option without its value is never taken for the name.
            (["add", "--version"], "add: --version needs a value"),
            (["add", "X", "--driver"], "add: --driver needs a value"),
            (["add", "X", "--driver", "--data", "d"], "add: --driver needs a value"),
            (["add", "X", "--version", "many"], 'add: --version needs a number, not "many"'),
            (["add", "X", "--version=99999999999"],
             'add: --version needs a number, not "99999999999"'),
            (["add", "-x"], "add: unknown option -x (a NAME that begins with '-' goes after --)"),
            (["delete", "-x"],
             "delete: unknown option -x (a NAME that begins with '-' goes after --)"),
            (["list", "--driver", "d"], "list: unknown option --driver"),
            (["delete"], "delete: a driver NAME is needed"),
            (["add", "--version", "4"], "add: a driver NAME is needed"),
            (["delete", "Kept", "Other"], 'delete: too many arguments, from "Other" on'),
            (["list", "--", "Kept"], 'list: too many arguments, from "Kept" on'),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = m.spoolctl(*arguments, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                first, usage = result.stderr.split("\n", 1)
                self.assertEqual(first, "spoolctl: " + message)
                self.assertTrue(usage.startswith("usage: spoolctl list\n"), usage)
        self.assertEqual(m.names(), ["Kept"])

    def test_help_goes_to_stdout_and_exits_0(self):
        m = Machine(self)
        m.spoolctl("add", "Kept")
        for arguments in [["--help"], ["-h"], ["help"], ["delete", "--help", "Kept"],
                          ["add", "X", "-h"]]:
            with self.subTest(arguments=arguments):
                result = m.spoolctl(*arguments, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertTrue(result.stdout.startswith("usage: spoolctl list\n"))
                for command in ["add", "import", "delete", "busy", "dir"]:
                    self.assertIn("spoolctl " + command, result.stdout)
        self.assertEqual(m.names(), ["Kept"])

    def test_double_dash_ends_the_options(self):
        # Names that look like options are data after "--": added, listed and deleted as any
        # other; options before it still count.
        m = Machine(self)
        m.spoolctl("add", "--version", "4", "--", "-x")
        m.spoolctl("add", "--", "--version")
        m.spoolctl("add", "--driver=-odd.dll", "--", "--")
        m.spoolctl("add", "-")
        self.assertEqual(sorted(m.drivers()), sorted([("-x", "4", "", "", ""),
                                                      ("--version", "3", "", "", ""),
                                                      ("--", "3", "-odd.dll", "", ""),
                                                      ("-", "3", "", "", "")]))
        m.spoolctl("delete", "--", "-x")
        m.spoolctl("busy", "--", "--version")
        self.assertEqual(m.spoolctl("delete", "--", "--version", check=False).stderr,
                         "spoolctl: delete --version: %s\n" % texts.DRIVER_IN_USE)
        self.assertEqual(sorted(m.names()), ["-", "--", "--version"])

    def test_add_replaces_a_name_letter_case_ignored_and_lists_escaped(self):
        m = Machine(self)
        m.spoolctl("add", "Kaldoran\tTab", "--version", "3", "--driver", "a\\b.dll")
        m.spoolctl("add", "KALDORAN\tTAB", "--version", "4", "--driver", "x.dll", "--data", "d",
                   "--config", "c")
        listing = m.spoolctl("list").stdout
        self.assertEqual(listing, "KALDORAN\\tTAB\t4\tx.dll\td\tc\n")

    def test_two_processes_at_once_lose_nothing(self):
        # Both start on a machine without a store, so they also race to create it.
        m = Machine(self)
        writers = [subprocess.Popen(
            ["/bin/sh", "-c", 'i=0; while [ $i -lt 40 ]; do "$0" add "%s $i" || exit 1; '
                              'i=$((i+1)); done' % who, m.programs.spoolctl],
            env=m.env(None), stdin=subprocess.DEVNULL) for who in ["left", "right"]]
        for writer in writers:
            self.assertEqual(writer.wait(timeout=HANG * 2), 0)
        self.assertEqual(sorted(m.names()),
                         sorted("%s %d" % (who, i) for who in ["left", "right"] for i in range(40)))


class TableRow(NamedTuple):
    name: str
    columns: int     # the terminal's width
    variables: dict  # on top of the machine's: COLUMNS, LC_ALL
    lines: list      # what the terminal shows


FOLDER = "/spool/drivers/x64/"
SERVER_FOLDER = "\\\\print1\\print$\\x64\\3\\"  # as a Samba server's listing gives it
TABLES = [TableRow(*row) for row in [
    # The name first and the files by their names, their folders once under the table, a
    # Samba path's backslashes as they are; a name typed in UTF-8 shown as typed.
    ("wide enough for everything", 130, {"LC_ALL": "C.UTF-8"}, [
        "NAME                   VERSION  DRIVER       DATA       CONFIG",
        "Kaldoran 2400 PS          9999  PSCRIPT.DLL  K2400.PPD  PSCRPTUI.DLL",
        "Kaldoran Caf\u00e9 5000 PS        3  PSCRIPT.DLL  KCAFE.PPD  PSCRPTUI.DLL",
        "TAVIMOR \\x1B[2J\u00fc             3",
        "Files in /spool/drivers/x64/",
        "Files in \\\\print1\\print$\\x64\\3\\",
    ]),
    # COLUMNS wins over the terminal's own width. The file names give way first and keep their
    # ends; at 60 columns the names are whole.
    ("COLUMNS narrower than the terminal", 130, {"COLUMNS": "60", "LC_ALL": "C.UTF-8"}, [
        "NAME                   VERSION  DRIVER    DATA      CONFIG",
        "Kaldoran 2400 PS          9999  \u2026IPT.DLL  \u2026400.PPD  \u2026TUI.DLL",
        "Kaldoran Caf\u00e9 5000 PS        3  \u2026IPT.DLL  \u2026AFE.PPD  \u2026TUI.DLL",
        "TAVIMOR \\x1B[2J\u00fc             3",
        "Files in /spool/drivers/x64/",
        "Files in \\\\print1\\print$\\x64\\3\\",
    ]),
    # Then the names, keeping their starts; an escape is never split.
    ("narrow terminal, ASCII locale", 50, {"LC_ALL": "C"}, [
        "NAME         VERSION  DRIVER    DATA      CONFIG",
        "Kaldoran...     9999  ...T.DLL  ...0.PPD  ...I.DLL",
        "Kaldoran...        3  ...T.DLL  ...E.PPD  ...I.DLL",
        "TAVIMOR ...        3",
        "Files in /spool/drivers/x64/",
        "Files in \\\\print1\\print$\\x64\\3\\",
    ]),
    # Too narrow for even the narrowest columns: each line stops at the edge, a folder keeps
    # its end.
    ("terminal narrower than the columns", 30, {"LC_ALL": "C.UTF-8"}, [
        "NAME      VERSION  DRIVER    \u2026",
        "Kaldora\u2026     9999  \u2026IPT.DLL  \u2026",
        "Kaldora\u2026        3  \u2026IPT.DLL  \u2026",
        "TAVIMOR\u2026        3",
        "Files in /spool/drivers/x64/",
        "Files in \u2026print1\\print$\\x64\\3\\",
    ]),
]]


class SpoolctlTerminalTest(unittest.TestCase):
    """spoolctl list for a person: an aligned table that fits the terminal, a driver a line."""

    def test_list_fits_the_terminal(self):
        for row in TABLES:
            with self.subTest(row.name):
                m = Machine(self)
                m.spoolctl("add", "--version", "9999", "--driver", FOLDER + "PSCRIPT.DLL",
                           "--data", FOLDER + "K2400.PPD", "--config", FOLDER + "PSCRPTUI.DLL",
                           "Kaldoran 2400 PS")
                m.spoolctl("add", "--driver", SERVER_FOLDER + "PSCRIPT.DLL", "--data",
                           SERVER_FOLDER + "KCAFE.PPD", "--config", SERVER_FOLDER + "PSCRPTUI.DLL",
                           "Kaldoran Caf\u00e9 5000 PS")
                # Not UTF-8, so taken as the code page's bytes: a control byte in a name does
                # not reach the terminal as it is.
                m.spoolctl("add", b"TAVIMOR \x1b[2J\xfc")

                shown, status = m.spoolctl_on_terminal("list", columns=row.columns,
                                                       variables=row.variables)

                self.assertEqual(status, 0)
                self.assertEqual(shown.splitlines(), row.lines)
                width = int(row.variables.get("COLUMNS", row.columns))
                for line in shown.splitlines():
                    self.assertLessEqual(len(line), width, line)


if __name__ == "__main__":
    machine.main()
