"""Unattended runs: a session nobody sees (no terminal, no scripted answers: a cron job, a unit, a
deployment agent) gets no box that waits, only events in the machine's Application event log;
and two runs on one machine at once end as if one had run after the other.

Run: test_unattended.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import fcntl
import json
import os
import signal
import subprocess
import time
import unittest

import machine
import texts
from machine import (CONFIRMATION, FAILED, FILE_NOT_FOUND, HANG, Machine, ppd, unseen)

# The lock every run of the setup takes on the stand-in machine: a file under its root.
LOCK = os.path.join("objects", "Global%5CFolvane Printer Driver Setup")


def read_report(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


class UnseenSessionTest(unittest.TestCase):

    def test_a_quiet_failure_nobody_sees_is_logged_and_ends(self):
        # No PPD: the run fails. Its two error boxes are answered OK at once and logged; the run
        # ends by itself, and its report tells the failure as when the boxes are seen.
        m = Machine(self)
        m.put_driver_files()
        report = os.path.join(m.base, "run.json")
        m.variables["WINSHIM_REPORT"] = report

        result = m.run("quiet", answers=None)

        self.assertEqual(result.returncode, 0)
        self.assertEqual(m.boxes(), [])
        self.assertEqual(m.logged_boxes(), [unseen(FILE_NOT_FOUND), unseen(FAILED)])
        self.assertEqual([(e.type, e.category) for e in m.events()], [("Error", 1)] * 2)
        for event in m.events():
            self.assertIn("Answered OK without showing the box", event.strings[1])
        # The cause the stand-in knows is written under the error, as under an error box.
        self.assertIn(b"*.PPD: no name in the folder matches -> 2", result.stderr)
        document = read_report(report)
        self.assertEqual(document["outcome"], "failed")
        self.assertEqual([(b["text"], b["answer"], b["shown"]) for b in document["boxes"]],
                         [(texts.FILE_NOT_FOUND, "ok", False), (texts.FAILED, "ok", False)])
        self.assertEqual(document["failure"]["text"], texts.FILE_NOT_FOUND)

    def test_asking_first_where_nobody_sees_changes_nothing(self):
        m = Machine(self)
        m.put_driver_files()
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
        m.spoolctl("add", "Kaldoran Old")
        report = os.path.join(m.base, "run.json")
        m.variables["WINSHIM_REPORT"] = report

        m.run(answers=None)

        self.assertEqual(m.names(), ["Kaldoran Old"])
        self.assertEqual(m.logged_boxes(), [unseen(CONFIRMATION)])
        self.assertEqual(read_report(report)["outcome"], "cancelled")


def models(m, prefix, count):
    """count PPDs of distinct models in the driver folder; their driver names, in order."""
    names = []
    for i in range(count):
        name = "Kaldoran %s%03d PS" % (prefix, i)
        m.put("%s%03d.PPD" % (prefix, i), ppd(name))
        names.append(name)
    return names


class RunLockTest(unittest.TestCase):

    def test_a_run_waits_while_another_holds_the_machine(self):
        m = Machine(self)
        m.put_driver_files()
        m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
        m.spoolctl("add", "Kaldoran Old")
        path = os.path.join(m.root, LOCK)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            run = subprocess.Popen([m.program, "quiet"], env=m.env("ok"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, start_new_session=True)
            try:
                time.sleep(1.5)
                # Still waiting, and nothing touched while it waits.
                self.assertIsNone(run.poll())
                self.assertEqual(m.names(), ["Kaldoran Old"])
            except BaseException:
                run.kill()
                run.wait()
                raise
        _, stderr = run.communicate(timeout=HANG)
        self.assertEqual(run.returncode, 0, stderr)
        self.assertEqual(m.names(), ["Kaldoran 2400 PS"])
        self.assertEqual(m.boxes(), [])

    def test_two_runs_at_once_end_as_one_after_the_other(self):
        # Two driver folders of other models on one machine. The first run is stopped once it
        # has registered a driver, the second started, then the first let go on. Unserialised,
        # the second deletes what the first had registered, registers its own, and the first
        # registers the rest of its own: the machine ends holding some of each while both
        # reports say installed.
        m = Machine(self)
        m.put_driver_files()
        first_models = models(m, "A", 300)
        first_program, first_report = m.program, os.path.join(m.base, "a.json")
        m.move_program(os.path.join(m.base, "second folder"))
        m.put_driver_files()
        second_models = models(m, "B", 20)
        second_program, second_report = m.program, os.path.join(m.base, "b.json")

        def start(program, report):
            return subprocess.Popen([program, "quiet"], env=dict(m.env("ok"), WINSHIM_REPORT=report),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, start_new_session=True)

        first = start(first_program, first_report)
        runs = [first]
        try:
            # The trace is read, not the store: a file read is quick enough to stop the first
            # run early among its many registrations.
            deadline = time.monotonic() + HANG
            while not any(call.function == "AddPrinterDriverA" for call in m.calls()):
                self.assertIsNone(first.poll(), "the first run ended before it could be stopped")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.001)
            first.send_signal(signal.SIGSTOP)
            stopped_at = len(m.names())
            self.assertLess(stopped_at, len(first_models), "the first run was not stopped part-way")
            runs.append(start(second_program, second_report))
            time.sleep(1)
            first.send_signal(signal.SIGCONT)
            for run in runs:
                _, stderr = run.communicate(timeout=HANG)
                self.assertEqual(run.returncode, 0, stderr)
        finally:
            for run in runs:
                if run.poll() is None:
                    run.kill()
                    run.wait()

        reports = [read_report(first_report), read_report(second_report)]
        self.assertEqual([[d["name"] for d in r["registered"]] for r in reports],
                         [first_models, second_models])
        self.assertEqual([r["outcome"] for r in reports], ["installed"] * 2)
        self.assertEqual(reports[0]["removed"], [])
        self.assertEqual(sorted(reports[1]["removed"]), first_models)
        self.assertEqual(m.names(), second_models)


if __name__ == "__main__":
    machine.main()
