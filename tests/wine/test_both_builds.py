"""One table of runs, made on the Windows build under Wine and on the Linux build over the
stand-in, and the two outcomes compared: registrations, copied files and their read-only state,
and the boxes in order. Two things are each platform's own and are set apart before comparing:
the system's wording of an error (Wine's "File not found." against the stand-in's Windows
wording), and the version Wine stores for a driver (see VERSION below).

Needs FOLVANE_LINUX_BIN (folvane-setup and spoolctl of the native build) besides what
test_wine_setup needs.
"""

import os
import unittest
from pathlib import Path
from typing import NamedTuple

from winelab import lab_from_environment, make_source_folder, remove_tree
from fixtures import (DRIVER_FILES, FILE_NOT_FOUND, PPD_3100, PPD_NAMELESS, TWO_MODELS,
                      WINE_FILE_NOT_FOUND, ppd)
from texts import INVALID_NAME

# The Linux build runs on the Linux end-to-end tests' harness (tests/e2e, on PYTHONPATH).
from comparison import OLD_FILES, drivers_by_file_name, register_earlier
from machine import Machine, Programs

RUN_TIMEOUT = 60

# Wine words code 123 (ERROR_INVALID_NAME) its own way.
WINE_INVALID_NAME = "Invalid name."

# The system texts the table's runs meet, by error code, as each platform words them.
SYSTEM_TEXTS = {
    "wine": {WINE_FILE_NOT_FOUND: "<system text for 2>",
             WINE_INVALID_NAME: "<system text for 123>"},
    "linux": {FILE_NOT_FOUND: "<system text for 2>", INVALID_NAME: "<system text for 123>"},
}

# The version each side reports for every registration. The program asks for 9999; the stand-in
# keeps it, Wine 8 stores the version it derives for the driver itself (3 for an NT driver),
# whatever was asked.
VERSION = {"linux": 9999, "wine": 3}

EARLIER = ["Kaldoran 1200 PS", "kaldoran lower", "TAVIMOR Proof", "Other Vendor PS", "My Kaldoran"]
SAME_NAME = ppd('*NickName: "Folvane 2400 PS"')


def model(nickname):
    return ppd(f'*NickName: "{nickname}"')


def after_k(name):
    """A PPD named name after K.PPD, which comes first in the search on Windows: the run shows
    whether the search delivers the names in their characters' order, as NTFS does, and what
    it makes of name."""
    return dict(DRIVER_FILES, **{"K.PPD": model("Kaldoran K PS"), name: model("Kaldoran X PS")})


class Scenario(NamedTuple):
    name: str
    files: dict  # name -> text, or None for a folder
    read_only: list  # source files made read-only
    earlier: list  # drivers registered before the run
    arguments: list
    answers: list  # "ok" or "cancel", one a box


# Two Windows behaviours Wine 8 does not share are left out of this table, as the two builds
# would differ for Wine's sake alone: a copy over a read-only file in the driver directory
# (Windows refuses it with 5, Wine copies) and a name such as Z.PPDX (Wine's "*.PPD" matches it,
# after the short-name rule). The stand-in's own tests cover both.
SCENARIOS = [
    Scenario("interactive success", TWO_MODELS, [], [], [], ["ok", "ok"]),
    Scenario("cancel", TWO_MODELS, [], ["Kaldoran 1200 PS"], [], ["cancel"]),
    Scenario("quiet, earlier drivers", TWO_MODELS, [], EARLIER, ["quiet"], []),
    Scenario("QUIET without PPD", DRIVER_FILES, [], [], ["QUIET"], ["ok", "ok"]),
    Scenario("no PPD, asked first", DRIVER_FILES, [], [], [], ["ok", "ok", "ok"]),
    Scenario("/quiet is not quiet", TWO_MODELS, [], [], ["/quiet"], ["cancel"]),
    Scenario("nameless PPD second", dict(TWO_MODELS, **{"K3100C.PPD": PPD_NAMELESS}), [], [],
             [], ["ok", "ok"]),
    Scenario("read-only sources", TWO_MODELS, ["PSCRIPT.DLL", "K3100C.PPD"], [], ["quiet"], []),
    # A PPD that "PS*.*" matches too is copied twice and registered once; folders are passed
    # over in both passes.
    Scenario("PPD named PS*, folders",
             dict(DRIVER_FILES, **{"PSMODEL.PPD": PPD_3100, "PSEXTRA": None, "OLD.PPD": None}),
             [], [], ["quiet"], []),
    # Only folders match "*.PPD": the program's own choice is to fail, on both.
    Scenario("only PPD folders", dict(DRIVER_FILES, **{"FOLDER.PPD": None}), [], [], ["quiet"],
             ["ok", "ok"]),
    Scenario("two PPDs, one nickname", dict(TWO_MODELS, **{"K3100C.PPD": SAME_NAME}), [], [],
             ["quiet"], []),
    # Named in UTF-8 on this disk; each build's search hands the program the name in 1252
    # (Caf\xE9.PPD), and the registration and the copy are named the same way on both.
    Scenario("PPD names outside ASCII",
             dict(DRIVER_FILES, **{
                 "Caf\u00e9.PPD": ppd(b'*NickName: "Kaldoran Caf\xe9"'),
                 "\u00c1rv\u00edz.PPD": ppd(b'*NickName: "Kaldoran \xc1rv\xedz"')}),
             [], [], ["quiet"], []),
    # Names 1252 cannot spell: the search hands out Windows' best fit, and the program uses the
    # name it was handed. Both PPDs come out as A.PPD, and A.PPD is the plain one: its model is
    # registered twice, the other lost without a word (as Windows does it).
    Scenario("best-fit twins A.PPD and \u0100.PPD",
             dict(DRIVER_FILES, **{"A.PPD": model("Kaldoran A PS"),
                                   "\u0100.PPD": model("Kaldoran Macron PS")}),
             [], [], ["quiet"], []),
    # Handed out as O.PPD, which no file is: 2. Delivered after Z.PPD, in the characters' order.
    Scenario("\u03a9.PPD after Z.PPD",
             dict(DRIVER_FILES, **{"Z.PPD": model("Kaldoran Z PS"),
                                   "\u03a9.PPD": model("Kaldoran Omega PS")}),
             [], [], ["quiet"], ["ok", "ok"]),
    # No best fit: "??.PPD", which CopyFileA refuses with 123.
    Scenario("\u65e5\u672c.PPD after K.PPD", after_k("\u65e5\u672c.PPD"), [], [], ["quiet"],
             ["ok", "ok"]),
    # '"' is no character of a Windows name: CopyFileA refuses it with 123.
    Scenario("full-width quote after K.PPD", after_k("\uff02.PPD"), [], [], ["quiet"],
             ["ok", "ok"]),
    # "/.PPD": the program refuses a found name that is a path, with 123, before copying it.
    Scenario("full-width solidus after K.PPD", after_k("\uff0f.PPD"), [], [], ["quiet"],
             ["ok", "ok"]),
    # The search matches "*.PPD" against the name itself, whose letters are full-width: not a
    # PPD, though it would be handed out as X.PPD. K.PPD alone is set up.
    Scenario("full-width PPD letters after K.PPD", after_k("X.\uff30\uff30\uff24"), [], [],
             ["quiet"], []),
]

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop


class BothBuildsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        linux_bin = Path(os.environ.get("FOLVANE_LINUX_BIN", ""))
        cls.linux = Programs(str(linux_bin / "folvane-setup"), str(linux_bin / "spoolctl"))
        missing = [p for p in cls.linux if not Path(p).is_file()]
        if missing:
            raise AssertionError(f"the Linux build is missing {missing}; build it first")
        cls.work = Path(lab.lab_dir) / "both"

    def test_same_outcome_on_both_builds(self):
        for row in SCENARIOS:
            with self.subTest(row.name):
                linux = self.run_linux(row)
                wine = self.run_wine(row)
                for side, outcome in (("linux", linux), ("wine", wine)):
                    self.assertEqual(outcome.pop("versions") - {VERSION[side]}, set(), side)
                self.assertEqual(linux, wine)

    # --- one run on each build, reduced to what both can show ------------------------------

    @staticmethod
    def outcome(side, exit_status, boxes, registrations, files, earlier):
        """boxes: (style, title, text); registrations: (name, version, driver, data, config);
        files: {name: read-only}. "versions" holds those of the run's own registrations."""
        texts = SYSTEM_TEXTS[side]
        return {
            "exit status": exit_status,
            "boxes": [(f"0x{style:04x}", title, texts.get(text, text))
                      for style, title, text in boxes],
            "drivers": drivers_by_file_name(registrations),
            "versions": {version for name, version, *_ in registrations if name not in earlier},
            "files": files,
        }

    def run_wine(self, row):
        lab.reset()
        folder = self.work / "wine" / "source"
        remove_tree(folder)
        make_source_folder(folder, row.files, row.read_only, program=lab.setup_exe)
        try:
            for driver in row.earlier:
                lab.add_driver(driver, OLD_FILES)
            run = lab.run(folder, row.arguments, row.answers)
            registrations, attributes = lab.state()
        finally:
            remove_tree(folder)
        return self.outcome("wine", run.exit_status,
                            [(b.style, b.caption, b.text) for b in run.boxes], registrations,
                            {n: bool(a & 0x1) for n, a in attributes.items()}, row.earlier)

    def run_linux(self, row):
        m = Machine(self, self.linux)
        m.hang = RUN_TIMEOUT
        m.put_files(row.files, row.read_only)
        driver_dir = Path(m.driver_dir())
        # Wine's lab puts the old files only beside an earlier driver, so the stand-in does too.
        if row.earlier:
            register_earlier(m, row.earlier)
        run = m.run(*row.arguments, answers=",".join(row.answers))
        registrations = [(name, int(version), *paths) for name, version, *paths in m.drivers()]
        # Read-only on the stand-in is a file without write bits.
        files = {p.name: not p.stat().st_mode & 0o222
                 for p in driver_dir.iterdir() if p.is_file()}
        return self.outcome("linux", run.returncode, m.boxes(), registrations, files,
                            row.earlier)


if __name__ == "__main__":
    unittest.main()
