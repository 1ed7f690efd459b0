"""The promise on Windows: the folders of tests/promise that Windows can hold (no FIFO, no two
names equal but for letter case, no file of mode 000: root's Wine server would read it for the
program), checked with the Linux folvane-check and set up quietly with the Windows build under
Wine, Wine's spooler held to what the checker listed (tests/promise/judge.py). A registration's
data file is read from the prefix's driver directory, its name matched as Windows matches it.

Takes the first FOLVANE_PROMISE_WINE_FOLDERS (default 20) such folders of FOLVANE_PROMISE_SEED /
FOLVANE_PROMISE_FOLDERS; needs FOLVANE_LINUX_BIN (for folvane-check) besides what
test_wine_setup needs.
"""

import os
import unittest
from pathlib import Path

from winelab import lab_from_environment, make_source_folder, remove_tree
from fixtures import FAILED

import generator
import judge
from test_promise import check, failure

DEFAULT_WINE_FOLDERS = 20

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop


def wine_folders():
    _seed, folders = generator.from_environment()
    held = [folder for folder in folders if folder.wine_can_hold]
    return held[:int(os.environ.get("FOLVANE_PROMISE_WINE_FOLDERS", DEFAULT_WINE_FOLDERS))]


class WinePromiseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.checker = Path(os.environ.get("FOLVANE_LINUX_BIN", "")) / "folvane-check"
        if not cls.checker.is_file():
            raise AssertionError(f"{cls.checker} is missing; build the Linux tools first")
        cls.work = Path(lab.lab_dir) / "promise"

    def local_path(self, data_file):
        """A Windows path of the prefix (C:\\...) as a path here."""
        drive, rest = data_file[0].lower(), data_file[3:]
        return lab.prefix / "dosdevices" / f"{drive}:" / rest.replace("\\", "/")

    def set_up(self, folder):
        lab.reset()
        path = self.work / "source"
        remove_tree(path)
        make_source_folder(path, {}, program=lab.setup_exe)
        generator.lay_out(folder, str(path))
        try:
            for name in folder.earlier:
                lab.add_driver(name)
            status, report = check(str(self.checker), str(path), folder)
            run = lab.run(path, ["quiet"])
            registrations, _files = lab.state()
        finally:
            remove_tree(path)
        drivers = {}
        for registration in registrations:
            found = generator.find_ignoring_case(self.local_path(registration.data_file))
            drivers[registration.name] = found.read_bytes() if found is not None else None
        failed = bool(run.boxes) and run.boxes[-1].text == FAILED
        return status, report, judge.Outcome(failed=failed, drivers=drivers)

    def test_checked_folders_register_as_listed(self):
        folders = wine_folders()
        self.assertTrue(folders, "no folder of this seed can be laid out for Windows")
        for folder in folders:
            with self.subTest(folder.label):
                status, report, outcome = self.set_up(folder)
                if status is None:
                    self.fail(failure(folder, [report]))
                disagreements = judge.judge("wine", status, report, folder, outcome)
                if disagreements:
                    self.fail(failure(folder, ["checker exit status %d" % status] +
                                      disagreements, report))


if __name__ == "__main__":
    unittest.main()
