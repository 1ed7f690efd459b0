"""The run report (WINSHIM_REPORT): the run's verdict as one JSON document, put in place whole
when the run is over, removed when a run starts, so that a run killed on the way leaves none.

Run: test_run_report.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import json
import os
import pwd
import time
import unittest

import machine
import texts
from machine import Machine, held_to_modes, ppd
from ppd_writer import model_ppd

# A nickname in Windows-1252 bytes as a PPD gives it (0x81: a byte 1252 leaves undefined), and
# the name the report must show, as spoolctl shows it.
CAFE_1252 = b"Kaldoran Caf\xe9 \x81 PS"
CAFE = "Kaldoran Café \\x81 PS"


def report_path(m):
    return os.path.join(m.base, "reports", "run.json")


def with_report(m):
    os.makedirs(os.path.dirname(report_path(m)), exist_ok=True)
    m.variables["WINSHIM_REPORT"] = report_path(m)


def read_report(m):
    with open(report_path(m), "rb") as f:
        return json.loads(f.read().decode("utf-8"))  # strict: the document is UTF-8


def two_models(m):
    m.put_driver_files()
    m.put("A.PPD", model_ppd(CAFE_1252))
    m.put("B.PPD", ppd("TAVIMOR B"))


def box(style, text, answer):
    return {"style": "0x%04x" % style, "title": texts.CAPTION, "text": text, "answer": answer,
            "shown": True}


class RunReportTest(unittest.TestCase):

    def machine(self):
        m = Machine(self)
        with_report(m)
        return m

    def test_installed_lists_what_changed(self):
        m = self.machine()
        two_models(m)
        m.spoolctl("add", "Kaldoran Old")
        m.spoolctl("add", "Kaldoran In Use")
        m.spoolctl("busy", "Kaldoran In Use")
        m.spoolctl("add", "Other Vendor")
        result = m.run(answers="ok,ok")
        self.assertEqual(result.returncode, 0)
        report = read_report(m)
        self.assertEqual(report["format"], 2)
        self.assertEqual(report["outcome"], "installed")
        self.assertEqual((report["spooler"], report["server"]), ("sqlite", None))
        self.assertEqual(report["root"], m.root)
        self.assertEqual(report["environment"], "Windows x64")
        self.assertEqual(report["removed"], ["Kaldoran Old"])
        self.assertEqual(report["kept"], [{"name": "Kaldoran In Use", "code": 3001,
                                           "text": texts.DRIVER_IN_USE}])
        self.assertEqual(report["registered"], [
            {"name": CAFE, "driver": "PSCRIPT.DLL", "data": "A.PPD", "config": "PSCRPTUI.DLL"},
            {"name": "TAVIMOR B", "driver": "PSCRIPT.DLL", "data": "B.PPD",
             "config": "PSCRPTUI.DLL"}])
        self.assertEqual(report["boxes"], [box(machine.ASK, texts.CONFIRMATION, "ok"),
                                           box(machine.INFO, texts.SUCCEEDED, "ok")])
        self.assertIsNone(report["failure"])
        # Put in place by a rename: nothing of its own beside it.
        self.assertEqual(os.listdir(os.path.dirname(report_path(m))), ["run.json"])

    def test_cancelled_touches_nothing(self):
        for answers, answer in [("cancel", "cancel"), ("none", "none")]:
            with self.subTest(answers=answers):
                m = self.machine()
                two_models(m)
                m.spoolctl("add", "Kaldoran Old")
                m.run(answers=answers)
                report = read_report(m)
                self.assertEqual(report["outcome"], "cancelled")
                self.assertEqual((report["removed"], report["registered"]), ([], []))
                self.assertEqual(report["boxes"], [box(machine.ASK, texts.CONFIRMATION, answer)])
                self.assertIsNone(report["failure"])

    def test_failed_names_the_box_and_its_cause(self):
        def ppd_without_name(m):
            m.put("B.PPD", ppd())
            return []

        def read_only_store(m):
            m.spoolctl("add", "Other Vendor")
            os.chmod(os.path.join(m.root, "spooler.db"), 0o444)
            return held_to_modes()

        def read_only_driver_file(m):
            folder = m.root + machine.DRIVER_FOLDER
            os.makedirs(folder)
            m.put("PSCRIPT.DLL", mode=0o444, folder=folder)
            return held_to_modes()

        rows = [
            # (what is wrong, its layout (gives the run's prefix), boxes, failure less the path,
            # the path below the root)
            ("read-only driver file", read_only_driver_file,
             [texts.ACCESS_DENIED, texts.FAILED],
             {"text": texts.ACCESS_DENIED, "code": 5, "operation": "CopyFileA",
              "cause": "the file there is read-only", "driver": None},
             machine.DRIVER_FOLDER + "PSCRIPT.DLL"),
            ("PPD with no name", ppd_without_name, [texts.FAILED],
             {"text": texts.FAILED, "code": None, "operation": "reading the PPD",
              "cause": "no *NickName line gives it a name, so no driver was registered for it",
              "driver": None},
             machine.DRIVER_FOLDER + "B.PPD"),
            # The registration the run stopped at: the report names its driver.
            ("store that may not be written", read_only_store,
             [texts.ACCESS_DENIED, texts.FAILED],
             {"text": texts.ACCESS_DENIED, "code": 5, "operation": "AddPrinterDriverA",
              "cause": "SQLITE_READONLY (attempt to write a readonly database)",
              "driver": CAFE},
             "/spooler.db"),
        ]
        for what, lay, boxes, failure, below_root in rows:
            with self.subTest(what):
                m = self.machine()
                two_models(m)
                prefix = lay(m)
                m.run("quiet", prefix=prefix)
                report = read_report(m)
                self.assertEqual(report["outcome"], "failed")
                self.assertEqual([b["text"] for b in report["boxes"]], boxes)
                path = report["failure"].pop("path")
                self.assertEqual(path, m.root + below_root)
                self.assertEqual(report["failure"], failure)

    def test_a_root_the_code_page_cannot_name_is_refused_by_its_own_path(self):
        # Handed to the program in its code page, the driver directory under such a root would
        # come back as another folder ("r\xFF" as "rÿ", "rΩ" as "rO"): refused with 123 before
        # anything is copied, its path in the report by the report's one rule, as the root's.
        for what, root, shown in [("not UTF-8", "r\udcff", "r\\xFF"),
                                  ("best fit", "r\u03a9", "r\u03a9")]:
            with self.subTest(what):
                m = self.machine()
                two_models(m)
                m.root = os.path.join(m.base, root)
                os.makedirs(os.path.join(m.base, root.replace("\u03a9", "O"), "drivers", "x64"))
                m.run("quiet")
                report = read_report(m)
                self.assertEqual([b["text"] for b in report["boxes"]],
                                 [texts.INVALID_NAME, texts.FAILED])
                failure = report["failure"]
                self.assertEqual((failure["code"], failure["operation"], failure["path"]),
                                 (123, "GetPrinterDriverDirectoryA",
                                  report["root"] + machine.DRIVER_FOLDER))
                self.assertEqual(report["root"], os.path.join(m.base, shown))
                self.assertEqual(os.listdir(os.path.join(m.base, root.replace("\u03a9", "O"),
                                                         "drivers", "x64")), [])

    def test_killed_run_leaves_no_report(self):
        # An earlier run's report, then a run killed while its box waits on a terminal nobody
        # answers: the earlier report is gone before the box shows, and no new one comes.
        m = self.machine()
        two_models(m)
        with open(report_path(m), "w") as f:
            f.write('{"outcome": "installed"}\n')
        # Killed once the first box shows: the earlier report can only have gone at the start.
        self.assertIn("Enter: OK", m.run_on_terminal([]))
        self.assertEqual(os.listdir(os.path.dirname(report_path(m))), [])
        self.assertEqual(m.names(), [])

    def test_report_that_cannot_be_written(self):
        # Its folder is missing: one line on stderr, no file, and the run itself as it was.
        m = Machine(self)
        two_models(m)
        m.variables["WINSHIM_REPORT"] = os.path.join(m.base, "missing", "run.json")
        result = m.run("quiet")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "winshim: WINSHIM_REPORT: cannot write the run report %s: ENOENT (No such file or "
            "directory)" % m.variables["WINSHIM_REPORT"]])
        self.assertEqual(m.names(), [CAFE_1252.decode("latin-1"), "TAVIMOR B"])
        self.assertFalse(os.path.exists(os.path.join(m.base, "missing")))


    def test_a_name_holding_the_text_of_a_byte_is_another_string(self):
        # 0x81, which Windows-1252 leaves undefined, is written as the text \x81; a name that
        # holds that very text has its backslash written as \\, so the two never meet.
        m = self.machine()
        m.put_driver_files()
        m.put("A.PPD", model_ppd(b"Kaldoran \x81"))
        m.put("B.PPD", model_ppd(b"Kaldoran \\x81"))
        m.run("quiet")
        self.assertEqual([driver["name"] for driver in read_report(m)["registered"]],
                         ["Kaldoran \\x81", "Kaldoran \\\\x81"])

    def test_old_temporary_reports_are_removed(self):
        # Left by runs killed between writing the report and putting it in place: the next
        # run in the folder removes the one older than an hour, and only it.
        m = self.machine()
        two_models(m)
        folder = os.path.dirname(report_path(m))
        for name, age in [(".run.json.Ab12Cd", 7200), (".run.json.Xy34Ef", 60),
                          ("unrelated.txt", 7200)]:
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write('{"outcome": "inst')
            then = time.time() - age
            os.utime(path, (then, then))
        m.run("quiet")
        self.assertEqual(sorted(os.listdir(folder)), [".run.json.Xy34Ef", "run.json",
                                                       "unrelated.txt"])

    def test_an_earlier_report_that_cannot_be_removed_stops_the_run(self):
        # In a sticky folder such as /tmp, another user's old report cannot be removed by
        # the one who runs the setup. Were the run to go on, that old verdict would be read
        # as this one's: it stops before its first box, changing nothing, and says why.
        if os.geteuid() != 0:
            self.skipTest("running as other users needs root")
        m = Machine(self)
        two_models(m)
        m.spoolctl("add", "Kaldoran Old")
        os.chmod(m.base, 0o755)
        for log in (m.boxlog, m.trace):
            m.put(os.path.basename(log), b"", mode=0o666, folder=m.base)
        for folder, _, files in os.walk(m.root):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, NOBODY, -1)
        shared = os.path.join(m.base, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        report = os.path.join(shared, "run.json")
        with open(report, "w") as f:
            f.write(OLD_VERDICT)
        os.chown(report, DAEMON, -1)
        m.variables["WINSHIM_REPORT"] = report
        result = m.run("quiet", prefix=["setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode(), (
            "winshim: WINSHIM_REPORT: cannot remove the earlier report %s: EPERM (Operation not "
            "permitted); the run stops before it changes anything, so that it is not read as "
            "this run's\n" % report))
        self.assertEqual(m.boxes(), [])
        self.assertEqual(m.names(), ["Kaldoran Old"])
        self.assertFalse(os.path.exists(m.root + machine.DRIVER_FOLDER + "A.PPD"))
        with open(report) as f:
            self.assertEqual(f.read(), OLD_VERDICT)


# An earlier run's report, owned by another user.
OLD_VERDICT = '{"format": 2, "outcome": "installed"}\n'
NOBODY = pwd.getpwnam("nobody").pw_uid  # the user who runs the setup
DAEMON = pwd.getpwnam("daemon").pw_uid  # the user whose old report it is


if __name__ == "__main__":
    machine.main()
