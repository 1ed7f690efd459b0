"""The promise, tested: a folder that folvane-check passes registers exactly the models it
lists, each with its own PPD, on the stand-in's store and on a Samba print server (the Windows
build under Wine takes a part of the same folders: tests/wine/test_promise_wine.py).

Each generated folder (generator.py) is checked with `folvane-check --json`, then set up quietly
on a fresh stand-in machine and on one private Samba server emptied for it; judge.py says where
the spoolers and the checker disagree. A registration's data file is compared by its bytes, as
the spooler holds it: a file named like another but for letter case may carry the other's bytes.

FOLVANE_PROMISE_SEED, FOLVANE_PROMISE_FOLDERS and FOLVANE_PROMISE_ONLY (generator.py) choose the
folders; each failure names its seed and folder.

Run: test_promise.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
     --check build/bin/folvane-check
"""

import copy
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

import generator
import judge
import machine
from machine import FAILED, Machine, suite
from samba_server import SambaServer

# A checker run reads a handful of small files; one that takes this long hangs (on a FIFO).
CHECK_HANG = 15
SAMBA_HANG = 60
OLD_FILES = ("OLD.DLL", "OLD.PPD", "OLD.DLL")


def privileges(folder):
    """The command that runs a program with root's power to read any file taken away, for a
    folder with files of mode 000 (root reads them all otherwise); nothing for another."""
    if not folder.unreadable or os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        raise unittest.SkipTest("setpriv is needed to hold root to a file's mode")
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


def check(checker, path, folder):
    """(exit status, JSON document) of the checker on path; (None, why) when it hung or said
    something that is not the document."""
    try:
        run = subprocess.run([*privileges(folder), checker, "--json", path],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=CHECK_HANG,
                             start_new_session=True)
    except subprocess.TimeoutExpired:
        return None, "checker: did not end within %d s" % CHECK_HANG
    try:
        return run.returncode, judge.read_report(run.stdout)
    except ValueError:
        return None, "checker: exit status %d, no JSON document; stderr %r" % (
            run.returncode, run.stderr[-500:])


def report_lines(report):
    """The checker's verdict, for a failure report."""
    lines = ["  checker: %s -> %s" % (judge.base_name(p["file"]),
                                      "(no name)" if p["name"] is None else
                                      repr(p["name"].encode("latin-1"))[1:])
             for p in report["ppds"]]
    lines += ["  checker: %s: %s [%s]" % (judge.base_name(p["file"]), p["level"], p["code"])
              for p in report["problems"]]
    return lines


def failure(folder, disagreements, report=None):
    return "\n".join(disagreements + [folder.describe()] +
                     (report_lines(report) if report else []))


def prepared_machine(test, folder, variables=None, hang=machine.HANG):
    """A fresh stand-in machine (on the spooler variables name) with folder laid out as its
    driver folder and folder's earlier drivers registered."""
    m = Machine(test)
    m.hang = hang
    m.variables = variables or {}
    generator.lay_out(folder, m.source)
    if folder.earlier:
        driver_dir = m.driver_dir()
        for name in set(OLD_FILES):
            m.put(name, b"placeholder of an earlier driver\n", folder=driver_dir)
        for name in folder.earlier:
            m.spoolctl("add", name, "--driver", OLD_FILES[0], "--data", OLD_FILES[1],
                       "--config", OLD_FILES[2])
    return m


def set_up(m, folder, local_path):
    """Runs the quiet setup on m and reads what its spooler holds; local_path maps a data
    file's path as the spooler gives it to a path here."""
    try:
        m.run("quiet", answers="", prefix=privileges(folder))
    except subprocess.TimeoutExpired:
        return judge.Outcome(failed=False, drivers={}, hung=True)
    boxes = m.boxes()
    drivers = {}
    for name, _version, _driver, data, _config in m.drivers():
        found = generator.find_ignoring_case(local_path(data))
        drivers[name] = found.read_bytes() if found is not None else None
    return judge.Outcome(failed=bool(boxes) and boxes[-1] == FAILED, drivers=drivers)


class GeneratorTest(unittest.TestCase):
    """The folders of the test command's seed hold every trait, and the checker answers 0, 1
    and 2 among them; the Wine part is not empty; and a trait does make its folder differ."""

    def test_every_trait_changes_a_clean_folder(self):
        for trait in generator.TRAITS:
            with self.subTest(trait.name):
                rng = random.Random(trait.name)
                plan = generator.clean_plan(rng)
                before = copy.deepcopy(plan)
                trait.apply(plan, rng)
                self.assertNotEqual(plan, before)

    def test_every_trait_and_exit_status_occurs(self):
        seed, count = generator.DEFAULT_SEED, generator.DEFAULT_FOLDERS
        folders = [generator.draw(seed, i) for i in range(count)]
        traits = {trait for folder in folders for trait in folder.traits}
        self.assertEqual(sorted({t.name for t in generator.TRAITS} - traits), [])
        statuses = set()
        with tempfile.TemporaryDirectory(prefix="folvane-promise-") as temp:
            for folder in folders:
                path = os.path.join(temp, str(folder.index))
                os.mkdir(path)
                generator.lay_out(folder, path)
                # A FIFO may hold a checker of today; what it says is the promise test's matter.
                if generator.FIFO not in folder.files.values():
                    statuses.add(check(suite.path("check"), path, folder)[0])
        self.assertLessEqual({0, 1, 2}, statuses)
        self.assertTrue(any(folder.wine_can_hold for folder in folders))


class PromiseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = None
        if os.geteuid() == 0:
            cls.server = SambaServer().start()

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()

    def samba_path(self, data):
        """A data file as Samba names it (\\\\HOST\\print$\\x64\\3\\NAME) in the share's
        folder."""
        if data.startswith("\\\\"):
            share_relative = data.split("\\", 4)[4]
            return os.path.join(self.server.share, share_relative.replace("\\", "/"))
        return data

    def test_checked_folders_register_as_listed(self):
        _seed, folders = generator.from_environment()
        if self.server is None:
            print("the private smbd needs root: Samba left out", file=sys.stderr)
        for folder in folders:
            with self.subTest(folder.label):
                m = prepared_machine(self, folder)
                status, report = check(suite.path("check"), m.source, folder)
                if status is None:
                    self.fail(failure(folder, [report]))
                disagreements = judge.judge(
                    "sqlite", status, report, folder,
                    set_up(m, folder, lambda data: data))
                if self.server is not None:
                    self.server.clear()
                    samba = prepared_machine(self, folder, self.server.env(), SAMBA_HANG)
                    disagreements += judge.judge(
                        "samba", status, report, folder,
                        set_up(samba, folder, self.samba_path))
                if disagreements:
                    self.fail(failure(folder, ["checker exit status %d" % status] +
                                      disagreements, report))


if __name__ == "__main__":
    suite.main("setup", "spoolctl", "check")
