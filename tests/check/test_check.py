"""folvane-check and scripts/package.sh, end to end.

CheckTest: one table of small driver folders, one problem each (its code, level, file and exit
status), FIFOs, devices and links among them; the project's samples; duplicate names under the
Windows name rule, at both ends of each range that folds; names at the reader's 255-byte record;
the JSON document against the text report; a 2 GB PPD under an address-space limit; folders the
setup itself cannot use (a backslash in the path, a folder listed but not entered); the code
page option; usage errors that say what is wrong. PackageTest: one table of folders handed to the
package command, refused or packed; one table of names run through the checker and the package
command, which must give one verdict; the list of models it packs and the detection script that
carries it.

No run may write to stderr (a box the checker failed to take over would land there), create the
stand-in machine or append to a box log: the checker only reads.

Run: test_check.py --check build/bin/folvane-check --source . [unittest args]
"""

import hashlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import zipfile

import detection
import suite
from ppd_writer import model_ppd

HANG = 30
# An address space far below the 2 GB file of the memory test, and far above the checker's needs.
MEMORY_LIMIT = 256 << 20

# Every path the setup copies into must fit 259 characters after this directory (38 characters).
DRIVER_DIRECTORY = "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\"


ppd = model_ppd


FOLDER = "a folder"     # in a table: a sub-folder with that name
NOWHERE = "a symlink"   # in a table: a link to a file that is not there
FIFO = "a FIFO"         # in a table: a named pipe nobody writes to
SOCKET = "a socket"     # in a table: a Unix socket nobody listens on
ZERO = "to /dev/zero"   # in a table: a link to /dev/zero, a read that never ends
DEVICE = "a device"     # in a table: a character device like /dev/null (root only)


class LinkTo(bytes):
    """In a table: a symbolic link to a file of these bytes outside the folder."""


class LinkAt(str):
    """In a table: a symbolic link to this path, as it stands."""


def base_folder():
    return {"PSCRIPT.DLL": b"driver", "PSCRPTUI.DLL": b"ui", "K1.PPD": ppd("Kaldoran 1")}


