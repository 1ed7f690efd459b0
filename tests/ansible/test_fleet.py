"""The collection folvane.printdrivers at work: the example playbook (ansible/examples/) run by
ansible-playbook -f 4 against five print servers on loopback addresses of their own, as a fleet
elsewhere would be reached: 127.0.0.4 plain, 127.0.0.5 requiring encryption (both on port 445,
the inventory's default), 127.0.0.6 on another port (an earlier driver there in use by a
printer), 127.0.0.7 with a wrong password in its
host's vault entry, and 127.0.0.8 with no server at all. One set of servers serves every test.

Run: test_fleet.py --setup build/bin/folvane-setup --source .   (root only; skipped otherwise)
"""

import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

import suite
from machine import ppd
from samba_server import SambaServer, free_port

DRIVER_FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n"}
MODELS = {"K2400.PPD": "Kaldoran 2400 PS", "TVPROOF.PPD": "TAVIMOR Proof 12 PS"}
IN_USE = "Kaldoran 3100 Color PS v2"
WRONG_PASSWORD = "wrong-" + os.urandom(6).hex()
GOOD = ["127.0.0.4", "127.0.0.5", "127.0.0.6"]
FAILING = ["127.0.0.7", "127.0.0.8"]
# A printer loaded from a printcap through [printers]: Samba does not refuse to delete its driver.
PRINTCAP_QUEUE = "pcqueue"
RELAY = "127.0.0.10"
READ_ONLY = "127.0.0.11"
# Two inventory names for the server at 127.0.0.4.
TWINS = ["twin-a", "twin-b"]
# An rpcclient in front of the real one that dies, as a killed client or a dropped connection
# would, when the setup (its parent; never spoolctl) sends a command holding the word named by
# FOLVANE_TEST_RPCCLIENT_DIES_AT; one that waits FOLVANE_TEST_RPCCLIENT_SLOW seconds before it
# starts, as a slow link would, so that two setups started together overlap; one that holds a
# setup's first command holding the word FOLVANE_TEST_RPCCLIENT_PAUSE_AT for
# FOLVANE_TEST_RPCCLIENT_PAUSE seconds, once a setup, and first writes a file named by the setup's
# pid in the folder FOLVANE_TEST_RPCCLIENT_PAUSED, so that a test knows the setup is held there.
DYING_RPCCLIENT = r"""#!/usr/bin/python3
import fcntl, os, signal, struct, subprocess, sys, termios, time
word = os.environ.get("FOLVANE_TEST_RPCCLIENT_DIES_AT", "").encode()
pause_at = os.environ.get("FOLVANE_TEST_RPCCLIENT_PAUSE_AT", "").encode()
with open("/proc/%d/comm" % os.getppid()) as f:
    from_setup = f.read().strip() == "folvane-setup"
if from_setup:
    time.sleep(float(os.environ.get("FOLVANE_TEST_RPCCLIENT_SLOW") or 0))
armed = (word or pause_at) and from_setup
if not armed:
    os.execv("/usr/bin/rpcclient", ["rpcclient"] + sys.argv[1:])
os.set_blocking(0, True)
real = subprocess.Popen(["/usr/bin/rpcclient"] + sys.argv[1:], stdin=subprocess.PIPE,
                        close_fds=False)
while True:
    data = os.read(0, 65536)
    if not data:
        break
    if word and word in data:
        real.kill()
        os.kill(os.getpid(), signal.SIGKILL)
    paused = os.path.join(os.environ.get("FOLVANE_TEST_RPCCLIENT_PAUSED", ""), str(os.getppid()))
    if pause_at and pause_at in data and not os.path.exists(paused):
        open(paused, "w").close()
        time.sleep(float(os.environ["FOLVANE_TEST_RPCCLIENT_PAUSE"]))
    # rpcclient reads through stdio: a line that reaches its buffer with the one before waits
    # there unread, so each goes on only once the one before was taken.
    while struct.unpack("i", fcntl.ioctl(real.stdin.fileno(), termios.FIONREAD, b"1234"))[0]:
        time.sleep(0.005)
    os.write(real.stdin.fileno(), data)
real.stdin.close()
sys.exit(real.wait())
"""
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)


def write_folder(path, models):
    os.mkdir(path)
    for name, content in DRIVER_FILES.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)
    for file_name, nickname in models.items():
        with open(os.path.join(path, file_name), "wb") as f:
            f.write(ppd(nickname))


