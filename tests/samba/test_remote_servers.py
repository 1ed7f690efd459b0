"""The setup against print servers elsewhere: private smbd servers each on a loopback address of
its own (127.0.0.2, 127.0.0.3), given to the program by host, port and credentials alone, as a
server on another machine would be. The driver files reach each server's [print$] over SMB;
what each server then holds is read from the server itself (its listing, its files, its log).

Run: test_remote_servers.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import glob
import os
import pwd
import re
import subprocess
import threading
import time
import unittest
from typing import NamedTuple, Optional

import machine
import texts
from comparison import OLD_FILES, put_old_files
from machine import ACCESS_DENIED, DISK_FULL, FAILED, SPOOLER_UNAVAILABLE, Machine, error_box, ppd
from samba_server import SambaServer

HERE = os.path.dirname(os.path.abspath(__file__))

SAMPLES = os.path.join(HERE, "..", "..", "samples")
HANG = 120
DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}
EARLIER = ["Kaldoran 1200 PS", "TAVIMOR Proof", "Other Vendor PS"]
BAD_NET_NAME = error_box(texts.BAD_NET_NAME)
NOT_SUPPORTED = error_box(texts.NOT_SUPPORTED)

USER = pwd.getpwuid(os.getuid()).pw_name

servers = {}


def setUpModule():
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    # The second logs each file it opens (log level 2): the uploads are counted there.
    servers["a"] = SambaServer("127.0.0.2").start()
    servers["b"] = SambaServer("127.0.0.3", global_options="  log level = 2").start()


def tearDownModule():
    for server in servers.values():
        server.stop()


def samples():
    files = {}
    for name in os.listdir(SAMPLES):
        with open(os.path.join(SAMPLES, name), "rb") as f:
            files[name] = f.read()
    return files


def nickname(content):
    return re.search(rb'^\*NickName: "([^"]*)"', content, re.M).group(1).decode("latin-1")


def listed(server):
    """The driver names the server itself lists."""
    answer = server.rpcclient('enumdrivers 1 "Windows x64"')
    return sorted(line[len("\tDriver Name: ["):-1] for line in answer.stdout.splitlines()
                  if line.startswith("\tDriver Name: [") and line.endswith("]"))


def held(server):
    """name -> content of the files the server keeps for its registered drivers."""
    folder = os.path.join(server.share, "x64", "3")
    files = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def machine_for(test, server, files, earlier=(), **variables):
    """A machine that installs on server (emptied for this test) from a folder of files, with
    the earlier drivers registered there first."""
    m = Machine(test)
    m.hang = HANG
    server.clear()
    test.addCleanup(server.clear)
    m.variables = server.env(**variables)
    m.put_files(files)
    put_old_files(m)
    server.register(earlier, OLD_FILES)
    return m


def added(m):
    """(driver, result) of each AddPrinterDriverA call of the run, in order."""
    return [(c.driver, c.result) for c in m.calls() if c.function == "AddPrinterDriverA"]


class RemoteServersTest(unittest.TestCase):
    def test_samples_on_two_servers(self):
        files = samples()
        models = {n: c for n, c in files.items() if n.endswith(".PPD")}
        expected = sorted([nickname(c) for c in models.values()] + ["Other Vendor PS"])
        for key in ["a", "b"]:
            with self.subTest(server=servers[key].address):
                server = servers[key]
                m = machine_for(self, server, files, EARLIER)
                run = m.run("quiet", answers="")
                self.assertEqual(run.returncode, 0)
                self.assertEqual(m.boxes(), [])
                self.assertEqual(sorted(m.deletions()), [("Kaldoran 1200 PS", "ok"),
                                                         ("TAVIMOR Proof", "ok")])
                self.assertEqual(listed(server), expected)
                kept = held(server)
                for name, content in files.items():
                    if name.startswith("PS") or name.endswith(".PPD"):
                        self.assertEqual(kept.get(name), content, name)

    def test_each_file_is_sent_once_per_run(self):
        server = servers["b"]
        files = dict(DRIVER_FILES, **{"M%02d.PPD" % i: ppd("Kaldoran Model %02d" % i)
                                      for i in range(50)})
        m = machine_for(self, server, files)
        before = server.log()
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [])
        self.assertEqual(len(listed(server)), 50)
        # Every file goes under a temporary name first: each open of one for writing is one
        # upload. The two driver files and the 50 PPDs: 52, not three per PPD; and the two empty
        # files the session writes first, the second renamed onto the first, to show that the
        # account may write and replace a file there.
        log = server.log()[len(before):]
        uploads = re.findall(r"opened file x64/~folvane-[0-9a-f]{16}\.tmp read=\w+ write=Yes",
                             log)
        self.assertEqual(len(uploads), 54)

    def test_two_runs_at_once_lose_nothing(self):
        server = servers["a"]
        # The same driver files, each run its own models: both send PSCRIPT.DLL and
        # PSCRPTUI.DLL while the other registers with them. PSCRIPT.DLL is big enough to be
        # seen while it is written: under its own name it must only ever be whole.
        big = dict(DRIVER_FILES, **{"PSCRIPT.DLL": os.urandom(32 << 20)})
        first = machine_for(self, server, dict(big, **{"A%02d.PPD" % i: ppd("Kaldoran A%02d" % i)
                                                       for i in range(10)}))
        second = Machine(self)
        second.hang = HANG
        second.variables = server.env()
        second.put_files(dict(big, **{"B%02d.PPD" % i: ppd("TAVIMOR B%02d" % i)
                                      for i in range(10)}))
        partial = set()
        done = threading.Event()

        def watch():
            while not done.is_set():
                # Where the runs send it (x64/3/ is Samba's own copy, made as it registers).
                try:
                    size = os.stat(os.path.join(server.share, "x64", "PSCRIPT.DLL")).st_size
                except OSError:
                    continue
                if size != len(big["PSCRIPT.DLL"]):
                    partial.add(size)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            runs = [subprocess.Popen([m.program, "quiet"], env=m.env(""),
                                     stdin=subprocess.DEVNULL, start_new_session=True)
                    for m in (first, second)]
            for run in runs:
                run.communicate(timeout=HANG)
        finally:
            done.set()
            watcher.join()
        self.assertEqual(partial, set())
        # Each run removed the other's drivers as earlier ones, or not, depending on who came
        # first: what must hold is that each run succeeded and that every driver the server
        # lists has its files, byte for byte.
        for m, run in zip((first, second), runs):
            self.assertEqual(run.returncode, 0)
            self.assertEqual(m.boxes(), [])
            self.assertTrue(all(result == "ok" for _, result in added(m)), added(m))
        kept = held(server)
        self.assertEqual(kept["PSCRIPT.DLL"], big["PSCRIPT.DLL"])
        self.assertEqual(kept["PSCRPTUI.DLL"], big["PSCRPTUI.DLL"])
        for name in listed(server):
            short = name.split()[-1]
            self.assertEqual(kept[short + ".PPD"], ppd(name))
        self.assertFalse(glob.glob(os.path.join(server.share, "x64", "~folvane-*")))


class Refusal(NamedTuple):
    label: str
    server: dict  # SambaServer's options
    client: str  # the clients' configuration (WINSHIM_SAMBA_CONF); "" none
    box: Optional[machine.Box]  # the box before "Setup failed!"; None: the run succeeds
    cause: str  # in the trace
    tmpfs: int = 0  # bytes of a tmpfs mounted as the [print$] folder; 0 none


# A file of 1 MiB the full disk cannot take.
REFUSALS = [
    Refusal("server requires encryption", {"global_options": "  server smb encrypt = required"},
            "", None, ""),
    Refusal("client requires encryption, server offers none",
            {"global_options": "  server smb encrypt = off"},
            "[global]\n  client smb encrypt = required\n", NOT_SUPPORTED,
            "NT_STATUS_NOT_SUPPORTED -> 50"),
    Refusal("read-only [print$]", {"share_options": "  read only = yes"}, "", ACCESS_DENIED,
            "EACCES (Permission denied) -> 5"),
    Refusal("no write right on [print$]", {"share_options": "  read list = " + USER}, "",
            ACCESS_DENIED, "EACCES (Permission denied) -> 5"),
    Refusal("no [print$]", {"share": False}, "", BAD_NET_NAME,
            "ENOENT (No such file or directory) -> 67"),
    # Met by the session's free-space proof, before the first deletion.
    Refusal("full disk", {}, "", DISK_FULL, "sent and then registered), the share has ",
            tmpfs=256 * 1024),
]


class ServerRefusalsTest(unittest.TestCase):
    def test_refusals_carry_windows_codes(self):
        for row in REFUSALS:
            with self.subTest(row.label):
                server = SambaServer("127.0.0.2", **row.server).start()
                self.addCleanup(server.stop)
                if row.tmpfs:
                    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % row.tmpfs,
                                              "folvane-print", server.share],
                                             capture_output=True)
                    self.assertEqual(mounted.returncode, 0, mounted.stderr)
                    self.addCleanup(subprocess.run, ["umount", server.share])
                variables = {}
                if row.client:
                    conf = os.path.join(server.base, "client.conf")
                    with open(conf, "w") as f:
                        f.write(row.client)
                    variables["WINSHIM_SAMBA_CONF"] = conf
                files = dict(DRIVER_FILES, **{"PSCRIPT.DLL": b"\0" * (1 << 20),
                                              "A.PPD": ppd("Kaldoran A")})
                m = Machine(self)
                m.hang = HANG
                server.clear()
                m.variables = server.env(**variables)
                m.put_files(files)
                # A refusal the run meets while it opens its session leaves the server every
                # driver it had. (With the account in the read list, the server refuses it a
                # registration too.)
                earlier = ["Kaldoran Old"] if server.has_share and "read list" not in str(
                    row.server) else []
                server.register(earlier)
                self.assertEqual(m.run("quiet", answers="").returncode, 0)
                if row.box is None:
                    self.assertEqual(m.boxes(), [])
                    self.assertEqual(listed(server), ["Kaldoran A"])
                    self.assertEqual(held(server)["PSCRIPT.DLL"], files["PSCRIPT.DLL"])
                    continue
                self.assertEqual(m.boxes(), [row.box, FAILED], m.causes())
                self.assertIn(row.cause, "\n".join(m.causes()), m.causes())
                self.assertNotIn(("Kaldoran A", "ok"), added(m))
                self.assertEqual(listed(server), earlier)
                if row.client:
                    # A registration opens the registration channel before it sends a file:
                    # it fails there the same way, with nothing sent.
                    os.remove(m.trace)
                    m.put("NEW.DLL", b"x", folder=m.driver_dir())
                    add = m.spoolctl("add", "Kaldoran B", "--driver", "NEW.DLL", "--data",
                                     "NEW.DLL", "--config", "NEW.DLL", check=False)
                    self.assertEqual(add.returncode, 1)
                    self.assertEqual(m.causes(), ["AddPrinterDriverA: %s: %s"
                                                  % (server.address, row.cause)])
                    self.assertFalse(os.path.exists(os.path.join(server.share, "x64",
                                                                 "NEW.DLL")))


def kill_when(server, condition):
    """Kills the server once condition() holds, polling from a thread; the thread is returned
    joined by the caller."""

    def watch():
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            if condition():
                server.kill()
                return
            time.sleep(0.001)

    thread = threading.Thread(target=watch)
    thread.start()
    return thread


class KilledServerTest(unittest.TestCase):
    def test_a_server_killed_mid_run(self):
        for label in ["between two registrations", "during an upload"]:
            with self.subTest(label):
                server = SambaServer("127.0.0.3")
                files = dict(DRIVER_FILES, **{"A.PPD": ppd("Kaldoran A"),
                                              "B.PPD": ppd("Kaldoran B")})
                if label == "between two registrations":
                    # Killed once A is registered, while B's big PPD is on its way (the only
                    # upload after A's registration).
                    files["B.PPD"] = ppd("Kaldoran B") + b"*% " + b"x" * (64 << 20) + b"\n"
                    registered = "3/A.PPD"
                else:
                    # Killed once a part of the big driver file is on the server.
                    files["PSCRIPT.DLL"] = os.urandom(64 << 20)
                    registered = None
                server.start()
                self.addCleanup(server.stop)
                m = Machine(self)
                m.hang = HANG
                server.clear()
                m.variables = server.env()
                m.put_files(files)
                watcher = kill_when(server, lambda: glob.glob(
                    os.path.join(server.share, "x64", "~folvane-*")) and (
                        not registered or os.path.exists(
                            os.path.join(server.share, "x64", registered))))
                run = m.run("quiet", answers="")
                watcher.join()
                self.assertEqual(run.returncode, 0)
                self.assertEqual(m.boxes(), [SPOOLER_UNAVAILABLE, FAILED], m.causes())
                self.assertIn(" -> 1722", "\n".join(m.causes()))
                if label == "between two registrations":
                    self.assertEqual(added(m), [("Kaldoran A", "ok"), ("Kaldoran B", "1722")])
                else:
                    self.assertEqual(added(m), [("Kaldoran A", "1722")])


if __name__ == "__main__":
    machine.main()