def lay_out(path, files, encode=lambda name: name.encode("latin-1")):
    """Makes the folder path with files: name -> content. By default a name's characters are its
    bytes (Latin-1), so a table can name files in Windows-1252; the package tables name them as
    the file system does (os.fsencode). Raises PermissionError when a device node cannot be made
    here."""
    os.makedirs(path)
    for name, content in files.items():
        target = os.path.join(os.fsencode(path), encode(name))
        if content is FOLDER:
            os.mkdir(target)
        elif content is NOWHERE:
            os.symlink(os.path.join(path, "not-there"), target)
        elif content is FIFO:
            os.mkfifo(target)
        elif content is SOCKET:
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(target)
        elif content is DEVICE:
            os.mknod(target, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        elif content is ZERO:
            os.symlink("/dev/zero", target)
        elif isinstance(content, LinkAt):
            os.symlink(content, target)
        elif isinstance(content, LinkTo):
            outside = os.path.join(os.path.dirname(os.fsencode(path)),
                                   os.path.basename(target) + b".target")
            with open(outside, "wb") as f:
                f.write(content)
            os.symlink(outside, target)
        else:
            with open(target, "wb") as f:
                f.write(content)
    return path


def utf8(name):
    """A file name in a table written as the zip delivers it (UTF-8), in the table's form: each
    byte as the character of the same number."""
    return name.encode("utf-8").decode("latin-1")


def on_disk(text):
    """A path of the JSON document in a table's form, each byte of the name on disk as the
    character of the same number: a byte that is not UTF-8 comes as U+DC80-U+DCFF."""
    return text.encode("utf-8", "surrogateescape").decode("latin-1")


def text_escaped(text):
    """The text report's form of a string of the JSON document: a control character (C0, DEL,
    C1) as \\xNN of its number, a byte that is not UTF-8 (U+DCNN) as \\xNN of the byte."""
    return "".join("\\x%02X" % (ord(c) & 0xFF) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F
                   or 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def counted(n, noun):
    return "%d %s%s" % (n, noun, "" if n == 1 else "s")


class CheckerRuns(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="folvane-check-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.machine = os.path.join(self.tmp, "machine")
        self.boxlog = os.path.join(self.tmp, "boxes.log")

    def check(self, folder, *options, prefix=(), preexec_fn=None):
        """Runs the checker (behind a prefix command such as setpriv, if given); returns
        (status, stdout). Nothing on stderr, nothing written."""
        env = dict(os.environ, WINSHIM_ROOT=self.machine, WINSHIM_BOXLOG=self.boxlog)
        env.pop("WINSHIM_ANSWERS", None)
        run = subprocess.run([*prefix, suite.path("check"), *options, folder], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True,
                             start_new_session=True, timeout=HANG, preexec_fn=preexec_fn)
        self.assertEqual(run.stderr, b"")
        self.assertFalse(os.path.exists(self.machine), "the checker made a stand-in machine")
        self.assertFalse(os.path.exists(self.boxlog), "the checker showed a box")
        return run.returncode, run.stdout.decode("utf-8")  # UTF-8, whatever the names hold

    def check_json(self, folder, **run):
        status, out = self.check(folder, "--json", **run)
        return status, json.loads(out)


class CheckTest(CheckerRuns):
    # (row name, changes to the base folder, expected problems as (level, code, file name or
    #  FOLDER for the folder itself), exit status, text the first problem's message holds)
    PROBLEMS = [
        ("CleanBaseFolder", {}, [], 0, None),
        # Measured: where the machine's driver directory holds the file already, the setup
        # registers with that one and succeeds; where it does not, the registration fails.
        ("ConfigFileMissing", {"PSCRPTUI.DLL": None},
         [("error", "no-driver-file", "PSCRPTUI.DLL")], 2,
         "the setup registers each driver with the PSCRPTUI.DLL already in the machine's driver "
         "directory, an older one"),
        ("DriverFileIsAFolder", {"PSCRIPT.DLL": FOLDER},
         [("error", "no-driver-file", "PSCRIPT.DLL")], 2, None),
        ("DriverFilesInOtherLetterCase",
         {"PSCRIPT.DLL": None, "PSCRPTUI.DLL": None, "pscript.dll": b"d", "PsCrptUi.Dll": b"u"},
         [], 0, None),
        # The setup copies every driver file before it looks at a PPD: one it cannot copy
        # leaves every PPD unreached.
        ("DriverFileUnreadable", {"PSHELP.DAT": NOWHERE},
         [("error", "unreadable", "PSHELP.DAT"), ("warning", "unreached", "K1.PPD")], 2,
         "No such file or directory"),
        ("DriverFileNameTooLong", {"PS" + "X" * 216 + ".DLL": b"x"},
         [("error", "path-too-long", "PS" + "X" * 216 + ".DLL"),
          ("warning", "unreached", "K1.PPD")], 2, "260 characters"),
        ("NoPpd", {"K1.PPD": None}, [("error", "no-ppd", FOLDER)], 2, None),
        ("OnlyAFolderMatchesPpd", {"K1.PPD": None, "OLD.PPD": FOLDER},
         [("error", "no-ppd", FOLDER)], 2, None),
        ("NoNickNameLine", {"Z.PPD": ppd(None)}, [("error", "no-name", "Z.PPD")], 2,
         "no *NickName line"),
        ("NickNameInCapitals", {"Z.PPD": ppd(keyword_line=b'*NICKNAME: "Kaldoran Z"')},
         [("error", "no-name", "Z.PPD")], 2, "yields no name"),
        ("EmptyNickName", {"Z.PPD": ppd("")}, [("error", "no-name", "Z.PPD")], 2, None),
        ("PpdUnreadable", {"A.PPD": NOWHERE},
         [("error", "unreadable", "A.PPD"), ("warning", "unreached", "K1.PPD")], 2,
         "cannot be read: No such file or directory"),
        ("PpdNameTooLong", {"A" * 218 + ".PPD": ppd("Kaldoran A")},
         [("error", "path-too-long", "A" * 218 + ".PPD"), ("warning", "unreached", "K1.PPD")],
         2, None),
        ("PpdNameLongestThatFits", {"Z" * 217 + ".PPD": ppd("Kaldoran Z")}, [], 0, None),
        ("NameOutsidePrefixes", {"Z.PPD": ppd("Acme Z")},
         [("warning", "outside-prefixes", "Z.PPD")], 1, '"Acme Z"'),
        ("NonAsciiName", {"Z.PPD": ppd(b"Kaldoran Z \xe9t\xe9")},
         [("warning", "non-ascii-name", "Z.PPD")], 1, "0xE9 at offset 11"),
        # Saved in UTF-8, the name is registered as Windows-1252 reads its bytes.
        ("Utf8Name", {"Z.PPD": ppd("Kaldoran Caf\u00e9 \u20ac".encode("utf-8"))},
         [("warning", "utf8-name", "Z.PPD")], 1,
         'saved as UTF-8: Windows will register "Kaldoran Caf\u00c3\u00a9 \u00e2\u201a\u00ac"'),
        # A control byte is still named, in a name saved as UTF-8 too.
        ("Utf8NameWithAControlByte", {"Z.PPD": ppd("Kaldoran Caf\u00e9\x7f".encode("utf-8"))},
         [("warning", "utf8-name", "Z.PPD"), ("warning", "non-ascii-name", "Z.PPD"),
          ("warning", "samba-refuses", "Z.PPD")], 1, None),
        ("NotAPpd", {"Z.PPD": ppd("Kaldoran Z", first=b"Kaldoran Z readme")},
         [("warning", "not-a-ppd", "Z.PPD")], 1, None),
        ("FirstStopperLeavesTheRestUnreached",
         {"A.PPD": ppd(None), "Z.PPD": NOWHERE},
         [("error", "no-name", "A.PPD"), ("warning", "unreached", "K1.PPD"),
          ("error", "unreadable", "Z.PPD"), ("warning", "unreached", "Z.PPD")], 2, None),
        # Names one file to Windows and to Samba's [print$]: the later of the two is the error.
        ("PpdFileNamesDifferInCaseOnly",
         {"K2400.PPD": ppd("Kaldoran 2400"), "k2400.ppd": ppd("Kaldoran 2400 B")},
         [("error", "same-file-name", "k2400.ppd")], 2,
         "K2400.PPD, letter case ignored as Windows ignores it (each character's simple "
         "uppercase, code page 1252)"),
        # Not UTF-8, the names are read as Windows-1252 bytes, and still compared.
        ("PpdFileNamesDifferInAccentCase",
         {"K\xe9.PPD": ppd("Kaldoran E1"), "K\xc9.PPD": ppd("Kaldoran E2")},
         [("error", "invalid-name", "K\xc9.PPD"), ("error", "invalid-name", "K\xe9.PPD"),
          ("error", "same-file-name", "K\xe9.PPD")], 2, "the name is not UTF-8"),
        ("DriverFileNamesDifferInCaseOnly", {"pscript.dll": b"another driver"},
         [("error", "same-file-name", "pscript.dll")], 2, None),
        ("PpdMatchingBothPassesIsOneFile", {"PSX.PPD": ppd("Kaldoran X")}, [], 0, None),
        # What cannot be copied as a file: decided on what the name opens, links followed.
        ("PpdIsAFifo", {"Z.PPD": FIFO}, [("error", "not-a-file", "Z.PPD")], 2, "a FIFO"),
        ("PpdIsASocket", {"Z.PPD": SOCKET}, [("error", "not-a-file", "Z.PPD")], 2, "a socket"),
        ("PpdLinksToDevZero", {"A.PPD": ZERO},
         [("error", "not-a-file", "A.PPD"), ("warning", "unreached", "K1.PPD")], 2,
         "a character device, reached through a symbolic link"),
        ("DriverFileIsAFifo", {"PSHELP.DAT": FIFO},
         [("error", "not-a-file", "PSHELP.DAT"), ("warning", "unreached", "K1.PPD")], 2, None),
        ("DriverFileLinksToDevZero", {"PSHELP.DAT": ZERO},
         [("error", "not-a-file", "PSHELP.DAT"), ("warning", "unreached", "K1.PPD")], 2, None),
        # The package command refuses a link, which the setup copies through.
        ("PpdIsALinkToAFile", {"Z.PPD": LinkTo(ppd("Kaldoran Z"))},
         [("warning", "link", "Z.PPD")], 1, "the package command refuses a link"),
        ("DriverFileIsALinkToAFile", {"PSCRIPT.DLL": LinkTo(b"driver")},
         [("warning", "link", "PSCRIPT.DLL")], 1, None),
        # The search hands a backslash out as '?'; the setup's copy of that name fails with 123.
        ("PpdFileNameHoldsABackslash", {"A\\B.PPD": ppd("Kaldoran B")},
         [("error", "invalid-name", "A\\B.PPD"), ("warning", "unreached", "K1.PPD")], 2,
         "syntax is incorrect.\" (123)"),
        ("DriverFileNameHoldsABackslash", {"PS\\X.DAT": b"x"},
         [("error", "invalid-name", "PS\\X.DAT"), ("warning", "unreached", "K1.PPD")], 2, None),
        # Without both driver files the first registration fails: the PPDs after it are
        # never reached.
        ("ConfigFileMissingStopsAtTheFirstRegistration",
         {"PSCRPTUI.DLL": None, "Z.PPD": ppd("Kaldoran Z")},
         [("error", "no-driver-file", "PSCRPTUI.DLL"), ("warning", "unreached", "Z.PPD")], 2,
         None),
        # File names as the zip delivers them: UTF-8, compared in Unicode, handed to the setup in
        # the ANSI code page, their paths counted in its bytes.
        ("Utf8FileNamesDifferInAccentCase",
         {utf8("Caf\u00e9.PPD"): ppd("Kaldoran C1"), utf8("CAF\u00c9.PPD"): ppd("Kaldoran C2")},
         [("error", "same-file-name", utf8("Caf\u00e9.PPD"))], 2, "CAF\u00c9.PPD"),
        ("FileNameOutsideTheCodePage", {utf8("\u65e5\u672c.PPD"): ppd("Kaldoran J")},
         [("error", "invalid-name", utf8("\u65e5\u672c.PPD"))], 2,
         'hands it out as "??.PPD", and its copy fails with "The filename, directory name, or '
         'volume label syntax is incorrect." (123)'),
        # Handed out as its best fit, PS\u20acA.DAT, which no file is named: the copy fails.
        ("DriverFileNameOutsideTheCodePage", {utf8("PS\u20ac\u0100.DAT"): b"x"},
         [("error", "invalid-name", utf8("PS\u20ac\u0100.DAT")),
          ("warning", "unreached", "K1.PPD")], 2,
         'hands it out as "PS\u20acA.DAT", Windows\' best fit for a character code page 1252 '
         'cannot spell, which no file of the folder is named: its copy fails with "The system '
         'cannot find the file specified." (2)'),
        # Handed out as K1.PPD, the other file's name: the setup copies K1.PPD twice and goes
        # on, this model lost; no PPD after it is unreached.
        ("BestFitTwinOfAnotherPpd", {utf8("K\uff11.PPD"): ppd("Kaldoran Twin")},
         [("error", "invalid-name", utf8("K\uff11.PPD"))], 2,
         'hands it out as "K1.PPD", Windows\' best fit for a character code page 1252 cannot '
         'spell, the name of K1.PPD: the setup copies that file in this one\'s place'),
        ("BestFitTwinOfADriverFile", {utf8("PSCR\u0130PT.DLL"): b"another driver"},
         [("error", "invalid-name", utf8("PSCR\u0130PT.DLL"))], 2, "the name of PSCRIPT.DLL"),
        ("BestFitIntoAPath", {utf8("..\u2215..\u2215evil.PPD"): ppd("Kaldoran Evil")},
         [("error", "invalid-name", utf8("..\u2215..\u2215evil.PPD")),
          ("warning", "unreached", "K1.PPD")], 2,
         '"../../evil.PPD", Windows\' best fit for a character code page 1252 cannot spell, a '
         'path, not a name: the setup refuses it with "The filename, directory name, or volume '
         'label syntax is incorrect." (123)'),
        ("BestFitIntoADevice", {utf8("\uff2e\uff35\uff2c.PPD"): ppd("Kaldoran Nul")},
         [("error", "invalid-name", utf8("\uff2e\uff35\uff2c.PPD"))], 2,
         '"NUL.PPD", Windows\' best fit'),
        ("PathCountedInAnsiBytes", {utf8("\u00e9" * 120 + ".PPD"): ppd("Kaldoran E")}, [], 0,
         None),
        # Samba's channel cannot carry these; Windows takes them.
        ("NameSambaRefuses", {"Z.PPD": ppd("Kaldoran Z: the colon")},
         [("warning", "samba-refuses", "Z.PPD")], 1, "\"The parameter is incorrect.\""),
        ("NameWithAByteCp1252LeavesUndefined", {"Z.PPD": ppd(b"Kaldoran Z \x81")},
         [("warning", "non-ascii-name", "Z.PPD"), ("warning", "samba-refuses", "Z.PPD")], 1,
         None),
        ("FileNameSambaRefuses", {"Z;1.PPD": ppd("Kaldoran Z")},
         [("warning", "samba-refuses", "Z;1.PPD")], 1, None),
        # Names no Windows folder holds (the name rule's own table is NameVerdictTest's): a
        # ':' stops the setup as a backslash does; a device's name loses its file alone.
        ("ColonStopsTheSetup", {"A:1.PPD": ppd("Kaldoran A")},
         [("error", "invalid-name", "A:1.PPD"), ("warning", "unreached", "K1.PPD")], 2,
         "syntax is incorrect.\" (123)"),
        ("DeviceNameLosesItsFileAlone", {"nul.ppd": ppd("Kaldoran N"), "Z.PPD": ppd("Kaldoran Z")},
         [("error", "invalid-name", "nul.ppd")], 2,
         "NUL is a device's name on Windows: unpacked there"),
        ("FileNameWindowsRefuses", {"PS|1.DAT": b"help"},
         [("error", "invalid-name", "PS|1.DAT")], 2, "the name holds '|'"),
    ]

    def test_problem_table(self):
        for name, changes, expected, status, message in self.PROBLEMS:
            with self.subTest(name):
                files = base_folder()
                files.update(changes)
                folder = lay_out(os.path.join(self.tmp, name), {n: c for n, c in files.items()
                                                                if c is not None})
                got_status, report = self.check_json(folder)
                self.assertEqual(got_status, status)
                found = [(p["level"], p["code"],
                          FOLDER if p["file"] == folder else on_disk(os.path.relpath(p["file"],
                                                                                     folder)))
                         for p in report["problems"]]
                self.assertEqual(found, expected)
                if message is not None:
                    self.assertIn(message, report["problems"][0]["message"])
                self.assertEqual(report["errors"], sum(e[0] == "error" for e in expected))
                self.assertEqual(report["warnings"], sum(e[0] == "warning" for e in expected))

    def test_samples_are_clean(self):
        status, out = self.check(os.path.join(suite.path("source"), "samples"))
        self.assertEqual(status, 0)
        self.assertEqual([line.split(" -> ")[1] for line in out.splitlines()[:-1]],
                         ['"Kaldoran 2400 PS"', '"Kaldoran 3100 Color PS"',
                          '"TAVIMOR Proof 12 PS"'])
        self.assertEqual(out.splitlines()[-1], "3 PPDs, 0 errors, 0 warnings")

    # (row name, the first PPD's name, the second's, whether the spooler takes them as one).
    # Names are Windows-1252 bytes; the spooler upper-cases each character alone (Unicode's
    # simple mapping), as Samba 4.17 was seen to do.
    DUPLICATES = [
        ("LetterCaseOnly", b"Kaldoran X", b"KALDORAN x", True),
        ("SameBytes", b"TAVIMOR 1", b"TAVIMOR 1", True),
        ("FirstLetter", b"Kaldoran a", b"Kaldoran A", True),
        ("LastLetter", b"Kaldoran z", b"Kaldoran Z", True),
        ("AccentedCapital", b"Kaldoran Caf\xe9 PS", b"Kaldoran CAF\xc9 PS", True),
        ("FirstLatin1Letter", b"Kaldoran \xe0", b"Kaldoran \xc0", True),
        ("LastLatin1Letter", b"Kaldoran \xfe", b"Kaldoran \xde", True),
        ("YDiaeresisCapitalAt0x9F", b"Kaldoran \xff", b"Kaldoran \x9f", True),
        ("SCaron", b"Kaldoran \x9a", b"Kaldoran \x8a", True),
        ("OeLigature", b"Kaldoran \x9c", b"Kaldoran \x8c", True),
        ("ZCaron", b"Kaldoran \x9e", b"Kaldoran \x8e", True),
        ("SharpSIsNotDoubleS", b"Kaldoran Stra\xdfe", b"Kaldoran STRASSE", False),
        ("SharpSIsNotYDiaeresis", b"Kaldoran \xdf", b"Kaldoran \xff", False),
        ("SharpSIsNotInvertedQuestionMark", b"Kaldoran Stra\xdfe", b"Kaldoran Stra\xbfe", False),
        ("DivisionIsNotMultiplication", b"Kaldoran \xf7", b"Kaldoran \xd7", False),
        ("MicroSignIsNotM", b"Kaldoran \xb5", b"Kaldoran M", False),
        ("BacktickIsNotAt", b"Kaldoran `", b"Kaldoran @", False),
        ("BraceIsNotBracket", b"Kaldoran {", b"Kaldoran [", False),
        ("TrailingBlank", b"Kaldoran X", b"Kaldoran X ", False),
    ]

    def test_duplicate_names(self):
        for name, first, second, same in self.DUPLICATES:
            with self.subTest(name):
                folder = lay_out(os.path.join(self.tmp, name),
                                 {"PSCRIPT.DLL": b"d", "PSCRPTUI.DLL": b"u",
                                  "A.PPD": ppd(first), "B.PPD": ppd(second)})
                status, report = self.check_json(folder)
                codes = [(p["code"], p["file"]) for p in report["problems"]
                         if p["code"] == "duplicate-name"]
                a, b = os.path.join(folder, "A.PPD"), os.path.join(folder, "B.PPD")
                if not same:
                    self.assertEqual(codes, [])
                    continue
                # The earlier file carries the error (its model is lost) and names the later
                # one, which wins, in a field of its own.
                self.assertEqual(codes, [("duplicate-name", a)])
                self.assertEqual([p["other"] for p in report["problems"]
                                  if p["code"] == "duplicate-name"], [b])
                self.assertEqual(status, 2)
                message = [p["message"] for p in report["problems"]
                           if p["code"] == "duplicate-name"][0]
                self.assertIn(b + " (", message)
                self.assertIn("comes later", message)
                self.assertIn("simple uppercase, code page 1252", message)
                status, text = self.check(folder)
                self.assertEqual(status, 2)
                line = [l for l in text.splitlines() if "[duplicate-name]" in l][0]
                self.assertTrue(line.startswith(a + ": error: "), line)
                self.assertIn(b, line)

    # (row name, the first file name, the second, whether Windows takes them for one file). File
    # names are Unicode, as the zip delivers them (UTF-8): every character's simple uppercase,
    # beyond what the ANSI code page can spell.
    FILE_NAME_TWINS = [
        ("AccentedCapital", "Caf\u00e9.PPD", "CAF\u00c9.PPD", True),
        ("CyrillicLetters", "\u0436.PPD", "\u0416.PPD", True),
        ("GreekSigma", "\u03c3.PPD", "\u03a3.PPD", True),
        ("LowerAndCapitalDz", "\u01c6.PPD", "\u01c4.PPD", True),
        # Case pairs alone fold: a variant sharing an uppercase stays itself, as Wine's file
        # layer has it (tests/wine/test_wine_names.py).
        ("TitleCaseDzIsNotCapital", "\u01c5.PPD", "\u01c4.PPD", False),
        ("TitleCaseDzIsNotLower", "\u01c5.PPD", "\u01c6.PPD", False),
        ("GreekFinalSigmaIsNotCapital", "\u03c2.PPD", "\u03a3.PPD", False),
        ("GreekFinalSigmaIsNotMedial", "\u03c2.PPD", "\u03c3.PPD", False),
        ("MicroSignIsNotGreekMu", "\u00b5.PPD", "\u039c.PPD", False),
        ("SharpSIsNotDoubleS", "Stra\u00dfe.PPD", "STRASSE.PPD", False),
        ("SharpSIsNotInvertedQuestionMark", "Stra\u00dfe.PPD", "Stra\u00bfe.PPD", False),
        # Windows folds no letter outside ASCII onto an ASCII one.
        ("DotlessIIsNotI", "\u0131.PPD", "I.PPD", False),
        ("LongSIsNotS", "\u017f.PPD", "S.PPD", False),
        ("BeyondTheBmpNotFolded", "\U00010428.PPD", "\U00010400.PPD", False),
    ]

    def test_file_name_twins(self):
        for name, first, second, twins in self.FILE_NAME_TWINS:
            with self.subTest(name):
                folder = lay_out(os.path.join(self.tmp, name),
                                 {"PSCRIPT.DLL": b"d", "PSCRPTUI.DLL": b"u",
                                  first: ppd("Kaldoran 1"), second: ppd("Kaldoran 2")},
                                 lambda n: n.encode("utf-8"))
                status, report = self.check_json(folder)
                found = [(os.path.basename(p["file"]), os.path.basename(p["other"]))
                         for p in report["problems"] if p["code"] == "same-file-name"]
                if not twins:
                    self.assertEqual(found, [])
                    continue
                # The search delivers the two in the order of their bytes: the later carries
                # the error and names the earlier in its own field.
                earlier, later = sorted([first, second], key=lambda n: n.encode("utf-8"))
                self.assertEqual(found, [(later, earlier)])
                self.assertEqual(status, 2)

    def test_stop_named_where_the_setup_stops(self):
        # The driver files are all copied before the first PPD: an unreadable one is where the
        # setup stops, and every PPD is unreached because of it.
        folder = lay_out(os.path.join(self.tmp, "stop"), {
            "PSCRIPT.DLL": b"d", "PSCRPTUI.DLL": NOWHERE, "A.PPD": ppd("Kaldoran A"),
            "B.PPD": ppd(None)})
        status, report = self.check_json(folder)
        self.assertEqual(status, 2)
        stops = [(os.path.basename(p["file"]), p["message"]) for p in report["problems"]
                 if p["code"] == "unreached"]
        self.assertEqual([file for file, _ in stops], ["A.PPD", "B.PPD"])
        for _, message in stops:
            self.assertIn("stops at %s before" % os.path.join(folder, "PSCRPTUI.DLL"), message)

    def test_missing_driver_file_stops_only_where_the_machine_lacks_it(self):
        # A machine whose driver directory holds PSCRPTUI.DLL already registers every model.
        folder = lay_out(os.path.join(self.tmp, "missing"), {
            "PSCRIPT.DLL": b"d", "A.PPD": ppd("Kaldoran A"), "B.PPD": ppd("Kaldoran B")})
        _status, report = self.check_json(folder)
        self.assertEqual([p["message"] for p in report["problems"] if p["code"] == "unreached"],
                         ["never reached: the setup stops at %s before this file, on a machine "
                          "without the missing driver file" % os.path.join(folder, "A.PPD")])

    # (row name, bytes in the name, bytes the driver is named with, cut). The reader takes a line
    # in records of 255 bytes; `*NickName: "` takes 12 of the first, leaving 243 for the name.
    NAME_LENGTHS = [
        ("Fits", 243, 243, False),
        ("OneOver", 244, 243, True),
        ("Exactly255", 255, 243, True),
        ("Exactly256", 256, 243, True),
    ]

    def test_names_at_the_record_limit(self):
        for name, length, kept, cut in self.NAME_LENGTHS:
            with self.subTest(name):
                nickname = ("Kaldoran " + "n" * (length - 10) + "Z").encode()
                self.assertEqual(len(nickname), length)
                folder = lay_out(os.path.join(self.tmp, name),
                                 {"PSCRIPT.DLL": b"d", "PSCRPTUI.DLL": b"u",
                                  "A.PPD": ppd(nickname)})
                status, report = self.check_json(folder)
                self.assertEqual(report["ppds"][0]["name"].encode("latin-1"), nickname[:kept])
                self.assertEqual([p["code"] for p in report["problems"]],
                                 ["name-cut"] if cut else [])
                self.assertEqual(status, 1 if cut else 0)
                if cut:
                    self.assertIn("first %d of the name's %d" % (kept, length),
                                  report["problems"][0]["message"])

    def test_json_agrees_with_text(self):
        folder = lay_out(os.path.join(self.tmp, "mixed"), {
            "PSCRIPT.DLL": b"d", "PSHELP.DAT": b"h",
            "A.PPD": ppd(b"Kaldoran \xe9 \\ 1"), "B.PPD": ppd(b"KALDORAN \xe9 \\ 1"),
            "C.PPD": ppd("Acme"), "D.PPD": ppd(None), "E.PPD": ppd("TAVIMOR E")})
        json_status, report = self.check_json(folder)
        text_status, text = self.check(folder)
        self.assertEqual(json_status, text_status)
        expected = ["%s -> %s" % (text_escaped(p["file"]),
                                  '"%s"' % text_escaped(p["name"]) if p["name"] is not None
                                  else "(no name)") for p in report["ppds"]]
        expected += ["%s: %s: %s [%s]" % (text_escaped(p["file"]), p["level"],
                                          text_escaped(p["message"]), p["code"])
                     for p in report["problems"]]
        expected.append("%s, %s, %s" % (counted(len(report["ppds"]), "PPD"),
                                        counted(report["errors"], "error"),
                                        counted(report["warnings"], "warning")))
        self.assertEqual(text.splitlines(), expected)
        # The document is the same check: every kind of problem this folder has, and the bytes
        # of a name in another code page kept exactly.
        self.assertEqual(sorted({p["code"] for p in report["problems"]}),
                         ["duplicate-name", "no-driver-file", "no-name", "non-ascii-name",
                          "outside-prefixes", "samba-refuses", "unreached"])
        self.assertEqual(report["ppds"][0]["name"].encode("latin-1"), b"Kaldoran \xe9 \\ 1")
        self.assertEqual(report["driver_files"],
                         [os.path.join(folder, n) for n in ("PSCRIPT.DLL", "PSHELP.DAT")])
        self.assertEqual(json_status, 2)

    # (row name, file name on disk, the PPD's name (Windows-1252 bytes), the file in the JSON
    #  document, the name there, the text report's line for the PPD, what its first problem's
    #  message quotes). Names as Windows shows them, in UTF-8.
    SHOWN_NAMES = [
        ("Utf8FileName", "Caf\u00e9.PPD".encode(), b"Kaldoran Caf\xe9", "Caf\u00e9.PPD",
         "Kaldoran Caf\u00e9", 'Caf\u00e9.PPD -> "Kaldoran Caf\u00e9"', None),
        # 0x80 is the euro sign in 1252, not a control character as in Latin-1.
        ("NameIn1252", b"E.PPD", b"Acme \x80 Caf\xe9", "E.PPD", "Acme \u20ac Caf\u00e9",
         'E.PPD -> "Acme \u20ac Caf\u00e9"', '"Acme \u20ac Caf\u00e9"'),
        # A byte 1252 leaves undefined is the control character of its number, as Windows' A
        # functions convert it: escaped, so it cannot steer a terminal.
        ("ByteUndefinedIn1252", b"U.PPD", b"Kaldoran \x81", "U.PPD", "Kaldoran \x81",
         'U.PPD -> "Kaldoran \\x81"', None),
        ("FileNameNotUtf8", b"K\xff.PPD", b"Kaldoran K", "K\udcff.PPD", "Kaldoran K",
         'K\\xFF.PPD -> "Kaldoran K"', None),
        ("ControlCharacterInFileName", b"K\x1b[2J.PPD", b"Kaldoran K", "K\x1b[2J.PPD",
         "Kaldoran K", 'K\\x1B[2J.PPD -> "Kaldoran K"', None),
        # The setup stops at these names before it reads the file: the report still names the
        # model the file holds.
        ("NoBestFitStillNamed", "\u65e5\u672c.PPD".encode(), b"Kaldoran J", "\u65e5\u672c.PPD",
         "Kaldoran J", '\u65e5\u672c.PPD -> "Kaldoran J"', None),
        ("BestFitPathStillNamed", "..\u2215x.PPD".encode(), b"Kaldoran X", "..\u2215x.PPD",
         "Kaldoran X", '..\u2215x.PPD -> "Kaldoran X"', None),
    ]

    def test_names_shown_as_windows_shows_them(self):
        for name, file, nickname, json_file, json_name, line, quoted in self.SHOWN_NAMES:
            with self.subTest(name):
                folder = lay_out(os.path.join(self.tmp, name),
                                 {b"PSCRIPT.DLL": b"d", b"PSCRPTUI.DLL": b"u", file: ppd(nickname)},
                                 lambda n: n)
                _status, report = self.check_json(folder)
                self.assertEqual([(p["file"], p["name"]) for p in report["ppds"]],
                                 [(os.path.join(folder, json_file), json_name)])
                if quoted is not None:  # outside-prefixes quotes the name
                    self.assertIn(quoted, [p["message"] for p in report["problems"]
                                           if p["code"] == "outside-prefixes"][0])
                _status, text = self.check(folder)
                self.assertEqual(text.splitlines()[0], os.path.join(folder, line))
                if quoted is not None:
                    self.assertIn(quoted, [l for l in text.splitlines()
                                           if l.endswith("[outside-prefixes]")][0])

    def test_memory_does_not_grow_with_the_file(self):
        # A *NickName line of 2 GB (a sparse file: nothing on disk) under an address-space limit
        # far below it: the whole length is counted, the file never held in memory.
        folder = lay_out(os.path.join(self.tmp, "big"), base_folder())
        big = os.path.join(folder, "BIG.PPD")
        before_value = b'*PPD-Adobe: "4.3"\n*NickName: "'
        with open(big, "wb") as f:
            f.write(before_value + b"Kaldoran Big")
            f.truncate(2 << 30)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        with open(suite.path("check"), "rb") as f:
            if b"__asan_init" in f.read():
                # AddressSanitizer reserves terabytes of address space for its shadow before
                # main; the plain build runs under the limit.
                limit = None
        status, report = self.check_json(folder, preexec_fn=limit)
        self.assertEqual(status, 1)
        self.assertEqual([(p["code"], p["file"]) for p in report["problems"]],
                         [("name-cut", big)])
        self.assertIn("the first 12 of the name's %d characters" % ((2 << 30) - len(before_value)),
                      report["problems"][0]["message"])

    def test_folder_the_setup_cannot_use(self):
        # Each is the setup's own verdict: it stops with the code the problem names.
        backslash = lay_out(os.path.join(self.tmp, "drivers\\1"), base_folder())
        # Listed but not entered: read permission for others, no search permission. The folder
        # below a path the other user can reach.
        os.chmod(self.tmp, 0o755)
        closed = lay_out(os.path.join(self.tmp, "closed"), base_folder())
        os.chmod(closed, 0o744)
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is needed to check as another user")
        for name, folder, prefix, code, said in [
                ("BackslashInThePath", backslash, (), "invalid-name", "(123)"),
                ("ListedButNotEntered", closed, as_nobody, "unreadable",
                 '"Access is denied." (5)')]:
            with self.subTest(name):
                status, report = self.check_json(folder, prefix=prefix)
                self.assertEqual(status, 2)
                self.assertEqual([(p["level"], p["code"], p["file"])
                                  for p in report["problems"]], [("error", code, folder)])
                self.assertIn(said, report["problems"][0]["message"])
                self.assertEqual(report["ppds"], [])

    def test_code_page(self):
        folder = lay_out(os.path.join(self.tmp, "cp"), base_folder())
        status, report = self.check_json(folder)
        self.assertEqual(report["code_page"], 1252)
        self.assertEqual(self.check(folder, "--code-page", "1252")[0], 0)
        for unknown in ["1250", "65001", "", "1252x"]:
            with self.subTest(unknown):
                run = subprocess.run([suite.path("check"), "--code-page", unknown, folder],
                                     capture_output=True, timeout=HANG)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, b"")
                self.assertIn(b"usage:", run.stderr)

    def test_usage_errors_name_what_is_wrong(self):
        folder = lay_out(os.path.join(self.tmp, "usage"), base_folder())
        other = os.path.join(self.tmp, "other")
        # (row name, arguments, the line before the usage line)
        for name, arguments, said in [
                ("MistypedOption", ["--jsn", folder], "unknown option --jsn"),
                ("SingleDash", ["-j", folder], "unknown option -j"),
                ("TwoFolders", [folder, other], "one folder only: got %s and %s" % (folder, other)),
                ("NoFolder", ["--json"], "no folder given"),
                ("EmptyFolder", [""], "no folder given (the folder is an empty argument)"),
                ("JsonToWithoutAFile", [folder, "--json-to"],
                 "--json-to needs a file to write the JSON document into"),
                ("CodePageWithoutANumber", [folder, "--code-page"],
                 "--code-page: nothing is not a code page this check knows (1252)")]:
            with self.subTest(name):
                run = subprocess.run([suite.path("check"), *arguments], capture_output=True,
                                     timeout=HANG)
                self.assertEqual((run.returncode, run.stdout), (2, b""))
                self.assertEqual(run.stderr.decode().splitlines(),
                                 ["folvane-check: " + said,
                                  "usage: folvane-check [--json] [--json-to FILE] "
                                  "[--code-page 1252] FOLDER"])

    def test_help(self):
        """--help names every code docs/packager.md documents, under its level, and the exit statuses;
        the release zip's DEPLOYING.txt, where the Windows checker's --help sends its reader,
        explains the same codes."""
        run = subprocess.run([suite.path("check"), "--help"], capture_output=True, timeout=HANG)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        text = run.stdout.decode("ascii")
        listed = {}
        level = None
        for line in text.splitlines():
            if line.startswith(("errors ", "warnings ")):
                level = line.split()[0][:-1]
            elif line.startswith("  ") and level is not None and "  " in line.strip():
                listed.update((code, level) for code in line.split())
            elif not line.startswith("  "):
                level = None
        with open(os.path.join(suite.path("source"), "docs", "packager.md"), encoding="utf-8") as f:
            documented = dict(re.findall(r"^\| `([a-z0-9-]+)` \| (error|warning) \|", f.read(),
                                         re.M))
        self.assertEqual(listed, documented)
        self.assertIn('(docs/packager.md, "Checking and packing a driver folder", says what each means)',
                      text)
        with open(os.path.join(suite.path("source"), "platform", "win32", "DEPLOYING.txt.in"),
                  encoding="ascii") as f:
            deploying = dict(re.findall(r"^  ([a-z0-9-]+) +(error|warning)  ", f.read(), re.M))
        self.assertEqual(deploying, documented)
        for status, meaning in [(0, "nothing found"), (1, "warnings only"), (2, "any error")]:
            self.assertRegex(text, r"\n  %d  %s" % (status, meaning))
        for option in ["--json", "--json-to FILE", "--code-page N"]:
            self.assertIn("  %s " % option, text)

    def test_entry_past_the_systems_path_limit(self):
        # A folder about 3,980 bytes deep holding the driver files and a PPD whose whole path
        # passes the system's limit: the setup's search for *.PPD fails with 206, so the folder
        # is unreadable there, not a folder without PPDs.
        deep = self.tmp + "/"
        at = os.open(self.tmp, os.O_RDONLY | os.O_DIRECTORY)
        try:
            while len(deep) < 3980:
                level = "d" * min(200, 3980 - len(deep))
                os.mkdir(level, dir_fd=at)
                below = os.open(level, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
                os.close(at)
                at = below
                deep += level + "/"
            for name in ["PSCRIPT.DLL", "PSCRPTUI.DLL", "M" * 146 + ".PPD"]:
                os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at))
        finally:
            os.close(at)
        status, report = self.check_json(deep)
        self.assertEqual(status, 2)
        self.assertEqual([(p["level"], p["code"], p["file"]) for p in report["problems"]],
                         [("error", "unreadable", deep)])
        self.assertIn("*.PPD", report["problems"][0]["message"])
        self.assertIn("(206)", report["problems"][0]["message"])
        # shutil.rmtree takes the levels down through descriptors, which a path this long needs.

    def test_folder_that_cannot_be_checked(self):
        run = subprocess.run([suite.path("check"), os.path.join(self.tmp, "missing")],
                             capture_output=True, timeout=HANG)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stdout, b"")
        self.assertIn(b"No such file or directory", run.stderr)

    def test_json_to(self):
        # The same document as --json, while the text report goes to stdout; a document that
        # cannot be written is exit status 2, with its path on stderr.
        folder = lay_out(os.path.join(self.tmp, "folder"), base_folder())
        written = os.path.join(self.tmp, "report.json")
        run = subprocess.run([suite.path("check"), "--json-to", written, folder],
                             capture_output=True, timeout=HANG)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertTrue(run.stdout.endswith(b"1 PPD, 0 errors, 0 warnings\n"), run.stdout)
        with open(written) as f:
            self.assertEqual(json.load(f), self.check_json(folder)[1])
        # (row name, where the document goes, stderr holds): opened or not, it is not written.
        for name, path, said in [
                ("FolderMissing", os.path.join(self.tmp, "missing", "report.json"),
                 b": No such file or directory"),
                ("DiskFull", "/dev/full", b": No space left on device")]:
            with self.subTest(name):
                run = subprocess.run([suite.path("check"), "--json-to", path, folder],
                                     capture_output=True, timeout=HANG)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, b"folvane-check: " + path.encode() + said + b"\n")