def relay(address, target):
    """A TCP relay on address to target (host, port), as a port forward or NAT: the server is
    reached under an address it does not take as its own. Its port."""
    listener = socket.socket()
    listener.bind((address, 0))
    listener.listen(16)

    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def serve():
        while True:
            client, _ = listener.accept()
            server = socket.create_connection(target)
            threading.Thread(target=pump, args=(client, server), daemon=True).start()
            threading.Thread(target=pump, args=(server, client), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def driver_dates(server):
    """Every file under the server's [print$]/x64 with its inode and times: a driver deleted or
    registered again leaves them otherwise (Samba keeps no driver date of its own: level 6
    answers NTTIME(0)). Not the folders': the session every listing opens tries a write there."""
    dates = {}
    top = os.path.join(server.share, "x64")
    for folder, subfolders, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            info = os.stat(path)
            dates[os.path.relpath(path, top)] = (info.st_ino, info.st_mtime_ns, info.st_ctime_ns)
    return dates


def folder_bytes(path):
    """name upper-cased -> bytes of every file of the folder: what the server must hold."""
    files = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            files[name.upper()] = f.read()
    return files


def holdings(server):
    """(driver names, name upper-cased -> bytes of [print$]/x64/3/) as the server itself has
    them."""
    answer = server.rpcclient('enumdrivers 1 "Windows x64"')
    names = sorted(line[len("\tDriver Name: ["):-1] for line in answer.stdout.splitlines()
                   if line.startswith("\tDriver Name: [") and line.endswith("]"))
    folder = os.path.join(server.share, "x64", "3")
    files = {}
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), "rb") as f:
            files[name.upper()] = f.read()
    return names, files


def skip_unless_plays_can_run():
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    if shutil.which("ansible-playbook") is None:
        raise unittest.SkipTest("ansible-playbook is not installed (scripts/deps.sh)")


def play_env(work):
    """The environment of a play run by a test: HOME and TMPDIR of its own under work, the
    collection from the checkout, and each host's result written to work/results/HOST."""
    home = os.path.join(work, "home")
    temp = os.path.join(work, "tmp")
    os.makedirs(home, exist_ok=True)
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, HOME=home, TMPDIR=temp, ANSIBLE_NOCOLOR="1",
               ANSIBLE_COLLECTIONS_PATH=os.path.join(suite.path("source"), "ansible"),
               ANSIBLE_LOCAL_TEMP=os.path.join(home, ".ansible", "tmp"),
               ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_CALLBACKS_ENABLED="tree",
               ANSIBLE_CALLBACK_TREE_DIR=os.path.join(work, "results"),
               PYTHONDONTWRITEBYTECODE="1")
    env.pop("ANSIBLE_CONFIG", None)
    return env


