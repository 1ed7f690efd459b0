"""Which names Wine's file layer takes for one, as NTFS does: the evidence behind folvane-check's
same-file-name. A file is written under one name, then another file under a second name, both
through Windows' own copy (cmd's copy); the folder then holds one file when the names are one.

Run by CTest with FOLVANE_WINDOWS_BIN and FOLVANE_WINE_LAB (the shared prefix); no program of
ours is needed.
"""

import os
import unittest

from winelab import lab_from_environment, remove_tree, windows_path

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


if __name__ == "__main__":
    unittest.main()