def listing(folder):
    """Every name under folder, with each file's bytes: what a refused run must leave as it was."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = None
            if not os.path.isdir(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


class PackageTest(CheckerRuns):
    """The package command in a copy of the project's scripts with a version of its own, the
    checker built already and a placeholder exe."""

    VERSION = "9.8.7"
    EXE = b"MZ placeholder for folvane-setup.exe"

    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.tmp, "project")
        os.makedirs(os.path.join(self.project, "scripts"))
        for script in ("package.sh", "package_folder.py", "dist_archive.py", "version.sh",
                       "detect.ps1.in"):
            shutil.copy(os.path.join(suite.path("source"), "scripts", script),
                        os.path.join(self.project, "scripts"))
        with open(os.path.join(self.project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\n"
                    "project(folvane VERSION %s LANGUAGES C CXX)\n" % self.VERSION)
        self.exe = os.path.join(self.tmp, "built.exe")
        with open(self.exe, "wb") as f:
            f.write(self.EXE)
        self.dist = os.path.join(self.project, "dist")
        os.makedirs(self.dist)
        self.sums = os.path.join(self.dist, "SHA256SUMS")

    def package(self, folder, *options, cwd=None, prefix=(), **variables):
        env = dict(os.environ, FOLVANE_CHECK=suite.path("check"), FOLVANE_SETUP_EXE=self.exe,
                   WINSHIM_ROOT=self.machine)
        env.pop("FOLVANE_DIST_DIR", None)
        env.update(variables)
        # In a session of its own: a run that hangs (a checker blocked on a FIFO) is ended with
        # everything it started.
        script = os.path.join(self.project, "scripts", "package.sh")
        run = subprocess.Popen([*prefix, "bash", script, folder, *options], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=cwd, start_new_session=True)
        try:
            out, err = run.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
            raise
        return subprocess.CompletedProcess(run.args, run.returncode, out, err)

    # (row name, changes to the base folder, options, packed, text stderr holds)
    FOLDERS = [
        ("Clean", {}, [], True, b""),
        ("ErrorRefused", {"PSCRPTUI.DLL": None}, [], False, b"it has errors"),
        ("ErrorRefusedStrict", {"Z.PPD": ppd(None)}, ["--strict"], False, b"it has errors"),
        ("WarningPacked", {"Z.PPD": ppd("Acme Z")}, [], True, b"in spite of the warnings"),
        ("WarningRefusedStrict", {"Z.PPD": ppd("Acme Z")}, ["--strict"], False,
         b"--strict is given"),
        # A second PPD under a model's name loses that model: an error, refused by default.
        ("DuplicateNameRefused", {"K2.PPD": ppd("KALDORAN 1")}, [], False, b"it has errors"),
        # File names as Windows gets them from the zip.
        ("Utf8TwinsRefused", {"Caf\u00e9.PPD": ppd("Kaldoran C1"),
                              "CAF\u00c9.PPD": ppd("Kaldoran C2")}, [], False, b"it has errors"),
        ("OutsideTheCodePageRefused", {"\u65e5\u672c.PPD": ppd("Kaldoran J")}, [], False,
         b"it has errors"),
        ("AccentedLongNamePacked", {"\u00e9" * 120 + ".PPD": ppd("Kaldoran E")}, [], True, b""),
    ]

    def test_package_table(self):
        other = "0" * 64 + "  other-1.0.0.zip\n"
        for name, changes, options, packed, said in self.FOLDERS:
            with self.subTest(name):
                files = base_folder()
                files.update(changes)
                files = {n: c for n, c in files.items() if c is not None}
                folder = lay_out(os.path.join(self.tmp, name, "drivers"), files, os.fsencode)
                archive = os.path.join(self.dist, "drivers-%s.zip" % self.VERSION)
                if os.path.exists(archive):
                    os.remove(archive)
                # An older line for this zip must go; another zip's line must stay.
                with open(self.sums, "w") as f:
                    f.write(other + "f" * 64 + "  drivers-%s.zip\n" % self.VERSION)

                run = self.package(folder, *options)
                self.assertIn(said, run.stderr)
                if not packed:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertFalse(os.path.exists(archive))
                    with open(self.sums) as f:
                        self.assertEqual(f.read(), other + "f" * 64 + "  drivers-%s.zip\n"
                                         % self.VERSION)
                    continue
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.decode().splitlines()[-1], archive)
                with zipfile.ZipFile(archive) as z:
                    stem = "drivers-%s/" % self.VERSION
                    ppds = sorted(n for n in files if n.endswith(".PPD"))
                    self.assertEqual(z.namelist(),
                                     [stem + n for n in ["PSCRIPT.DLL", "PSCRPTUI.DLL", *ppds,
                                                         "folvane-setup.exe", "models.csv",
                                                         "detect.ps1"]])
                    self.assertEqual(z.read(stem + "folvane-setup.exe"), self.EXE)
                    for n in ppds:
                        self.assertEqual(z.read(stem + n), files[n])
                with open(archive, "rb") as f:
                    first = f.read()
                with open(self.sums) as f:
                    self.assertEqual(f.read(), other + "%s  drivers-%s.zip\n"
                                     % (hashlib.sha256(first).hexdigest(), self.VERSION))
                # The same folder packs to the same bytes, and its line is not repeated.
                self.assertEqual(self.package(folder, *options).returncode, 0)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), first)
                with open(self.sums) as f:
                    self.assertEqual(len(f.read().splitlines()), 2)

    def test_models_list(self):
        """models.csv and the detection script: every model's driver name as Windows shows it
        (the PPD's Windows-1252 bytes: 0xE9, 0x80 the euro sign, 0x81 undefined and so U+0081),
        its PPD's name as the zip delivers it, the SHA-256 of the packed bytes; the script
        carries the same bytes and holds ASCII alone."""
        cafe = ppd(b"Kaldoran Caf\xe9 \x80, \x81")
        files = dict(base_folder(), **{"Caf\u00e9.PPD": cafe})
        folder = lay_out(os.path.join(self.tmp, "drivers"), files, os.fsencode)
        run = self.package(folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        stem = "drivers-%s/" % self.VERSION
        with zipfile.ZipFile(os.path.join(self.dist, "drivers-%s.zip" % self.VERSION)) as z:
            listed, script = z.read(stem + "models.csv"), z.read(stem + "detect.ps1")
        self.assertEqual(listed, "\ufeff".encode() + "".join(
            line + "\r\n" for line in [
                '"Driver","PPD","SHA256"',
                '"Kaldoran Caf\u00e9 \u20ac, \u0081","Caf\u00e9.PPD","%s"'
                % hashlib.sha256(cafe).hexdigest(),
                '"Kaldoran 1","K1.PPD","%s"' % hashlib.sha256(files["K1.PPD"]).hexdigest(),
            ]).encode("utf-8"))
        self.assertEqual(detection.listed_bytes(script), listed)
        self.assertEqual(detection.listed_models(script)[0][0], "Kaldoran Caf\u00e9 \u20ac, \u0081")
        self.assertTrue(all(byte < 0x80 for byte in script), "the script holds ASCII alone")
        self.assertNotIn(b"\n", script.replace(b"\r\n", b""), "CR LF lines, as on Windows")

    def test_docs_quote_the_detection_script(self):
        """docs/windows-admin.md shows the script's template as it stands: one text, not two."""
        source = suite.path("source")
        with open(os.path.join(source, "scripts", "detect.ps1.in"), encoding="ascii") as f:
            template = f.read()
        with open(os.path.join(source, "docs", "windows-admin.md"), encoding="utf-8") as f:
            quoted = re.findall(r"^```powershell\n(.*?)^```$", f.read(), re.S | re.M)
        self.assertIn(template, quoted)

    def counting_checker(self):
        """(a checker that adds a line to a log at each run, the log's path)."""
        checker = os.path.join(self.tmp, "checker.sh")
        with open(checker, "w") as f:
            f.write('#!/bin/sh\necho run >>"$0.runs"\nexec "%s" "$@"\n' % suite.path("check"))
        os.chmod(checker, 0o755)
        return checker, checker + ".runs"

    def test_checker_runs_once(self):
        checker, runs = self.counting_checker()
        folder = lay_out(os.path.join(self.tmp, "drivers"), base_folder())
        run = self.package(folder, FOLVANE_CHECK=checker)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(runs) as f:
            self.assertEqual(f.read(), "run\n")
        # Its text report is what the packager reads.
        self.assertIn(b"1 PPD, 0 errors, 0 warnings", run.stdout)

    # Refused before anything runs: the package ships only the folder's own regular files (names
    # are the checker's: NameVerdictTest). (row name, folder name, changes to the base folder,
    # [(file the line names, None for the folder itself, why)])
    REGULAR_ONLY = ": the package takes regular files only"
    HOSTILE = [
        ("LinkOut", "drivers", {"PSX.DLL": LinkAt("/etc/passwd")},
         [("PSX.DLL", "a symbolic link (to /etc/passwd)" + REGULAR_ONLY)]),
        ("LinkInside", "drivers", {"PSX.DLL": LinkAt("PSCRIPT.DLL")},
         [("PSX.DLL", "a symbolic link (to PSCRIPT.DLL)" + REGULAR_ONLY)]),
        ("LinkedPpd", "drivers", {"K2.PPD": LinkAt("K1.PPD")},
         [("K2.PPD", "a symbolic link (to K1.PPD)" + REGULAR_ONLY)]),
        ("LinkToNothing", "drivers", {"PSN.DLL": LinkAt("not-there")},
         [("PSN.DLL", "a symbolic link (to not-there)" + REGULAR_ONLY)]),
        ("Fifo", "drivers", {"PSF.DLL": FIFO}, [("PSF.DLL", "a FIFO" + REGULAR_ONLY)]),
        ("Socket", "drivers", {"S.PPD": SOCKET}, [("S.PPD", "a socket" + REGULAR_ONLY)]),
        ("Device", "drivers", {"PSD.DLL": DEVICE},
         [("PSD.DLL", "a character device" + REGULAR_ONLY)]),
    ]

    def test_refused_before_anything_is_written(self):
        # The checker runs after the screening, if at all: one that left a mark here ran first
        # (and a FIFO or a link to a device would have hung it).
        checker, ran = self.counting_checker()

        def shown(path):
            return text_escaped(os.fsencode(path).decode("utf-8", "surrogateescape"))

        for name, folder_name, changes, lines in self.HOSTILE:
            with self.subTest(name):
                files = base_folder()
                files.update(changes)
                try:
                    folder = lay_out(os.path.join(self.tmp, name, folder_name), files, os.fsencode)
                except PermissionError:
                    self.skipTest("no device node can be made here")
                # A dist folder of the row's own, with an earlier archive and its line.
                dist = os.path.join(self.tmp, name, "dist")
                os.mkdir(dist)
                with open(os.path.join(dist, "other-1.0.0.zip"), "wb") as f:
                    f.write(b"packed before")
                with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
                    f.write(hashlib.sha256(b"packed before").hexdigest() + "  other-1.0.0.zip\n")
                before = listing(dist)
                if os.path.exists(ran):
                    os.remove(ran)
                run = self.package(folder, FOLVANE_CHECK=checker, FOLVANE_DIST_DIR=dist)
                self.assertEqual(run.returncode, 1, run.stderr)
                said = run.stderr.decode("ascii").splitlines()  # every name shown escaped
                self.assertEqual(
                    sorted(said[:-1]),
                    sorted("package: %s: %s" % (shown(folder if file is None
                                                      else os.path.join(folder, file)), why)
                           for file, why in lines))
                self.assertEqual(said[-1], "package: refusing to pack %s: nothing was written"
                                 % shown(folder))
                self.assertEqual(run.stdout, b"")
                self.assertFalse(os.path.exists(ran), "the checker ran before the refusal")
                self.assertEqual(listing(dist), before)

    # One verdict on names, the checker's: each name run through folvane-check and through the
    # package command, which refuses what the checker finds an error in. (row name, folder name,
    # the file added to the base folder or None for a row of the folder's own name, what the
    # checker's invalid-name message holds, or None where both take the name)
    NAMES = [
        *[("Device_" + re.sub(r"\W", "_", n), "drivers", n,
           "%s is a device's name on Windows" % device)
          for n, device in [("nul.ppd", "NUL"), ("NUL.PPD", "NUL"), ("con.ppd", "CON"),
                            ("AUX.PPD", "AUX"), ("Prn.PPD", "PRN"), ("COM1.PPD", "COM1"),
                            ("cOm9.PPD", "COM9"), ("LPT1.PPD", "LPT1"), ("Lpt9.ppd", "LPT9"),
                            ("CONIN$.PPD", "CONIN$"), ("conout$.ppd", "CONOUT$")]],
        # Windows reads a superscript 1, 2 or 3 as the port's digit.
        ("DeviceComSuperscript1", "drivers", "COM\u00b9.PPD",
         "COM\u00b9 is a device's name on Windows"),
        ("DeviceLptSuperscript3", "drivers", "lpt\u00b3.PPD",
         "LPT\u00b3 is a device's name on Windows"),
        # The device's part is what comes before the first dot, its blanks aside.
        ("DeviceBeforeTwoDots", "drivers", "CON.tar.PPD", "CON is a device's name on Windows"),
        ("DeviceBeforeBlanks", "drivers", "NUL  .PPD", "NUL is a device's name on Windows"),
        # ':' and the others the setup stops at (123).
        ("ColonInAPpd", "drivers", "K:2400.PPD", "(123)"),
        ("ColonInADriverFile", "drivers", "PS:1.DLL", "(123)"),
        ("Backslash", "drivers", "PS\\1.DLL", "(123)"),
        ("QuestionMark", "drivers", "PS?1.DLL", "(123)"),
        ("Star", "drivers", "K*.PPD", "(123)"),
        *[("Holds%02X" % ord(c), "drivers", "PS%s1.DLL" % c,
           "the name holds '%s', which Windows does not allow in a name" % c) for c in '"<>|'],
        ("QuoteInAPpd", "drivers", 'K"1.PPD', "the name holds '\"'"),
        ("Newline", "drivers", "K\n2.PPD", "the name holds the control character 0x0A"),
        ("ControlByte", "drivers", "PS\x01.DLL", "the name holds the control character 0x01"),
        ("EndsInADot", "drivers", "PSX.DLL.", "the name ends in a dot, which Windows drops"),
        ("EndsInABlank", "drivers", "PSY.DLL ", "the name ends in a blank, which Windows drops"),
        ("EndsInADotThenABlank", "drivers", "PSZ.DLL. ", "ends in a blank"),
        ("NotUtf8", "drivers", os.fsdecode(b"PS\xff.DLL"), "the name is not UTF-8"),
        # The folder's own name, which names the zip.
        ("FolderCom3", "Com3", None, "COM3 is a device's name on Windows"),
        ("FolderLpt1", "LPT1", None, "LPT1 is a device's name on Windows"),
        ("FolderConWithAnExtension", "CON.txt", None, "CON is a device's name on Windows"),
        ("FolderAux", "aux", None, "AUX is a device's name on Windows"),
        ("FolderColon", "dri:vers", None, "the name holds ':'"),
        ("FolderQuote", 'dri"vers', None, "the name holds '\"'"),
        ("FolderBar", "dri|vers", None, "the name holds '|'"),
        ("FolderNewline", "dri\nvers", None, "the control character 0x0A"),
        ("FolderDot", "drivers.", None, "ends in a dot"),
        ("FolderBlank", "drivers ", None, "ends in a blank"),
        ("FolderNotUtf8", os.fsdecode(b"drivers\xff"), None, "the name is not UTF-8"),
        # Names Windows holds: only the device names themselves are its own, and Microsoft's
        # documentation does not reserve COM0 or LPT0.
        *[("Windows_holds_" + re.sub(r"\W", "_", n), "drivers", n, None)
          for n in ["NULL.PPD", "COM10.PPD", "CONSOLE.PPD", "LPT.PPD", "COM0.PPD", "lpt0.ppd",
                    "K.NUL.PPD", "\u00c4.PPD", "COM\u00b4.PPD"]],
        ("FolderCom0", "COM0", None, None),
        ("FolderNul1", "NUL1", None, None),
        # Samba's refusal alone is a warning: packed.
        ("SemicolonSambaAlone", "drivers", "Z;1.PPD", None),
        # Names the setup's search hands out as Windows' best fit: handed back, each opens a
        # file of that spelling, another or none, never itself.
        ("BestFitNoSuchFile", "drivers", "\u0100.PPD", 'as "A.PPD", Windows\' best fit'),
        ("BestFitOmega", "drivers", "\u03a9.PPD", "(2)"),
        ("BestFitTwin", "drivers", "K\uff11.PPD", "the name of K1.PPD"),
        ("BestFitDivisionSlash", "drivers", "..\u2215..\u2215evil.PPD",
         'as "../../evil.PPD", Windows\' best fit'),
        ("BestFitFullWidthBackslash", "drivers", "..\uff3cx.PPD", "a path, not a name"),
        ("BestFitFullWidthSolidus", "drivers", "K\uff0f1.PPD", "a path, not a name"),
        ("BestFitFullWidthColon", "drivers", "K\uff1a2400.PPD", '"K:2400.PPD"'),
        ("BestFitFullWidthQuote", "drivers", "K\uff02.PPD", "which holds '\"'"),
        ("BestFitFullWidthStar", "drivers", "K\uff0a.PPD", "which holds '*'"),
        ("BestFitFullWidthQuestionMark", "drivers", "PS\uff1f.DLL", '"PS?.DLL"'),
        ("BestFitFullWidthBar", "drivers", "PS\uff5c.DLL", "which holds '|'"),
        ("BestFitIntoADevice", "drivers", "\uff23\uff2f\uff2d1.PPD", "the device COM1"),
        ("NoBestFit", "drivers", "\u65e5\u672c.PPD", "Windows has no best fit for"),
        ("NoBestFitBeyondThePlane", "drivers", "\U0001F5A8.PPD", '"??.PPD"'),
    ]

    def test_one_verdict_on_names(self):
        def same_path(document_path, path):
            return document_path.encode("utf-8", "surrogateescape") == os.fsencode(path)

        for name, folder_name, file, refused in self.NAMES:
            with self.subTest(name):
                files = base_folder()
                if file is not None:
                    files[file] = ppd("Kaldoran N") if file.upper().endswith(".PPD") else b"x"
                folder = lay_out(os.path.join(self.tmp, name, folder_name), files, os.fsencode)
                judged = folder if file is None else os.path.join(folder, file)
                status, report = self.check_json(folder)
                said = [p["message"] for p in report["problems"] if p["level"] == "error" and
                        p["code"] == "invalid-name" and same_path(p["file"], judged)]
                dist = os.path.join(self.tmp, name, "dist")
                os.mkdir(dist)
                run = self.package(folder, FOLVANE_DIST_DIR=dist)
                packed = os.listdir(dist)
                verdicts = {"checker": "refused" if status == 2 and said else
                            "passed" if status < 2 and not said else "%d %r" % (status, said),
                            "package": "refused" if run.returncode == 1 and not packed else
                            "passed" if run.returncode == 0 and packed else run.stderr}
                self.assertEqual(verdicts, dict.fromkeys(verdicts, "refused" if refused
                                                         else "passed"))
                if refused:
                    self.assertIn(refused, said[0])
                    self.assertIn(b"it has errors", run.stderr)

    def test_sums_checked_line_by_line(self):
        """Every line of SHA256SUMS verifies after any run of packs, whatever other archives'
        names hold: lines are split at newlines alone, as sha256sum splits them."""
        # Lines sha256sum itself wrote for other archives: escaped (backslash, newline, carriage
        # return), raw (the breaks Python's splitlines() knows besides), and not UTF-8 at all.
        others = [b"back\\slash.zip", b"new\nline.zip", b"carriage\rreturn.zip",
                  b"vertical\x0btab.zip", b"form\x0cfeed.zip", b"group\x1dsep.zip",
                  "next\x85line.zip".encode(), "line\u2028sep.zip".encode(), b"latin\xe9.zip"]
        for other in others:
            with open(os.path.join(os.fsencode(self.dist), other), "wb") as f:
                f.write(other)
        with open(self.sums, "wb") as f:
            subprocess.run(["sha256sum", "--", *others], cwd=os.fsencode(self.dist), stdout=f,
                           check=True, timeout=HANG)

        # Folder names with those breaks that a Windows name may hold.
        folders = []
        for name in ["a\u2028b", "c\x85d", "e\u2029f", "drivers"]:
            folders.append(lay_out(os.path.join(self.tmp, name), base_folder()))
            run = self.package(folders[-1])
            self.assertEqual(run.returncode, 0, run.stderr)
        # A repack with other bytes: its old line goes, the others stay.
        with open(os.path.join(folders[0], "PSCRIPT.DLL"), "wb") as f:
            f.write(b"driver, rebuilt")
        self.assertEqual(self.package(folders[0]).returncode, 0)
        # The release writes into the same folder through the same writer.
        subprocess.run([sys.executable, os.path.join(self.project, "scripts", "dist_archive.py"),
                        "folvane-setup-%s-win64.zip" % self.VERSION, "0",
                        self.exe + "=folvane-setup.exe"],
                       env={k: v for k, v in os.environ.items() if k != "FOLVANE_DIST_DIR"},
                       check=True, capture_output=True, timeout=HANG)

        archives = len(others) + len(folders) + 1
        self.assertEqual(len(os.listdir(self.dist)), archives + 1)
        with open(self.sums, "rb") as f:
            self.assertEqual(f.read().count(b"\n"), archives)
        verified = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.dist,
                                  capture_output=True, timeout=HANG)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertEqual(verified.stderr, b"")
        self.assertEqual(verified.stdout.count(b": OK\n"), archives, verified.stdout)

    def test_sums_owned_by_another_user(self):
        """A shared dist folder (mode 1777): another user's SHA256SUMS cannot be replaced, so
        nothing is placed, and the message says why."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("root and setpriv are needed to pack as two other users")
        os.chmod(self.tmp, 0o755)
        folder = lay_out(os.path.join(self.tmp, "drivers"), base_folder())
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        with open(os.path.join(shared, "other-1.0.0.zip"), "wb") as f:
            f.write(b"packed before")
        sums = os.path.join(shared, "SHA256SUMS")
        with open(sums, "w") as f:
            f.write(hashlib.sha256(b"packed before").hexdigest() + "  other-1.0.0.zip\n")
        os.chown(sums, 65534, 65534)  # nobody's
        before = listing(shared)
        as_another = ["setpriv", "--reuid=12345", "--regid=12345", "--clear-groups"]
        run = self.package(folder, prefix=as_another, FOLVANE_DIST_DIR=shared)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(b"SHA256SUMS belongs to user 65534, and in this folder (mode 1777, sticky) "
                      b"only its owner may replace it; nothing was written", run.stderr)
        self.assertEqual(listing(shared), before)
        verified = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=shared,
                                  capture_output=True, timeout=HANG)
        self.assertEqual(verified.returncode, 0, verified.stdout)

    def test_sums_file(self):
        """SHA256SUMS as it may be found: read as sha256sum reads it, or refused at once with its
        name when it is no regular file of a checksum file's size."""
        folder = lay_out(os.path.join(self.tmp, "drivers"), base_folder())
        zip_name = "drivers-%s.zip" % self.VERSION
        other = "0" * 64 + "  other-1.0.0.zip"

        def write(text):
            return lambda path: open(path, "wb").write(text.encode())

        def oversized(path):
            with open(path, "wb") as f:
                f.write((other + "\n").encode())
                f.truncate((64 << 20) + 1)
        # (row name, makes SHA256SUMS, the lines kept besides the zip's own or None when
        #  refused, text stderr holds)
        rows = [
            ("CrlfLineEnds", write(other + "\r\n" + "f" * 64 + "  " + zip_name + "\r\n"),
             other + "\r\n", b""),
            ("BinaryFormLine", write("f" * 64 + " *" + zip_name + "\n" + other + "\n"),
             other + "\n", b""),
            ("TaggedLine", write("SHA256 (%s) = %s\n" % (zip_name, "f" * 64)), "", b""),
            # sha256sum ./NAME > SHA256SUMS: the same file, so the same line's place.
            ("DotSlashLine", write("f" * 64 + "  ./" + zip_name + "\n" + other + "\n"),
             other + "\n", b""),
            ("DotSlashTaggedLine", write("SHA256 (.//./%s) = %s\n" % (zip_name, "f" * 64)), "",
             b""),
            ("DotSlashOtherArchiveKept", write("f" * 64 + "  ./a" + zip_name + "\n"),
             "f" * 64 + "  ./a" + zip_name + "\n", b""),
            ("Fifo", os.mkfifo, None, b"SHA256SUMS: a FIFO, not a regular file"),
            ("LinkToDevZero", lambda path: os.symlink("/dev/zero", path), None,
             b"SHA256SUMS: a character device, not a regular file"),
            ("Oversized", oversized, None, b"SHA256SUMS: larger than the 64 MiB"),
        ]
        for name, make, kept, said in rows:
            with self.subTest(name):
                dist = os.path.join(self.tmp, name)
                os.mkdir(dist)
                make(os.path.join(dist, "SHA256SUMS"))
                before = sorted(os.listdir(dist))
                run = self.package(folder, FOLVANE_DIST_DIR=dist)
                self.assertIn(said, run.stderr)
                if kept is None:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(b"nothing was written", run.stderr)
                    self.assertEqual(sorted(os.listdir(dist)), before)
                    continue
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(dist, zip_name), "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                with open(os.path.join(dist, "SHA256SUMS"), "rb") as f:
                    self.assertEqual(f.read().decode(), kept + "%s  %s\n" % (digest, zip_name))

    def test_failed_sums_puts_the_archive_back(self):
        """Should SHA256SUMS fail to be placed after the archive was, the archive is put back as
        it was (or taken away, when it is new): the two never disagree."""
        sys.path.insert(0, os.path.join(self.project, "scripts"))
        self.addCleanup(sys.path.remove, os.path.join(self.project, "scripts"))
        import dist_archive
        real_replace = os.replace

        def refuse_sums(source, target):
            if os.path.basename(target) == "SHA256SUMS":
                raise PermissionError(1, "Operation not permitted", target)
            real_replace(source, target)
        old = os.path.join(self.dist, "old.zip")
        dist_archive.write_archive(self.dist, "old.zip", 0, [(self.exe, "folvane-setup.exe")])
        before = listing(self.dist)
        with open(os.path.join(self.tmp, "new.exe"), "wb") as f:
            f.write(b"MZ another build")
        for name in ["old.zip", "new.zip"]:
            with self.subTest(name):
                with unittest.mock.patch.object(dist_archive.os, "replace", refuse_sums):
                    with self.assertRaises(PermissionError):
                        dist_archive.write_archive(self.dist, name, 0, [
                            (os.path.join(self.tmp, "new.exe"), "folvane-setup.exe")])
                self.assertEqual(listing(self.dist), before)
        verified = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.dist,
                                  capture_output=True, timeout=HANG)
        self.assertEqual(verified.stdout, b"old.zip: OK\n")
        self.assertTrue(os.path.exists(old))

    def test_dist_folder(self):
        """FOLVANE_DIST_DIR, as the release command reads it: a relative one from where the
        command runs."""
        here = os.path.join(self.tmp, "here")
        os.makedirs(here)
        folder = lay_out(os.path.join(self.tmp, "drivers"), base_folder())
        elsewhere = os.path.join(self.tmp, "elsewhere")
        for name, chosen, dist in [("Absolute", elsewhere, elsewhere),
                                   ("Relative", "out/dist", os.path.join(here, "out", "dist"))]:
            with self.subTest(name):
                run = self.package(folder, cwd=here, FOLVANE_DIST_DIR=chosen)
                self.assertEqual(run.returncode, 0, run.stderr)
                archive = os.path.join(dist, "drivers-%s.zip" % self.VERSION)
                self.assertEqual(run.stdout.decode().splitlines()[-1], archive)
                with open(archive, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                with open(os.path.join(dist, "SHA256SUMS")) as f:
                    self.assertEqual(f.read(), "%s  drivers-%s.zip\n" % (digest, self.VERSION))
                self.assertEqual(listing(self.dist), {}, "nothing in the source tree's dist/")

    def test_failure_leaves_nothing_behind(self):
        folder = lay_out(os.path.join(self.tmp, "drivers"), base_folder())
        with open(self.sums, "w") as f:
            f.write("0" * 64 + "  other-1.0.0.zip\n")
        # (row name, what fails, variables, stderr holds)
        for name, sums_is_a_folder, variables, said in [
                # /proc/self/mem is a regular file no read gets through: the zip fails midway.
                ("ExeUnreadable", False, {"FOLVANE_SETUP_EXE": "/proc/self/mem"},
                 b"Input/output error"),
                ("SumsIsAFolder", True, {}, b"Is a directory")]:
            with self.subTest(name):
                if sums_is_a_folder:
                    os.remove(self.sums)
                    os.mkdir(self.sums)
                before = listing(self.dist)
                run = self.package(folder, **variables)
                self.assertEqual(run.returncode, 1)
                self.assertIn(said, run.stderr)
                self.assertIn(b"nothing was written", run.stderr)
                self.assertEqual(listing(self.dist), before)


if __name__ == "__main__":
    suite.main("check", "source")
