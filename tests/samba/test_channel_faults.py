"""The Samba channel's faults, each a row: settings that must be refused before any client starts,
a server holding a driver whose name Windows-1252 cannot spell, a file changed and registered
again within a second, a folder in the way of an upload's rename, a killed setup's temporary
files and helpers. Against a private smbd on 127.0.0.4, started and stopped here.

Run: test_channel_faults.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import glob
import os
import shutil
import signal
import subprocess
import time
import unittest
from typing import NamedTuple

import machine
from comparison import OLD_FILES, put_old_files
from machine import Machine, ppd
from samba_server import SambaServer, module_server, processes_where, uploading, x64
from versioned_dll import driver_dll

HANG = 120
DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}

servers = {}

# rpcclient with another run's registration just before this run's first: at the first
# adddriver it writes FOLVANE_THEIR_BYTES to FOLVANE_THEIRS dated a minute ahead, then passes
# the line on to the real rpcclient, started with the same arguments and descriptors. A line is
# passed on only once rpcclient has read the one before: two lines in its stdio buffer at once
# leave the second unread until more comes, as the setup's channel knows.
RACING_RPCCLIENT = """#!/usr/bin/env python3
import array, fcntl, os, subprocess, sys, termios, time
child = subprocess.Popen([os.environ["FOLVANE_REAL_RPCCLIENT"]] + sys.argv[1:],
                         stdin=subprocess.PIPE, close_fds=False)
raced = False
for line in sys.stdin.buffer:
    if line.startswith(b"adddriver") and not raced:
        raced = True
        theirs = os.environ["FOLVANE_THEIRS"]
        os.makedirs(os.path.dirname(theirs), exist_ok=True)
        with open(theirs, "wb") as f:
            f.write(os.environ["FOLVANE_THEIR_BYTES"].encode())
        later = time.time() + 60
        os.utime(theirs, (later, later))
    child.stdin.write(line)
    child.stdin.flush()
    unread = array.array("i", [1])
    while unread[0] > 0 and child.poll() is None:
        fcntl.ioctl(child.stdin.fileno(), termios.FIONREAD, unread)
        time.sleep(0.001)
