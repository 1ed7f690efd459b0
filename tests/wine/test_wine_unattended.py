"""folvane-setup.exe unattended under Wine: in a window station nobody sees (a service session's,
where deployment agents run as SYSTEM) no box waits, each is logged in the Application event
log; and two runs at once on one machine end as if one had run after the other.

Wine's event log is its traces (ReportEventW on the eventlog channel, one line per string, at
the level of the event's type); the harness reads them as it reads the boxes.

Run by CTest with FOLVANE_WINDOWS_BIN and FOLVANE_WINE_LAB, as the other Wine suites.
"""

import os
import signal
import subprocess
import time
import unittest

from winelab import Event, lab_from_environment, make_source_folder, remove_tree

from fixtures import (CONFIRMATION, DRIVER_FILES, FAILED, TWO_MODELS, WINE_FILE_NOT_FOUND, ppd)

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop

ANSWERED_OK = ("Answered OK without showing the box: nobody can see or answer boxes in this "
               "session.")
ANSWERED_CANCEL = ("Answered Cancel without showing the box: nobody can see or answer boxes in "
                   "this session, so nothing was changed. Start the setup with the argument quiet "
                   "to install without asking.")
STATION = "folvane-unseen"
# Bounds: a run under Wine takes a few seconds; these only catch a hang.
RUN_TIMEOUT = 120


class UnattendedCase(unittest.TestCase):
    def setUp(self):
        lab.reset()
        self.folders = []

    def tearDown(self):
        for folder in self.folders:
            remove_tree(folder)

    def source(self, name, files):
        folder = lab.lab_dir / "cases" / name
        remove_tree(folder)
        self.folders.append(folder)
        return make_source_folder(folder, files, program=lab.setup_exe)

    def names(self):
        return [driver.name for driver in lab.state()[0]]


class UnseenStationTest(UnattendedCase):
    def test_a_quiet_failure_nobody_sees_ends_by_itself_logged(self):
        # No PPD: the run fails. Shown, its two error boxes would wait for OK; unseen, each is
        # answered at once and logged as an error, and the program ends.
        folder = self.source("unseen failure", DRIVER_FILES)
        run = lab.run(folder, args=["quiet"], station=STATION)
        self.assertEqual(run.exit_status, 0)
        self.assertEqual(run.boxes, [])
        self.assertEqual(run.events, [Event("Error", WINE_FILE_NOT_FOUND),
                                      Event("Error", ANSWERED_OK),
                                      Event("Error", FAILED), Event("Error", ANSWERED_OK)])

    def test_asking_first_where_nobody_sees_changes_nothing(self):
        lab.add_driver("Kaldoran Old")
        folder = self.source("unseen question", TWO_MODELS)
        run = lab.run(folder, station=STATION)
        self.assertEqual(run.exit_status, 0)
        self.assertEqual(run.boxes, [])
        self.assertEqual(run.events, [Event("Warning", CONFIRMATION),
                                      Event("Warning", ANSWERED_CANCEL)])
        self.assertEqual(self.names(), ["Kaldoran Old"])


def models(prefix, count):
    """count PPDs of distinct models: {file name: bytes}, and their driver names in order."""
    files, names = {}, []
    for i in range(count):
        name = "Kaldoran %s%03d PS" % (prefix, i)
        files["%s%03d.PPD" % (prefix, i)] = ppd('*NickName: "%s"' % name)
        names.append(name)
    return files, names


FIRST_MODELS = 100


class RunLockTest(UnattendedCase):
    def start(self, folder):
        return subprocess.Popen([lab.wine, str(folder / lab.setup_exe.name), "quiet"],
                                env=lab.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def test_two_exes_at_once_end_as_one_after_the_other(self):
        # The first run is stopped once its first PPD is in the driver directory, the second
        # started, then the first let go on. Unserialised, both register all their models and
        # the machine ends holding both folders' drivers. On an idle machine Wine copies and
        # registers thirty models between two looks 5 ms apart: so many more models, and a
        # closer watch.
        first_files, first_models = models("A", FIRST_MODELS)
        second_files, second_models = models("B", 5)
        first_folder = self.source("first", dict(DRIVER_FILES, **first_files))
        second_folder = self.source("second", dict(DRIVER_FILES, **second_files))

        first = self.start(first_folder)
        runs = [first]
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not (lab.driver_dir / "A000.PPD").exists():
                self.assertIsNone(first.poll(), "the first run ended before it could be stopped")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.0002)
            first.send_signal(signal.SIGSTOP)
            self.assertFalse((lab.driver_dir / ("A%03d.PPD" % (FIRST_MODELS - 1))).exists(),
                             "the first run was not stopped part-way")
            runs.append(self.start(second_folder))
            time.sleep(3)
            first.send_signal(signal.SIGCONT)
            for run in runs:
                self.assertEqual(run.wait(timeout=RUN_TIMEOUT), 0)
        finally:
            for run in runs:
                if run.poll() is None:
                    os.kill(run.pid, signal.SIGCONT)
                    run.kill()
                    run.wait()

        self.assertEqual(sorted(self.names()), second_models)


if __name__ == "__main__":
    unittest.main()
