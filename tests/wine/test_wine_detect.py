"""The driver package's detection script against Wine's spooler: a driver folder packed by
scripts/package.sh, unpacked and run as an administrator's deployment runs it
(folvane-setup.exe quiet), then detect.ps1's check made from the Linux side (detection.py: no
PowerShell runs under Wine) on the prefix's registry and driver directory. It must tell this
release from an earlier one whose drivers carry the same names.

Run by CTest with FOLVANE_WINDOWS_BIN, FOLVANE_WINE_LAB and FOLVANE_LINUX_BIN (the Linux
folvane-check the package command runs).
"""

import os
import subprocess
import unittest
import zipfile
from pathlib import Path

from winelab import lab_from_environment, make_source_folder, remove_tree, windows_path
from fixtures import DRIVER_FILES, ppd

import detection

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop

SOURCE = Path(__file__).resolve().parents[2]
CAFE = "Kaldoran Caf\u00e9 PS"


def release(version, k2400="K2400.PPD", cafe="Caf\u00e9.PPD"):
    """A driver folder of two models, one named with a Windows-1252 byte (0xE9); each release's
    PPDs differ in their bytes, never in their names."""
    mark = b'*FileVersion: "' + version + b'"'
    return dict(DRIVER_FILES, **{
        k2400: ppd(mark, b'*NickName: "Kaldoran 2400 PS"'),
        cafe: ppd(mark, b'*NickName: "Kaldoran Caf\xe9 PS"'),
    })


THIS, EARLIER, RENAMED = "this", "earlier", "renamed"
RELEASES = {EARLIER: release(b"0.9"), RENAMED: release(b"0.9", "K2400V09.PPD", "CafeV09.PPD")}

# (row name, what is done to a machine without the drivers, installed by the detection script,
# installed by a rule that checks the names alone)
ROWS = [
    ("NoDrivers", [], False, False),
    ("ThisRelease", [("run", THIS)], True, True),
    ("EarlierRelease", [("run", EARLIER)], False, True),
    ("EarlierThenThisRelease", [("run", EARLIER), ("run", THIS)], True, True),
    ("OneModelDeletedAfterThisRelease", [("run", THIS), ("delete", "Kaldoran 2400 PS")],
     False, False),
    # The earlier release's PPDs go in under names of their own, and this release's files stay
    # beside them with the right bytes: only the registration's data file tells.
    ("EarlierUnderOtherFileNamesAfterThisRelease", [("run", THIS), ("run", RENAMED)],
     False, True),
]


class DetectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = lab.lab_dir / "detect"
        remove_tree(cls.work)
        cls.folders = {THIS: cls.package(release(b"1.0"))}
        for key, files in RELEASES.items():
            # Run from a folder of its own, as an earlier release's own copy would be.
            cls.folders[key] = make_source_folder(cls.work / key / "Folvane", files,
                                                  program=lab.setup_exe)

    @classmethod
    def tearDownClass(cls):
        remove_tree(cls.work)

    @classmethod
    def package(cls, files):
        """This release: the folder packed by the package command, its zip unpacked; returns the
        unpacked folder."""
        folder = make_source_folder(cls.work / "source" / "Folvane", files)
        checker = Path(os.environ["FOLVANE_LINUX_BIN"]) / "folvane-check"
        env = dict(os.environ, FOLVANE_CHECK=str(checker), FOLVANE_SETUP_EXE=str(lab.setup_exe),
                   FOLVANE_DIST_DIR=str(cls.work / "dist"))
        packed = subprocess.run(["bash", str(SOURCE / "scripts" / "package.sh"), str(folder)],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=120)
        if packed.returncode != 0:
            raise AssertionError("package.sh: " + packed.stderr[-3000:])
        with zipfile.ZipFile(packed.stdout.splitlines()[-1]) as z:
            z.extractall(cls.work / "unpacked")
            stem = z.namelist()[0].split("/")[0]
        return cls.work / "unpacked" / stem

    def fresh_machine(self):
        """No driver registered, and no file left of any in the driver directory's version folder
        (the probe's reset empties the driver directory alone); Wine's own driver stays."""
        lab.reset()
        for entry in detection.version_folder(lab.prefix).iterdir():
            if entry.is_file() and entry.name.lower() != "wineps.drv":
                entry.unlink()

    def registered(self):
        """{driver name: data file} under Version-3, as the registry holds them now."""
        exported = self.work / "version-3.reg"
        exported.unlink(missing_ok=True)
        run = lab.console("reg", "export", detection.VERSION_3, windows_path(exported), "/y")
        if run.returncode != 0:
            return {}  # no Version-3 key at all
        return detection.data_files(exported.read_bytes().decode("utf-16"))

    def test_detection_script_tells_this_release(self):
        models = detection.listed_models((self.folders[THIS] / "detect.ps1").read_bytes())
        self.assertEqual(sorted(driver for driver, _, _ in models), ["Kaldoran 2400 PS", CAFE])
        for name, steps, expected, by_names in ROWS:
            with self.subTest(name):
                self.fresh_machine()
                for action, what in steps:
                    if action == "run":
                        run = lab.run(self.folders[what], ["quiet"])
                        self.assertEqual(run.boxes, [], f"the run of {what} failed")
                    else:
                        lab.probe("delete", what)
                registered = self.registered()
                self.assertEqual(all(driver in registered for driver, _, _ in models), by_names,
                                 registered)
                found, why = detection.installed(models, registered,
                                                 detection.version_folder(lab.prefix))
                self.assertEqual(found, expected, why)


if __name__ == "__main__":
    unittest.main()