class SecretWatch(threading.Thread):
    """Reads every process's arguments and environment while a run lasts, and keeps the pids
    and places where a secret turned up."""

    def __init__(self, secrets):
        threading.Thread.__init__(self, daemon=True)
        self.secrets = [s.encode() for s in secrets]
        self.found = []
        self.looks = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                for part in ("cmdline", "environ"):
                    try:
                        with open("/proc/%s/%s" % (pid, part), "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    if any(secret in data for secret in self.secrets):
                        self.found.append((pid, part))
            self.looks += 1
            self.done.wait(0.01)


class Fleet(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        skip_unless_plays_can_run()
        cls.servers = {}
        cls.started = time.time()
        cls.work = tempfile.mkdtemp(prefix="folvane-fleet-test-")
        try:
            cls.start_servers()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.folder = os.path.join(cls.work, "drivers")
        write_folder(cls.folder, MODELS)
        w = cls.work
        with open(os.path.join(w, "client-encrypt.conf"), "w") as f:
            f.write("[global]\n  client smb encrypt = required\n")
        hosts = {}
        for address, server in cls.servers.items():
            hosts[address] = {"smb_user": server.user}
            if server.port != 445:
                hosts[address]["smb_port"] = server.port
        hosts["127.0.0.5"]["smb_client_conf"] = os.path.join(w, "client-encrypt.conf")
        hosts["127.0.0.8"] = {"smb_user": "nobody", "smb_port": cls.down_port}
        hosts[RELAY] = {"smb_user": cls.servers["127.0.0.4"].user, "smb_port": cls.relay_port}
        for twin in TWINS:
            hosts[twin] = {"smb_user": cls.servers["127.0.0.4"].user, "ansible_host": "127.0.0.4"}
        inventory = {"print_servers": {"hosts": hosts,
                                       "vars": {"ansible_connection": "local"}}}
        # A copy of the example playbook: the example's own group_vars beside it hold its demo
        # vault, which would be read (and win) with it.
        cls.playbook = os.path.join(w, "playbook.yml")
        shutil.copy(os.path.join(suite.path("source"), "ansible", "examples", "playbook.yml"),
                    cls.playbook)
        cls.inventory = os.path.join(w, "inventory.json")
        with open(cls.inventory, "w") as f:
            json.dump(inventory, f)
        # The passwords in a vault, as the example keeps them.
        cls.passwords = dict((a, s.password) for a, s in cls.servers.items())
        cls.passwords["127.0.0.7"] = WRONG_PASSWORD
        cls.passwords["127.0.0.8"] = "unused-" + os.urandom(6).hex()
        cls.passwords[RELAY] = cls.servers["127.0.0.4"].password
        for twin in TWINS:
            cls.passwords[twin] = cls.servers["127.0.0.4"].password
        # The rpcclient the setup finds first on PATH, dying only when a row asks it to.
        cls.wrappers = os.path.join(w, "wrappers")
        os.mkdir(cls.wrappers)
        with open(os.path.join(cls.wrappers, "rpcclient"), "w") as f:
            f.write(DYING_RPCCLIENT)
        os.chmod(os.path.join(cls.wrappers, "rpcclient"), 0o755)
        cls.vault_password = os.path.join(w, "vault-password")
        with open(cls.vault_password, "w") as f:
            f.write("test-vault-password\n")
        os.makedirs(os.path.join(w, "group_vars", "print_servers"))
        plain = os.path.join(w, "group_vars", "print_servers", "vault.yml")
        with open(plain, "w") as f:
            json.dump({"vault_smb_passwords": cls.passwords}, f)
        subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", cls.vault_password,
                        plain], check=True, capture_output=True, env=cls.env())

    @classmethod
    def start_servers(cls):
        # Three printers, as a print server has many: the module reads each one's driver.
        plain = SambaServer("127.0.0.4", printers=("folvane", "floor2", "reception"))
        encrypted = SambaServer("127.0.0.5", global_options="  server smb encrypt = required")
        plain.port = encrypted.port = 445
        # No printer share of its own: one printer from a printcap, through [printers].
        printcap = SambaServer("127.0.0.9", printers=())
        with open(os.path.join(printcap.base, "printcap"), "w") as f:
            f.write("%s|a queue of the printcap\n" % PRINTCAP_QUEUE)
        printcap.global_options = ("  load printers = yes\n  printcap name = %s"
                                   % os.path.join(printcap.base, "printcap"))
        printcap.share_options = ("[printers]\n  path = %s\n  printable = yes\n"
                                  "  browseable = no\n" % os.path.join(printcap.base, "spool"))
        read_only = SambaServer(READ_ONLY, share_options="  read only = yes")
        for server in (plain, encrypted, SambaServer("127.0.0.6"), SambaServer("127.0.0.7"),
                       printcap, read_only):
            cls.servers[server.address] = server
            server.start()
            server.clear()
        cls.down_port = free_port("127.0.0.8")
        cls.relay_port = relay(RELAY, (plain.address, plain.port))

    @classmethod
    def tearDownClass(cls):
        for server in getattr(cls, "servers", {}).values():
            server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def env(cls):
        return play_env(cls.work)

    def play(self, hosts, *options, folder=None, secrets=None, env=None, cwd=None):
        """ansible-playbook on the example playbook for hosts: (exit status, output, recap
        {host: (ok, changed, failed)}, results {host: the module's result})."""
        results = os.path.join(self.work, "results")
        shutil.rmtree(results, ignore_errors=True)
        argv = ["ansible-playbook", "-i", self.inventory, "-f", "4", "--limit", ",".join(hosts),
                "--vault-password-file", self.vault_password,
                "-e", "driver_folder=" + (folder or self.folder),
                "-e", "folvane_setup=" + suite.path("setup"),
                self.playbook]
        # Only a run that has secrets to look for is watched: each look reads every process's
        # arguments and environment, a fifth of a processor while it lasts, taken from the run
        # and from the suites beside it.
        watch = SecretWatch(secrets) if secrets else None
        if watch:
            watch.start()
        try:
            done = subprocess.run(argv + list(options), cwd=cwd or self.work,
                                  env=dict(self.env(), **(env or {})),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=300)
        finally:
            if watch:
                watch.done.set()
                watch.join()
        self.watch = watch
        output = done.stdout + done.stderr
        recap = dict((m.group(1), (int(m.group(2)), int(m.group(3)), int(m.group(5))))
                     for m in RECAP.finditer(done.stdout))
        found = {}
        for host in os.listdir(results) if os.path.isdir(results) else []:
            with open(os.path.join(results, host)) as f:
                found[host] = json.load(f)
        return done.returncode, output, recap, found

    def prepare(self, address, earlier=(), in_use=None):
        server = self.servers[address]
        server.clear()
        server.register(list(earlier))
        if in_use is not None:
            server.give_printer(in_use)
        return server

    def assert_installed(self, address):
        names, files = holdings(self.servers[address])
        kept = [IN_USE] if address == "127.0.0.6" else []
        self.assertEqual(names, sorted(list(MODELS.values()) + kept), address)
        # A removed driver's files stay on the share, as a deletion on Windows leaves them.
        wanted = folder_bytes(self.folder)
        self.assertEqual(dict((k, files.get(k)) for k in wanted), wanted, address)

    def test_fleet_run_then_second_run_ok(self):
        self.prepare("127.0.0.4", ["Kaldoran Old PS", "tavimor old"])
        self.prepare("127.0.0.6", [IN_USE], in_use=IN_USE)
        for address in ("127.0.0.5", "127.0.0.7"):
            self.prepare(address)
        secrets = list(self.passwords.values())
        status, output, recap, results = self.play(GOOD + FAILING, "-vvv", secrets=secrets)
        self.assertNotEqual(status, 0, output)
        for address in GOOD:
            self.assertEqual(recap[address][1:], (1, 0), output)
            self.assert_installed(address)
            self.assertEqual([r["name"] for r in results[address]["registered"]],
                             ["Kaldoran 2400 PS", "TAVIMOR Proof 12 PS"])
        self.assertEqual(sorted(results["127.0.0.4"]["removed"]), ["Kaldoran Old PS", "tavimor old"])
        # A driver a printer uses is kept, in the result and as a warning (Ansible wraps a
        # warning's lines).
        kept = results["127.0.0.6"]["kept"]
        self.assertEqual([(k["name"], k["code"]) for k in kept], [(IN_USE, 3001)])
        self.assertRegex(" ".join(output.split()), r"\[WARNING\]: 127\.0\.0\.6 \(127\.0\.0\.6:\d+\) "
                                                   r"kept the earlier driver 'Kaldoran 3100 Color "
                                                   r"PS v2'")
        for address in FAILING:
            self.assertEqual(recap[address][2], 1, output)
        self.assertIn("NT_STATUS_LOGON_FAILURE", results["127.0.0.7"]["msg"])
        self.assertIn("NT_STATUS_CONNECTION_REFUSED", results["127.0.0.8"]["msg"])
        # The password nowhere: no process's arguments or environment while it ran, no line
        # of the output at -vvv, no file left behind (the servers' own folders aside).
        self.assertGreater(self.watch.looks, 3)
        self.assertEqual(self.watch.found, [])
        for secret in secrets:
            self.assertNotIn(secret, output)
        self.assertEqual(self.files_holding(secrets), [])
        self.assertEqual(os.listdir(os.path.join(self.work, "tmp")), [])

        # Check mode predicts what the second run then finds: nothing to change; and a server
        # in step is not touched (no driver deleted or registered again).
        dates = dict((a, driver_dates(self.servers[a])) for a in GOOD)
        for options in [("--check",), ()]:
            status, output, recap, results = self.play(GOOD, *options)
            self.assertEqual(status, 0, output)
            for address in GOOD:
                self.assertEqual(recap[address][1:], (0, 0), (options, output))
                self.assert_installed(address)
                self.assertEqual(driver_dates(self.servers[address]), dates[address],
                                 (address, options))

        # The same names with other bytes in a file are a change, whether the server's files
        # are read on the default port, with encryption or on another port.
        changed = os.path.join(self.work, "changed")
        shutil.rmtree(changed, ignore_errors=True)
        shutil.copytree(self.folder, changed)
        with open(os.path.join(changed, "PSCRIPT.DLL"), "ab") as f:
            f.write(b"a newer build\n")
        status, output, recap, results = self.play(GOOD, folder=changed)
        for address in GOOD:
            self.assertEqual(recap[address][1:], (1, 0), (address, output))
            self.assertEqual(holdings(self.servers[address])[1]["PSCRIPT.DLL"],
                             folder_bytes(changed)["PSCRIPT.DLL"])

    def files_holding(self, secrets):
        """The files written since the servers started, under the test's folder and /tmp
        (the servers' own folders aside), that hold one of secrets."""
        since = self.started - 1
        skip = set(server.base for server in self.servers.values())
        holding = []
        for top in (self.work, tempfile.gettempdir()):
            for folder, subfolders, files in os.walk(top):
                subfolders[:] = [s for s in subfolders if os.path.join(folder, s) not in skip]
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        if os.lstat(path).st_mtime < since or not os.path.isfile(path):
                            continue
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    if any(s.encode() in data for s in secrets):
                        holding.append(path)
        return holding

    def test_check_mode_sends_nothing_and_lists_the_plan(self):
        server = self.prepare("127.0.0.4", ["Kaldoran Old PS", "Other Vendor PS",
                                            "Kaldoran Lobby PS"])
        # The last of the server's three printers uses an earlier driver: it would be kept.
        server.give_printer("Kaldoran Lobby PS", "reception")
        before = holdings(server)
        status, output, recap, results = self.play(["127.0.0.4"], "--check", "--diff")
        self.assertEqual(status, 0, output)
        self.assertEqual(holdings(server), before)
        self.assertEqual(recap["127.0.0.4"][1:], (1, 0), output)
        result = results["127.0.0.4"]
        self.assertEqual(result["removed"], ["Kaldoran Old PS"])
        self.assertEqual([(k["name"], k["code"]) for k in result["kept"]],
                         [("Kaldoran Lobby PS", 3001)])
        self.assertEqual([r["name"] for r in result["registered"]], sorted(MODELS.values()))
        self.assertEqual(result["drivers"], sorted(list(MODELS.values()) +
                                                   ["Kaldoran Lobby PS", "Other Vendor PS"]))
        self.assertIn("-Kaldoran Old PS", output)
        self.assertIn("+Kaldoran 2400 PS", output)

    def test_failed_run_says_why_and_what_was_lost(self):
        # (row, a setup that ends without its report, the message, what the server lost, what
        # the setup put back, whether the host changed)
        rows = [
            # A folder on the server's share where PSCRIPT.DLL must go: the earlier driver is
            # deleted, the upload fails, and the setup puts the deleted driver back.
            ("folder in the way", False,
             r'^Setup failed on 127\.0\.0\.6 \(127\.0\.0\.6:\d+\) at "Kaldoran 2400 PS": '
             r'The file exists\. '
             r"\(AddPrinterDriverA: .*PSCRIPT\.DLL: EEXIST .*-> 80\)", [],
             ["Kaldoran Old PS"], True),
            # A setup killed before its end leaves no report, whatever it did.
            ("killed setup", True,
             r"^The setup left no run report for 127\.0\.0\.6 \(127\.0\.0\.6:\d+\) "
             r"\(exit status -9\)", [], None, False),
        ]
        for row, killed, message, lost, restored, changed in rows:
            with self.subTest(row):
                server = self.prepare("127.0.0.6", ["Kaldoran Old PS"])
                in_the_way = os.path.join(server.share, "x64", "PSCRIPT.DLL")
                if killed:
                    status, output, recap, results = self.play(
                        ["127.0.0.6"], "-e", "folvane_setup=" + self.killed_setup())
                else:
                    os.mkdir(in_the_way)
                    open(os.path.join(in_the_way, "keep"), "w").close()
                    try:
                        status, output, recap, results = self.play(["127.0.0.6"])
                    finally:
                        shutil.rmtree(in_the_way)
                self.assertNotEqual(status, 0, output)
                self.assertEqual(recap["127.0.0.6"][2], 1, output)
                self.assertRegex(results["127.0.0.6"]["msg"], message)
                self.assertEqual(results["127.0.0.6"]["lost"], lost)
                self.assertEqual(results["127.0.0.6"].get("restored"), restored)
                for name in restored or []:
                    self.assertIn("the earlier driver '%s' was put back after the run failed"
                                  % name, results["127.0.0.6"]["msg"])
                # Nothing lost: the server holds its earlier driver, put back or never deleted.
                self.assertIn("Kaldoran Old PS", holdings(server)[0])
                # A setup that ran and changed the server before it failed changed the host.
                self.assertEqual(results["127.0.0.6"]["changed"], changed, output)

    def test_verdict_is_what_the_server_holds_after_the_run(self):
        # (row, server, variables of the play, the printer of the server using the earlier
        # driver, what the host's message says differs)
        dies_at = lambda word: {"FOLVANE_TEST_RPCCLIENT_DIES_AT": word,
                                "PATH": self.wrappers + os.pathsep + os.environ["PATH"]}
        rows = [
            ("rpcclient killed at the setup's listing", "127.0.0.4", dies_at("enumdrivers"), None,
             "the earlier driver 'Kaldoran Old PS' is still there and no printer uses it"),
            ("connection lost at the removal", "127.0.0.4", dies_at("deldriverex"), None,
             "the removal of 'Kaldoran Old PS' failed: The RPC server is unavailable."),
        ]
        for row, address, env, printer, differs in rows:
            with self.subTest(row):
                server = self.prepare(address, ["Kaldoran Old PS"])
                if printer is not None:
                    server.give_printer("Kaldoran Old PS", printer)
                try:
                    status, output, recap, results = self.play([address], env=env)
                finally:
                    if printer is not None:
                        server.give_printer("(released)", printer)
                self.assertNotEqual(status, 0, output)
                self.assertEqual(recap[address][2], 1, output)
                # The setup ran and registered the folder: the host changed, and failed.
                self.assertTrue(results[address]["changed"], output)
                self.assertIn(differs, results[address]["msg"])
                self.assertIn("Kaldoran 2400 PS", results[address]["drivers"])

    def test_printcap_printer_keeps_its_driver_as_check_mode_says(self):
        # Samba itself deletes the driver of a printer loaded from a printcap; the setup asks the
        # printers first and keeps it, as Windows does, so the run does what check mode said.
        server = self.prepare("127.0.0.9", ["Kaldoran Old PS"])
        server.give_printer("Kaldoran Old PS", PRINTCAP_QUEUE)
        self.addCleanup(server.give_printer, "(released)", PRINTCAP_QUEUE)
        outcome = []
        for mode in (("--check",), ()):
            status, output, recap, results = self.play(["127.0.0.9"], *mode)
            self.assertEqual(status, 0, (mode, output))
            result = results["127.0.0.9"]
            outcome.append((recap["127.0.0.9"][1:], sorted(result["removed"]),
                            [(k["name"], k["code"]) for k in result["kept"]]))
        self.assertEqual(outcome[0], outcome[1])
        self.assertEqual(outcome[1][2], [("Kaldoran Old PS", 3001)])
        self.assertIn("Kaldoran Old PS", holdings(server)[0])

    def test_listing_emptied_by_a_relay_sends_nothing(self):
        server = self.prepare("127.0.0.4", ["Kaldoran Old PS"])
        before = holdings(server)
        status, output, recap, results = self.play([RELAY])
        self.assertNotEqual(status, 0, output)
        self.assertEqual(recap[RELAY][2], 1, output)
        self.assertFalse(results[RELAY]["changed"], output)
        self.assertIn("cannot be listed through this address, and nothing was sent",
                      results[RELAY]["msg"])
        self.assertNotIn("drivers", results[RELAY])
        self.assertEqual(holdings(server), before)

    def test_one_server_under_two_inventory_names_is_run_once_at_a_time(self):
        server = self.prepare("127.0.0.4", ["Kaldoran Old PS", "tavimor old"])
        # Each setup's rpcclient starts late: two runs that are not kept apart both list the
        # server before either removes anything, and overlap.
        slow = {"FOLVANE_TEST_RPCCLIENT_SLOW": "1.5",
                "PATH": self.wrappers + os.pathsep + os.environ["PATH"]}
        status, output, recap, results = self.play(TWINS, "-f", "2", env=slow)
        self.assertEqual(status, 0, output)
        self.assertNotIn("The file exists.", output)
        for twin in TWINS:
            self.assertEqual(recap[twin][2], 0, output)
            self.assertNotIn("lost", results[twin])
        # One ran; the other found the server in step after it and touched nothing.
        self.assertEqual(sorted(results[twin]["changed"] for twin in TWINS), [False, True],
                         output)
        self.assertEqual(holdings(server)[0], sorted(MODELS.values()))
        self.assert_installed("127.0.0.4")

    def test_temporary_folder_windows_1252_cannot_spell_sends_nothing(self):
        temp = os.path.join(self.work, "tmp-\u6771")
        os.makedirs(temp, exist_ok=True)
        server = self.prepare("127.0.0.4", ["Kaldoran Old PS"])
        before = holdings(server)
        for mode in (("--check",), ()):
            with self.subTest(mode):
                status, output, recap, results = self.play(["127.0.0.4"], *mode,
                                                           env={"TMPDIR": temp})
                self.assertNotEqual(status, 0, output)
                self.assertEqual(recap["127.0.0.4"][1:], (0, 1), output)
                self.assertIn("(TMPDIR) holds characters Windows-1252 cannot spell",
                              results["127.0.0.4"]["msg"])
                self.assertIn("nothing was sent", results["127.0.0.4"]["msg"])
                self.assertEqual(holdings(server), before)
                self.assertEqual(os.listdir(temp), [], "staging left behind")

    def test_relative_folder_is_found_beside_the_playbook(self):
        # The folder "drivers" lies beside the playbook; the shell runs elsewhere.
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        status, output, recap, results = self.play([READ_ONLY], "--check", folder="drivers",
                                                   cwd=elsewhere)
        self.assertEqual(status, 0, output)
        self.assertEqual(results[READ_ONLY]["drivers"], sorted(MODELS.values()))

    def test_check_mode_lists_a_read_only_share_without_writing(self):
        server = self.servers[READ_ONLY]
        before = os.listdir(os.path.join(server.share, "x64"))
        status, output, recap, results = self.play([READ_ONLY], "--check")
        self.assertEqual(status, 0, output)
        self.assertEqual(recap[READ_ONLY][1:], (1, 0), output)
        self.assertEqual(results[READ_ONLY]["drivers"], sorted(MODELS.values()))
        self.assertEqual(os.listdir(os.path.join(server.share, "x64")), before)

    def test_check_mode_predicts_what_the_run_does(self):
        lower = os.path.join(self.work, "lower")
        if not os.path.isdir(lower):
            write_folder(lower, MODELS)
            for name in DRIVER_FILES:
                os.rename(os.path.join(lower, name), os.path.join(lower, name.lower()))
        ppd_changed = os.path.join(self.work, "ppd-changed")
        if not os.path.isdir(ppd_changed):
            shutil.copytree(self.folder, ppd_changed)
            with open(os.path.join(ppd_changed, "K2400.PPD"), "ab") as f:
                f.write(b"*% a later revision\n")
        user = self.servers["127.0.0.4"].user
        # (row, the folder installed first or None, the earlier drivers, one Windows-1252
        # cannot spell, a printer's driver, the folder, extra variables, the diff's lines)
        rows = [
            ("1252-unspellable earlier driver", None, [], "Kaldoran \u65e5\u672c PS", None,
             self.folder, {}, []),
            ("lower-case driver files in step", lower, [], None, None, lower, {}, []),
            ("a PPD's bytes alone differ", self.folder, [], None, None, ppd_changed, {},
             ["-    K2400.PPD sha256:", "+    K2400.PPD sha256:"]),
            ("DOMAIN\\user", None, ["Kaldoran Lobby PS"], None, "Kaldoran Lobby PS", self.folder,
             {"smb_user": "WORKGROUP\\" + user}, []),
        ]
        for row, first, earlier, unspellable, in_use, folder, extra, diff in rows:
            with self.subTest(row):
                server = self.prepare("127.0.0.4", earlier)
                if in_use is not None:
                    server.give_printer(in_use, "reception")
                if unspellable is not None:
                    server.register_as_data(unspellable)
                if first is not None:
                    status, output, _, _ = self.play(["127.0.0.4"], folder=first)
                    self.assertEqual(status, 0, output)
                options = ("-e", json.dumps(extra)) if extra else ()
                outcome = []
                for mode in (("--check", "--diff"), ()):
                    status, output, recap, results = self.play(["127.0.0.4"], *(mode + options),
                                                               folder=folder)
                    self.assertEqual(status, 0, (mode, output))
                    result = results["127.0.0.4"]
                    # The removals' order is the server's listing's, which may change.
                    outcome.append((recap["127.0.0.4"][1:], sorted(result["removed"]),
                                    [(k["code"]) for k in result["kept"]], result["drivers"]))
                    if mode:
                        for line in diff:
                            self.assertIn(line, output)
                self.assertEqual(outcome[0], outcome[1])
                if in_use is not None:
                    self.assertEqual(outcome[1][2], [3001])
                if unspellable is not None:
                    self.assertIn(unspellable, server.drivers())

    def killed_setup(self):
        """A setup that kills itself at its start, with the real checker and spoolctl beside
        it."""
        folder = os.path.join(self.work, "killed")
        if not os.path.isdir(folder):
            os.mkdir(folder)
            for tool in ("folvane-check", "spoolctl"):
                os.symlink(os.path.join(os.path.dirname(suite.path("setup")), tool),
                           os.path.join(folder, tool))
            with open(os.path.join(folder, "folvane-setup"), "w") as f:
                f.write("#!/bin/sh\nkill -KILL $$\n")
            os.chmod(os.path.join(folder, "folvane-setup"), 0o755)
        return os.path.join(folder, "folvane-setup")

    def test_folder_samba_cannot_take_fails_every_host_with_nothing_removed(self):
        folder = os.path.join(self.work, "refused")
        if not os.path.isdir(folder):
            write_folder(folder, {"K2400.PPD": "Kaldoran 2400 PS",
                                  "K7000.PPD": "Kaldoran 7000: Duplex PS"})
        before = {}
        for address in GOOD:
            before[address] = holdings(self.prepare(address, ["Kaldoran Old PS"]))
        status, output, recap, results = self.play(GOOD, folder=folder)
        self.assertNotEqual(status, 0, output)
        for address in GOOD:
            self.assertEqual(recap[address][2], 1, output)
            self.assertIn("samba-refuses", results[address]["msg"])
            self.assertEqual(holdings(self.servers[address]), before[address])


