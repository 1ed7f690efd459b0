"""Names as Windows hands them out, under Wine.

Which names Wine's file layer takes for one, as NTFS does: the evidence behind folvane-check's
same-file-name. A file is written under one name, then another file under a second name, both
through Windows' own copy (cmd's copy); the folder then holds one file when the names are one.

And a name that the A functions turn into a path: a letter the ANSI code page lacks is handed out
as its best fit, so DIVISION SLASH (U+2215) comes out of FindFirstFileA as '/', a full-width
reverse solidus (U+FF3C) as '\\' and a full-width colon (U+FF1A) as ':'. The setup must take such
a name for what it is, a name that no file can have, and write nothing outside the driver
directory.

And the stand-in's best-fit table (platform/posix/support/best_fit_table.inc) is Windows' own
answer: made again here from what WideCharToMultiByte(1252, 0, ...) gives under Wine for every
unit of the Basic Multilingual Plane, by the script that made it, it must be the file checked in.

Run by CTest with FOLVANE_WINDOWS_BIN and FOLVANE_WINE_LAB (the shared prefix).
"""

import os
import runpy
import unittest
from pathlib import Path

from fixtures import DRIVER_FILES, ERROR, FAILED, ppd
from winelab import (CAPTION, lab_from_environment, make_source_folder, remove_tree,
                     windows_path)

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop

# (row name, the first name, the second, the names the folder holds after both copies)
ROWS = [
    ("AsciiLetters", "k2400.ppd", "K2400.PPD", ["k2400.ppd"]),
    ("AccentedCapital", "Caf\u00e9.PPD", "CAF\u00c9.PPD", ["Caf\u00e9.PPD"]),
    ("GreekSigma", "\u03c3.PPD", "\u03a3.PPD", ["\u03c3.PPD"]),
    ("LowerAndCapitalDz", "\u01c6.PPD", "\u01c4.PPD", ["\u01c6.PPD"]),
    # A variant that only shares an uppercase is a name of its own.
    ("GreekFinalSigmaIsNotCapital", "\u03c2.PPD", "\u03a3.PPD", ["\u03a3.PPD", "\u03c2.PPD"]),
    ("TitleCaseDzIsNotCapital", "\u01c5.PPD", "\u01c4.PPD", ["\u01c4.PPD", "\u01c5.PPD"]),
    ("MicroSignIsNotGreekMu", "\u00b5.PPD", "\u039c.PPD", ["\u00b5.PPD", "\u039c.PPD"]),
    ("DotlessIIsNotI", "\u0131.PPD", "I.PPD", ["I.PPD", "\u0131.PPD"]),
    ("SharpSIsNotDoubleS", "Stra\u00dfe.PPD", "STRASSE.PPD", ["STRASSE.PPD", "Stra\u00dfe.PPD"]),
]


class WineNameTest(unittest.TestCase):
    def test_names_wine_takes_for_one(self):
        for name, first, second, held in ROWS:
            with self.subTest(name):
                folder = lab.lab_dir / "names" / name
                remove_tree(folder)
                folder.mkdir(parents=True)
                self.addCleanup(remove_tree, folder)
                for target, text in [(first, b"first model"), (second, b"second model")]:
                    source = lab.lab_dir / "names" / (name + ".src")
                    source.write_bytes(text)
                    lab._tool([lab.wine, "cmd", "/c", "copy", "/y", windows_path(source),
                               windows_path(folder / target)])
                    source.unlink()
                self.assertEqual(sorted(os.listdir(folder)), held)
                if len(held) == 1:
                    # The second copy went into the file of the first name.
                    self.assertEqual((folder / held[0]).read_bytes(), b"second model")


# Wine words code 123 (ERROR_INVALID_NAME) its own way.
WINE_INVALID_NAME = "Invalid name."

DIVISION_SLASH = "\u2215"
FULL_WIDTH_BACKSLASH = "\uff3c"
FULL_WIDTH_COLON = "\uff1a"
ESCAPED = ppd('*NickName: "Folvane Escaped"')

# (row name, the PPD names in the source folder, the files laid one and two folders up from the
# source folder, where a name joined as it comes out would lead a copy)
ESCAPE_ROWS = [
    # Both at once, as measured: today the first is copied to spool\, the second to
    # spool\drivers\, and each is registered.
    ("DivisionSlash", [f"..{DIVISION_SLASH}..{DIVISION_SLASH}evil.PPD",
                       f"..{DIVISION_SLASH}evil.PPD"], ["evil.PPD"]),
    ("FullWidthBackslash", [f"..{FULL_WIDTH_BACKSLASH}x.PPD"], ["x.PPD"]),
    # "C:evil.PPD" after a folder names a stream of the file C: today Wine finds no such file
    # and the run says "File not found." of a file the folder holds.
    ("FullWidthColon", [f"C{FULL_WIDTH_COLON}evil.PPD"], []),
]


def files_outside(top, inside):
    """Every file under top, but not under inside, as paths relative to top."""
    found = set()
    for folder, folders, files in os.walk(top):
        folders[:] = [f for f in folders if os.path.join(folder, f) != str(inside)]
        found.update(os.path.relpath(os.path.join(folder, f), top) for f in files)
    return found


class BestFitPathTest(unittest.TestCase):
    def test_a_name_that_best_fits_into_a_path_writes_nowhere_outside(self):
        spool = lab.driver_dir.parent.parent  # ...\spool, two up from the driver directory
        for name, ppd_names, decoys in ESCAPE_ROWS:
            with self.subTest(name):
                lab.reset()
                case = lab.lab_dir / "names" / name
                remove_tree(case)
                self.addCleanup(remove_tree, case)
                source = case / "up2" / "up1" / "src"
                for up in (case / "up2", case / "up2" / "up1"):
                    make_source_folder(up, {decoy: ESCAPED for decoy in decoys})
                files = dict(DRIVER_FILES, **{ppd_name: ESCAPED for ppd_name in ppd_names})
                make_source_folder(source, files, program=lab.setup_exe)
                before = files_outside(spool, lab.driver_dir)

                run = lab.run(source, ["quiet"])

                written = files_outside(spool, lab.driver_dir) - before
                for path in written:
                    self.addCleanup((spool / path).unlink, missing_ok=True)
                self.assertEqual(written, set(), "written outside the driver directory")
                self.assertEqual([(b.style, b.caption, b.text) for b in run.boxes],
                                 [(ERROR, CAPTION, WINE_INVALID_NAME), (ERROR, CAPTION, FAILED)])
                self.assertEqual(run.exit_status, 0)
                registered, copied = lab.state()
                self.assertEqual(registered, [])
                self.assertEqual(sorted(copied), sorted(DRIVER_FILES))


SUPPORT = Path(__file__).resolve().parents[2] / "platform" / "posix" / "support"


def table_text(probe_lines):
    """The table make_best_fit.py makes of the probe's lines, by the script itself."""
    return runpy.run_path(str(SUPPORT / "make_best_fit.py"))["table_text"](probe_lines)


class BestFitTableTest(unittest.TestCase):
    def test_the_stand_ins_table_is_wines_answer(self):
        made = table_text(lab.probe("ansi-table"))
        checked_in = (SUPPORT / "best_fit_table.inc").read_text(encoding="ascii")
        self.maxDiff = None
        self.assertEqual(checked_in, made, "best_fit_table.inc is not what Windows hands out: "
                         "make it again with make_best_fit.py")


if __name__ == "__main__":
    unittest.main()