child.stdin.close()
sys.exit(child.wait())
"""


setUpModule, tearDownModule = module_server("127.0.0.4", servers)


def machine_on(test, server, files=(), **variables):
    m = Machine(test)
    m.hang = HANG
    server.clear()
    test.addCleanup(server.clear)
    m.variables = server.env(**variables)
    m.put_files(dict(files))
    return m


class Setting(NamedTuple):
    label: str
    host: str  # WINSHIM_SAMBA_HOST; "{port}" is the server's port
    port: str  # WINSHIM_SAMBA_PORT; "" unset
    listed: bool  # True: the listing works; False: refused with 87


SETTINGS = [
    Setting("host and port apart", "{address}", "{port}", True),
    Setting("host:port", "{address}:{port}", "", True),
    Setting("host:port and the same port", "{address}:{port}", "{port}", True),
    Setting("tcp binding string", "ncacn_ip_tcp:{address}", "{port}", False),
    Setting("local binding string", "ncalrpc:", "{port}", False),
    Setting("port with letters", "{address}", "abc", False),
    Setting("port with a tail", "{address}", "{port}x", False),
    Setting("port past 65535, wrapping to 445", "{address}", "65981", False),
    Setting("port past 65535", "{address}", "99999", False),
    Setting("two different ports", "{address}:{port}", "1", False),
    Setting("bare IPv6", "::1", "{port}", False),
]


class SettingsTest(unittest.TestCase):
    def test_settings_checked_before_any_client(self):
        server = servers["a"]
        server.clear()
        server.register(["Kaldoran Old 1"], OLD_FILES)
        self.addCleanup(server.clear)
        for row in SETTINGS:
            with self.subTest(row.label):
                m = Machine(self)
                m.hang = HANG
                fill = dict(address=server.address, port=server.port)
                m.variables = server.env(WINSHIM_SAMBA_HOST=row.host.format(**fill),
                                         WINSHIM_SAMBA_PORT=row.port.format(**fill))
                if not row.port:
                    del m.variables["WINSHIM_SAMBA_PORT"]
                result = m.spoolctl("list", check=False)
                if row.listed:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("Kaldoran Old 1", result.stdout)
                    continue
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                causes = m.causes()
                self.assertEqual(len(causes), 1, causes)
                self.assertTrue(causes[0].startswith("EnumPrinterDriversA: environment: "),
                                causes)
                self.assertTrue(causes[0].endswith(" -> 87"), causes)


class Ipv6Test(unittest.TestCase):
    def test_a_bracketed_ipv6_address_reaches_the_server(self):
        server = SambaServer("::1").start()
        self.addCleanup(server.stop)
        server.clear()
        for label, variables in [("port apart", {}),
                                 ("[::1]:PORT", {"WINSHIM_SAMBA_HOST": "[::1]:%d" % server.port,
                                                 "WINSHIM_SAMBA_PORT": ""})]:
            with self.subTest(label):
                m = Machine(self)
                m.hang = HANG
                m.variables = {k: v for k, v in server.env(**variables).items() if v}
                m.put("PSCRIPT.DLL", b"driver over IPv6\n", folder=m.driver_dir())
                m.put("K6.PPD", ppd("Kaldoran K6"), folder=m.driver_dir())
                m.spoolctl("add", "--driver", "PSCRIPT.DLL", "--data", "K6.PPD", "--config",
                           "PSCRIPT.DLL", "Kaldoran K6")
                self.assertIn("Kaldoran K6", m.spoolctl("list").stdout)
                with open(os.path.join(server.share, "x64", "3", "PSCRIPT.DLL"), "rb") as f:
                    self.assertEqual(f.read(), b"driver over IPv6\n")


class ServerNamesTest(unittest.TestCase):
    def test_a_name_1252_cannot_spell_hides_no_other(self):
        server = servers["a"]
        # (the name on the server, as the A functions list it: Windows' best fit, else '?')
        for foreign, listed in [("Other Vendor 日本語 PS", "Other Vendor ??? PS"),
                                ("Other Ω PS", "Other O PS"),
                                ("Other Cafe\u0301 PS", "Other Cafe\u00b4 PS"),
                                ("Other ＫＡＬ PS", "Other KAL PS"), ("Other İ PS", "Other I PS"),
                                # Listed inside the prefixes: the removal names the best fit,
                                # which the server holds no driver of (1797); this one stays.
                                ("Kaldoran Ā PS", "Kaldoran A PS"),
                                ("Ｋaldoran Z PS", "Kaldoran Z PS")]:
            with self.subTest(foreign):
                m = machine_on(self, server, dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A")}))
                put_old_files(m)
                server.register(["Kaldoran Old 1"], OLD_FILES)
                answer = server.rpcclient_utf8('adddriver "Windows x64" "%s:OLD.DLL:OLD.PPD:'
                                        'OLD.DLL:NULL:NULL:RAW:NULL" 3' % foreign)
                self.assertIn("successfully installed.", answer.stdout)
                try:
                    self.check_listed_and_passed_over(m, server, foreign, listed)
                finally:
                    server.rpcclient_utf8('deldriverex "%s" "Windows x64"' % foreign)

    def test_a_line_break_in_a_name_on_the_server(self):
        server = servers["a"]
        m = machine_on(self, server, dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A")}))
        put_old_files(m)
        server.register(["Kaldoran Old 1", "TAVIMOR Old"], OLD_FILES)
        server.register_as_data("Other\nVendor PS", OLD_FILES)
        server.register_as_data("Kaldoran Old\nTwo", OLD_FILES)
        run = m.run("quiet", answers="")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        # One name each, read whole from the listing: the foreign one passed over, ours with
        # the line break kept (rpcclient's command line cannot say it back), the others gone.
        self.assertEqual(sorted(m.deletions()), sorted([("Kaldoran Old 1", "ok"),
                                                        ("Kaldoran Old\nTwo", "87"),
                                                        ("TAVIMOR Old", "ok")]))
        self.assertEqual(m.causes(), ["DeletePrinterDriverA: %s: a listed driver name rpcclient "
                                      "cannot send back -> 87" % server.address])
        kept = server.rpcclient('enumdrivers 1 "Windows x64"').stdout
        for name in ["Other\nVendor PS", "Kaldoran Old\nTwo", "Kaldoran A"]:
            self.assertIn("[%s]" % name, kept)
        for gone in ["Kaldoran Old 1", "TAVIMOR Old"]:
            self.assertNotIn("[%s]" % gone, kept)

    def check_listed_and_passed_over(self, m, server, foreign, listed):
        listing = m.spoolctl("list")
        # spoolctl writes names in UTF-8, read here one byte per character.
        names = [line.split("\t")[0].encode("latin-1").decode("utf-8")
                 for line in listing.stdout.splitlines()]
        self.assertEqual(sorted(names), sorted(["Kaldoran Old 1", listed]))
        run = m.run("quiet", answers="")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        expected = [("Kaldoran Old 1", "ok")]
        if listed.startswith("Kaldoran"):
            expected.append((listed, str(1797)))
        self.assertEqual(sorted(m.deletions()), sorted(expected))
        kept = server.rpcclient_utf8('enumdrivers 1 "Windows x64"').stdout
        self.assertIn(foreign, kept)
        self.assertNotIn("Kaldoran Old 1", kept)
        self.assertIn("Kaldoran A", kept)


class FilesTest(unittest.TestCase):
    def test_changed_and_registered_again_within_a_second(self):
        server = servers["a"]
        m = machine_on(self, server)
        m.put("KD.DLL", b"driver\n", folder=m.driver_dir())
        for version in range(1, 7):
            content = ppd("Kaldoran K7") + b"*% version " + str(version).encode() + b"\n"
            m.put("K7.PPD", content, folder=m.driver_dir())
            m.spoolctl("add", "--driver", "KD.DLL", "--data", "K7.PPD", "--config", "KD.DLL",
                       "Kaldoran K7")
            with open(x64(server, "3", "K7.PPD"), "rb") as f:
                self.assertEqual(f.read(), content, "version %d" % version)

    def test_an_upload_is_newer_than_any_registered_copy_once_the_server_rounds_both(self):
        # The server rounds both times to the nearest second and keeps its copy unless the
        # upload's is later: a copy dated just short of a second (another client's, or this
        # program's own a moment ago) must still be replaced by a file changed since.
        server = servers["a"]
        for fraction in [0.0, 0.5, 0.999]:
            with self.subTest(fraction=fraction):
                m = machine_on(self, server)
                m.put("KD.DLL", b"driver\n", folder=m.driver_dir())
                m.put("K8.PPD", ppd("Kaldoran K8"), folder=m.driver_dir())
                add = ["add", "--driver", "KD.DLL", "--data", "K8.PPD", "--config", "KD.DLL",
                       "Kaldoran K8"]
                m.spoolctl(*add)
                registered = x64(server, "3", "K8.PPD")
                dated = int(time.time()) + 3 + fraction
                os.utime(registered, (dated, dated))
                changed = ppd("Kaldoran K8") + b"*% changed\n"
                m.put("K8.PPD", changed, folder=m.driver_dir())
                if os.path.exists(m.trace):
                    os.remove(m.trace)
                m.spoolctl(*add)
                with open(registered, "rb") as f:
                    self.assertEqual(f.read(), changed)
                # Right the first time: no upload found to be another's, sent again.
                self.assertEqual(m.causes(), [])

    def test_read_only_copies_on_the_server_are_replaced(self):
        # Files copied off read-only media keep the attribute, and Samba keeps it: a read-only
        # x64/PSCRIPT.DLL refused the rename over it ("The file exists."), a read-only
        # registered x64/3/PSCRIPT.DLL the registration, each after the earlier driver was gone.
        server = servers["a"]
        for where in ["x64", "x64/3"]:
            with self.subTest(where=where):
                new = b"driver, this release\n"
                m = machine_on(self, server, dict(DRIVER_FILES, **{
                    "PSCRIPT.DLL": new, "K.PPD": ppd("Kaldoran K")}))
                server.register(["Kaldoran Old"], ("PSCRIPT.DLL", "OLD.PPD", "PSCRPTUI.DLL"))
                if where == "x64":
                    with open(x64(server, "PSCRIPT.DLL"), "wb") as f:
                        f.write(b"an earlier upload\n")
                answer = subprocess.run(
                    ["smbclient", "--configfile", server.conf, "-p", str(server.port), "-A",
                     server.auth, "//%s/print$" % server.address, "-c",
                     "cd %s; setmode PSCRIPT.DLL +r" % where.replace("/", "\\")],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)

                m.run("quiet", answers="")

                self.assertEqual(m.boxes(), [], m.causes())
                self.assertEqual(server.drivers(), ["Kaldoran K"])
                with open(x64(server, "3", "PSCRIPT.DLL"), "rb") as f:
                    self.assertEqual(f.read(), new)

    def test_a_percent_in_a_name_is_data(self):
        # The client library decodes %XX in every URL: unencoded, P%20Q.PPD went up as
        # x64/P Q.PPD and ..%2fUP.PPD to the root of [print$], and the registration then failed
        # after the earlier driver had been deleted.
        server = servers["a"]
        for name in ["P%20Q.PPD", "%25.PPD", "A%2fB.PPD", "..%2fUP.PPD", "%.PPD"]:
            with self.subTest(name=name):
                content = ppd("Kaldoran %s" % name)
                m = machine_on(self, server, dict(DRIVER_FILES, **{name: content}))
                server.register(["Kaldoran Old"])
                before = set(os.listdir(server.share))

                m.run("quiet", answers="")

                self.assertEqual(m.boxes(), [], m.causes())
                self.assertEqual(server.drivers(), ["Kaldoran %s" % name])
                with open(x64(server, "3", name), "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertEqual(set(os.listdir(server.share)), before)
                decoded = name.replace("%20", " ").replace("%25", "%").replace("%2f", "/")
                if decoded != name:
                    self.assertFalse(os.path.exists(x64(server, decoded)))
                    self.assertFalse(os.path.exists(x64(server, "3", decoded)))

    def test_a_registered_copy_of_the_same_size_with_other_bytes(self):
        # A newer version of the driver file on the server, as another machine's release would
        # leave it: the server keeps it over this run's upload of the same size.
        server = servers["a"]
        m = machine_on(self, server)
        theirs, ours = driver_dll(9, 0), driver_dll(1, 0)
        self.assertEqual(len(theirs), len(ours))
        os.makedirs(x64(server, "3"), exist_ok=True)
        with open(x64(server, "3", "PSCRIPT.DLL"), "wb") as f:
            f.write(theirs)
        m.put("PSCRIPT.DLL", ours, folder=m.driver_dir())
        m.put("K9.PPD", ppd("Kaldoran K9"), folder=m.driver_dir())
        add = m.spoolctl("add", "--driver", "PSCRIPT.DLL", "--data", "K9.PPD", "--config",
                         "PSCRIPT.DLL", "Kaldoran K9", check=False)
        self.assertEqual(add.returncode, 1)
        causes = m.causes()
        self.assertTrue(causes, add.stderr)
        self.assertIn("another upload of the same name was registered in its place", causes[-1])
        self.assertTrue(causes[-1].endswith(" -> 32"), causes)
        with open(x64(server, "3", "PSCRIPT.DLL"), "rb") as f:
            self.assertEqual(f.read(), theirs)

    def test_a_copy_another_run_registers_after_the_listing_is_sent_again(self):
        # Another machine's run registers its K.PPD, dated later than this run's upload, between
        # this run's listing of x64/3/ and its registration: the server keeps theirs, and this
        # run must send its own again, dated past theirs, rather than give up on the driver.
        server = servers["a"]
        m = machine_on(self, server)
        ours = ppd("Kaldoran K") + b"*% ours\n"
        theirs = ppd("Kaldoran K") + b"*% theirs, a later release\n"
        m.put("PSCRIPT.DLL", b"driver placeholder\n", folder=m.driver_dir())
        m.put("K.PPD", ours, folder=m.driver_dir())
        fake = os.path.join(m.base, "fake-bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "rpcclient"), "w") as f:
            f.write(RACING_RPCCLIENT)
        os.chmod(os.path.join(fake, "rpcclient"), 0o755)
        m.variables.update({"PATH": fake + ":" + os.environ["PATH"],
                            "FOLVANE_REAL_RPCCLIENT": shutil.which("rpcclient"),
                            "FOLVANE_THEIRS": x64(server, "3", "K.PPD"),
                            "FOLVANE_THEIR_BYTES": theirs.decode()})
        add = m.spoolctl("add", "--driver", "PSCRIPT.DLL", "--data", "K.PPD", "--config",
                         "PSCRIPT.DLL", "Kaldoran K", check=False)
        self.assertEqual(add.returncode, 0, add.stderr)
        self.assertEqual(server.drivers(), ["Kaldoran K"])
        with open(x64(server, "3", "K.PPD"), "rb") as f:
            self.assertEqual(f.read(), ours)

    def test_two_runs_with_the_same_process_id_never_mix_their_files(self):
        # Each run is process 1 of a PID namespace of its own, as in two containers: the same
        # process id, different driver files, one server.
        server = servers["a"]
        contents = [os.urandom(48 << 20), os.urandom(40 << 20)]
        runs = []
        for i, content in enumerate(contents):
            m = machine_on(self, server, dict(DRIVER_FILES, **{
                "PSCRIPT.DLL": content, "M%d.PPD" % i: ppd("Kaldoran M%d" % i)}))
            runs.append(m)
        processes = [subprocess.Popen(["unshare", "--pid", "--fork", m.program, "quiet"],
                                      env=m.env(""), stdin=subprocess.DEVNULL,
                                      start_new_session=True) for m in runs]
        for process in processes:
            process.wait(timeout=HANG)
        with open(x64(server, "3", "PSCRIPT.DLL"), "rb") as f:
            registered = f.read()
        self.assertIn(registered, contents, "a mix of %d bytes" % len(registered))
        succeeded = []
        for m, content, process in zip(runs, contents, processes):
            self.assertEqual(process.returncode, 0)
            boxes = m.boxes()
            if boxes == []:
                succeeded.append(content)
            else:
                self.assertEqual(boxes[-1], machine.FAILED, m.causes())
        # The last registration's bytes are those of a run that says it succeeded.
        self.assertIn(registered, succeeded)
        self.assertEqual(glob.glob(x64(server, "~folvane-*")), [])

    def test_a_folder_in_the_renames_way(self):
        server = servers["a"]
        m = machine_on(self, server)
        os.makedirs(x64(server, "PSCRIPT.DLL"))
        with open(x64(server, "PSCRIPT.DLL", "inside"), "wb") as f:
            f.write(b"x")
        m.put("PSCRIPT.DLL", b"driver\n", folder=m.driver_dir())
        m.put("K.PPD", ppd("Kaldoran K"), folder=m.driver_dir())
        add = m.spoolctl("add", "--driver", "PSCRIPT.DLL", "--data", "K.PPD", "--config",
                         "PSCRIPT.DLL", "Kaldoran K", check=False)
        self.assertEqual(add.returncode, 1)
        causes = m.causes()
        self.assertEqual(len(causes), 1, causes)
        self.assertTrue(causes[0].endswith(" -> 80"), causes)
        self.assertEqual(glob.glob(x64(server, "~folvane-*")), [])

    def test_a_killed_setup_leaves_no_helper_and_its_files_go_later(self):
        server = servers["a"]
        files = dict(DRIVER_FILES, **{"PSCRIPT.DLL": os.urandom(256 << 20),
                                      "A.PPD": ppd("Kaldoran A")})
        m = machine_on(self, server, files)
        process = subprocess.Popen([m.program, "quiet"], env=m.env(""),
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + HANG
        # The big driver file's upload under way: the run's own small file, which it writes and
        # removes when it opens its session, is no upload to kill it in.
        while not uploading(server) and time.monotonic() < deadline:
            time.sleep(0.005)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=HANG)
        time.sleep(0.5)
        left = processes_where(lambda arguments: arguments[0].endswith(b"rpcclient") and
                               str(server.port).encode() in arguments)
        self.assertEqual(left, [])
        # What the killed run left, dated past an hour, goes with the next run; a young one,
        # which may be another run's, stays.
        stale = glob.glob(x64(server, "~folvane-*"))
        self.assertTrue(stale)
        old = stale[0]
        os.utime(old, (time.time() - 2 * 3600, time.time() - 2 * 3600))
        young = x64(server, "~folvane-00000000000000aa.tmp")
        with open(young, "wb") as f:
            f.write(b"another run's part")
        # Half an hour old: still another run's upload in progress, not a left-over.
        slow = x64(server, "~folvane-00000000000000bb.tmp")
        with open(slow, "wb") as f:
            f.write(b"a slow run's part")
        os.utime(slow, (time.time() - 1800, time.time() - 1800))
        for extra in stale[1:]:
            os.remove(extra)
        files["PSCRIPT.DLL"] = b"small\n"
        m.put_files({"PSCRIPT.DLL": files["PSCRIPT.DLL"]})
        run = m.run("quiet", answers="")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        self.assertFalse(os.path.exists(old))
        self.assertTrue(os.path.exists(young))
        self.assertTrue(os.path.exists(slow))


if __name__ == "__main__":
    machine.main()