class Collection(unittest.TestCase):
    """The collection as tools other than ansible-playbook take it, each from the checkout."""

    def run_in_ansible(self, *argv, cwd=None):
        ansible = os.path.join(suite.path("source"), "ansible")
        if shutil.which(argv[0]) is None:
            self.skipTest("%s is not installed (scripts/deps.sh)" % argv[0])
        with tempfile.TemporaryDirectory() as home:
            done = subprocess.run(list(argv), cwd=cwd or ansible, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL,
                                  env=dict(os.environ, HOME=home, ANSIBLE_COLLECTIONS_PATH=ansible,
                                           ANSIBLE_NOCOLOR="1", PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_ansible_doc_renders_the_module(self):
        text = self.run_in_ansible("ansible-doc", "folvane.printdrivers.samba_drivers")
        for part in ("= folder", "- password", "EXAMPLES:", "RETURN VALUES:", "- registered"):
            self.assertIn(part, text)
        # The examples take the password from the vault as the example playbook keeps it.
        with open(os.path.join(suite.path("source"), "ansible", "examples", "playbook.yml")) as f:
            kept = re.findall(r"^\s*password: (.*)$", f.read(), re.M)
        examples = text[text.index("EXAMPLES:"):text.index("RETURN VALUES:")]
        self.assertEqual(len(kept), 1)
        self.assertEqual(set(re.findall(r"^\s*password: (.*)$", examples, re.M)), set(kept))

    def test_option_errors_fail_before_anything_runs(self):
        # (option overrides, the module's message); the setup would need a server at
        # 127.0.0.1:1, where none listens, so only the options can fail these rows.
        rows = [
            ({"server": "127.0.0.1:99999"}, "The server '127.0.0.1:99999' names port 99999; a "
                                            "port is 1 to 65535."),
            ({"server": "-x"}, "The server '-x' is not HOST or HOST:PORT"),
            ({"folder": "/nonexistent/drivers"},
             "The driver folder '/nonexistent/drivers' is not a folder."),
            ({"setup": "PLAIN"}, "The setup 'PLAIN' is not an executable file."),
            ({"password": "line one\nline two"}, "The option password holds a line break"),
        ]
        samples = os.path.join(suite.path("source"), "samples")
        folder = tempfile.mkdtemp(prefix="folvane-options-")
        self.addCleanup(shutil.rmtree, folder)
        plain = os.path.join(folder, "folvane-setup")
        open(plain, "w").close()
        os.chmod(plain, 0o644)
        rows = [(dict((k, v.replace("PLAIN", plain)) for k, v in changes.items()),
                 message.replace("PLAIN", plain)) for changes, message in rows]
        tasks = []
        for changes, _ in rows:
            options = dict(folder=samples, setup=suite.path("setup"), server="127.0.0.1:1",
                           username="nobody", password="secret")
            options.update(changes)
            tasks.append({"folvane.printdrivers.samba_drivers": options, "ignore_errors": True})
        playbook = os.path.join(folder, "options.yml")
        with open(playbook, "w") as f:
            json.dump([{"hosts": "localhost", "gather_facts": False, "tasks": tasks}], f)
        output = self.run_in_ansible("ansible-playbook", "-i", "localhost,", "-c", "local",
                                     playbook)
        failures = re.findall(r'^fatal: \[localhost\]: FAILED! => (\{.*\})$', output, re.M)
        self.assertEqual([json.loads(f)["msg"][:len(m)] for f, (_, m) in zip(failures, rows)],
                         [m for _, m in rows], output)
        self.assertNotIn("line two", output)

    def test_galaxy_builds_the_archive(self):
        with tempfile.TemporaryDirectory() as out:
            self.run_in_ansible("ansible-galaxy", "collection", "build", "--output-path", out,
                                os.path.join(suite.path("source"), "ansible",
                                             "ansible_collections", "folvane", "printdrivers"))
            with tarfile.open(os.path.join(out, "folvane-printdrivers-1.0.0.tar.gz")) as archive:
                names = archive.getnames()
        for name in ("MANIFEST.json", "plugins/modules/samba_drivers.py",
                     "plugins/action/samba_drivers.py", "plugins/module_utils/samba_fleet.py",
                     "meta/runtime.yml"):
            self.assertIn(name, names)


if __name__ == "__main__":
    suite.main("setup", "source")
