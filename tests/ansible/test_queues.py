"""The module's option printers: print queues pointed at the folder's models, run through the
example playbook against a private print server on a loopback address of its own (127.0.0.24,
reached under the inventory name queues-srv, on a port other than 445); and ansible-lint
checking the example's options against the module's.

Run: test_queues.py --setup build/bin/folvane-setup --source .   (Queues: root only)
"""

import fcntl
import importlib.util
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import unittest.mock

import suite
import test_fleet
from samba_server import NO_DRIVER, SambaServer
from test_fleet import MODELS, driver_dates, holdings, write_folder

ADDRESS = "127.0.0.24"
HOST = "queues-srv"
QUEUES = ("folvane", "floor2", "reception")
# A logon name in the user@realm form, which the server's username map maps to its user.
REALM_USER = "alice@EXAMPLE.ORG"


class StallingRelay:
    """A TCP relay on the server's address, another port, that passes its first `answered`
    connections on to the server and takes every later one without ever answering it: a
    server that stalls after a first exchange went well."""

    def __init__(self, server, answered):
        self.listener = socket.socket()
        self.listener.bind((server.address, 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.target, self.answered, self.held = (server.address, server.port), answered, []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            self.held.append(client)
            if len(self.held) <= self.answered:
                server = socket.create_connection(self.target)
                threading.Thread(target=self.forward, args=(client, server),
                                 daemon=True).start()

    @staticmethod
    def forward(client, server):
        """Both ways until either side ends the connection."""
        with server:
            try:
                while True:
                    for source in select.select([client, server], [], [])[0]:
                        data = source.recv(65536)
                        if not data:
                            return
                        (server if source is client else client).sendall(data)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        for client in self.held:
            client.close()


def queue_drivers(server):
    """queue -> the driver it names, as the server itself answers."""
    answer = server.rpcclient("; ".join("getprinter %s 2" % q for q in QUEUES))
    return dict(zip(QUEUES, re.findall(r"^\tdrivername:\[(.*)\]$", answer.stdout, re.M)))


class Queues(unittest.TestCase):
    # The fleet suite's play: the example playbook under ansible-playbook, the results read
    # back per host.
    env = vars(test_fleet.Fleet)["env"]
    play = test_fleet.Fleet.play

    @classmethod
    def setUpClass(cls):
        if os.getuid() != 0 or shutil.which("ansible-playbook") is None:
            raise unittest.SkipTest("needs root (the private smbd) and ansible-playbook "
                                    "(scripts/deps.sh)")
        cls.work = tempfile.mkdtemp(prefix="folvane-queues-test-")
        cls.server = SambaServer(ADDRESS, printers=QUEUES)
        users = os.path.join(cls.server.base, "users.map")
        with open(users, "w") as f:
            f.write("%s = %s\n" % (cls.server.user, REALM_USER))
        cls.server.global_options = "  username map = %s" % users
        try:
            cls.server.start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.folder = os.path.join(cls.work, "drivers")
        write_folder(cls.folder, MODELS)
        inventory = {"print_servers": {
            "hosts": {HOST: {"ansible_host": ADDRESS, "smb_port": cls.server.port,
                             "smb_user": cls.server.user}},
            "vars": {"ansible_connection": "local"}}}
        cls.inventory = os.path.join(cls.work, "inventory.json")
        with open(cls.inventory, "w") as f:
            json.dump(inventory, f)
        cls.playbook = os.path.join(cls.work, "playbook.yml")
        shutil.copy(os.path.join(suite.path("source"), "ansible", "examples", "playbook.yml"),
                    cls.playbook)
        cls.vault_password = os.path.join(cls.work, "vault-password")
        with open(cls.vault_password, "w") as f:
            f.write("test-vault-password\n")
        os.makedirs(os.path.join(cls.work, "group_vars", "print_servers"))
        plain = os.path.join(cls.work, "group_vars", "print_servers", "vault.yml")
        with open(plain, "w") as f:
            json.dump({"vault_smb_passwords": {HOST: cls.server.password}}, f)
        subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", cls.vault_password,
                        plain], check=True, capture_output=True, env=cls.env())

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def point(self, mapping, *options, env=None):
        """The example playbook on the server with the queues mapped: (status, output, recap
        of the host, its result)."""
        status, output, recap, results = self.play(
            [HOST], "-e", json.dumps({"printer_drivers": mapping}), *options, env=env)
        return status, output, recap.get(HOST), results.get(HOST, {})

    def prepare(self, earlier=()):
        self.server.clear()
        self.server.register(list(earlier))

    def test_queue_pointed_at_a_model(self):
        self.prepare(["Kaldoran Old PS"])
        # The queue and the model as an admin might type them: Samba takes both whatever
        # their letter case, and the queue is pointed at the model as the folder names it.
        mapping = {"floor2": "Kaldoran 2400 PS", "Reception": "tavimor proof 12 ps"}
        wanted = dict(folvane=NO_DRIVER, floor2="Kaldoran 2400 PS",
                      reception="TAVIMOR Proof 12 PS")
        moves = [{"queue": "floor2", "before": NO_DRIVER, "after": "Kaldoran 2400 PS"},
                 {"queue": "reception", "before": NO_DRIVER, "after": "TAVIMOR Proof 12 PS"}]
        queues, drivers = queue_drivers(self.server), holdings(self.server)

        status, output, recap, result = self.point(mapping, "--check", "--diff")
        self.assertEqual(status, 0, output)
        self.assertEqual(recap[1:], (1, 0), output)
        self.assertEqual(result["pointed"], moves)
        for line in ("-floor2: " + NO_DRIVER, "+floor2: Kaldoran 2400 PS",
                     "+reception: TAVIMOR Proof 12 PS"):
            self.assertIn(line, output)
        self.assertEqual(queue_drivers(self.server), queues)
        self.assertEqual(holdings(self.server), drivers)

        status, output, recap, result = self.point(mapping)
        self.assertEqual(status, 0, output)
        self.assertEqual(recap[1:], (1, 0), output)
        self.assertEqual(result["pointed"], moves)
        self.assertEqual(queue_drivers(self.server), wanted)
        self.assertEqual(holdings(self.server)[0], sorted(MODELS.values()))

        # The same mapping again, in check mode and run: the server is in step, nothing is
        # set or registered again.
        dates = driver_dates(self.server)
        for options in (("--check", "--diff"), ()):
            status, output, recap, result = self.point(mapping, *options)
            self.assertEqual(status, 0, output)
            self.assertEqual(recap[1:], (0, 0), (options, output))
            self.assertEqual(result["pointed"], [])
            self.assertEqual(queue_drivers(self.server), wanted)
            self.assertEqual(driver_dates(self.server), dates)

        # Drivers in step, one queue moved: only the queue changes.
        status, output, recap, result = self.point({"floor2": "TAVIMOR Proof 12 PS"})
        self.assertEqual(recap[1:], (1, 0), output)
        self.assertEqual(result["pointed"], [{"queue": "floor2", "before": "Kaldoran 2400 PS",
                                              "after": "TAVIMOR Proof 12 PS"}])
        self.assertEqual(queue_drivers(self.server), dict(wanted, floor2="TAVIMOR Proof 12 PS"))
        self.assertEqual(driver_dates(self.server), dates)

    def test_queue_moved_off_an_earlier_driver_lets_one_run_remove_it(self):
        # floor2 names an earlier driver, and the folder's models are there already: pointed
        # at one of them before the setup runs, floor2 no longer holds the earlier driver,
        # which goes in the same run; check mode says so first.
        self.prepare(["Kaldoran Old PS"])
        self.server.give_printer("Kaldoran Old PS", "floor2")
        status, output, recap, result = self.point({})
        self.assertEqual(status, 0, output)
        self.assertEqual(holdings(self.server)[0],
                         sorted(list(MODELS.values()) + ["Kaldoran Old PS"]))
        mapping = {"floor2": "Kaldoran 2400 PS"}
        moves = [{"queue": "floor2", "before": "Kaldoran Old PS", "after": "Kaldoran 2400 PS"}]

        def done(result):
            return (sorted(result["removed"]), sorted(k["name"] for k in result["kept"]),
                    sorted(r["name"] for r in result["registered"]), result["pointed"])
        status, output, recap, predicted = self.point(mapping, "--check", "--diff")
        self.assertEqual((status, recap[1:]), (0, (1, 0)), output)
        self.assertIn("Kaldoran Old PS", predicted["removed"])
        self.assertIn("-Kaldoran Old PS", output)
        self.assertIn("+floor2: Kaldoran 2400 PS", output)
        self.assertEqual(queue_drivers(self.server)["floor2"], "Kaldoran Old PS")

        status, output, recap, result = self.point(mapping)
        self.assertEqual((status, recap[1:]), (0, (1, 0)), output)
        self.assertEqual(done(result), done(predicted))
        self.assertEqual(result["pointed"], moves)
        self.assertEqual(holdings(self.server)[0], sorted(MODELS.values()))
        self.assertEqual(queue_drivers(self.server)["floor2"], "Kaldoran 2400 PS")

    def test_read_that_stalls_fails_the_host_in_its_time(self):
        # The setup's listing (rpcclient, the first connection) is answered; the module's own
        # reads through Samba's bindings then meet a server that never answers. Each is
        # bounded: the host fails naming what stalled, nothing is sent.
        # (row, the earlier drivers, the read that stalls)
        rows = [
            ("the listing's check", [], "the driver listing"),
            ("the files' bytes", ["Kaldoran Old PS"], "the registered files' bytes"),
        ]
        for row, earlier, what in rows:
            for mode in (("--check",), ()):
                with self.subTest(row=row, mode=mode):
                    self.prepare(earlier)
                    dates = driver_dates(self.server)
                    relay = StallingRelay(self.server, answered=1)
                    try:
                        status, output, recap, result = self.play(
                            [HOST], "-e", "smb_port=%d" % relay.port, *mode,
                            env={"FOLVANE_FLEET_READ_SECONDS": "4"})
                    finally:
                        relay.close()
                    self.assertNotEqual(status, 0, output)
                    self.assertEqual(recap[HOST][1:], (0, 1), output)
                    self.assertEqual(result[HOST]["msg"],
                                     "%s (%s:%d) did not answer in 4 s (%s) and is taken to "
                                     "stall, and nothing was sent."
                                     % (HOST, ADDRESS, relay.port, what))
                    self.assertEqual(driver_dates(self.server), dates)

    def set_password(self, password):
        subprocess.run(["smbpasswd", "-c", self.server.conf, "-s", self.server.user],
                       input="%s\n%s\n" % (password, password), text=True, check=True,
                       capture_output=True)

    def test_password_beginning_with_a_blank(self):
        # "password = " in an authentication file skips the blanks after the '=': such a
        # password reaches the setup and rpcclient whole only apart from it.
        self.prepare(["Kaldoran Old PS"])
        password = "  " + self.server.password
        self.set_password(password)
        try:
            secrets = json.dumps({"vault_smb_passwords": {HOST: password}})
            for mode in (("--check",), ()):
                status, output, recap, result = self.point({}, "-e", secrets, *mode)
                self.assertEqual((status, recap[1:]), (0, (1, 0)), (mode, output))
                self.assertEqual(result["removed"], ["Kaldoran Old PS"], output)
        finally:
            self.set_password(self.server.password)
        self.assertEqual(holdings(self.server)[0], sorted(MODELS.values()))

    def test_user_at_realm_logs_on_as_for_samba_s_clients(self):
        # Samba's clients send user@realm whole as the user (no domain), and the server maps
        # that name to its user; split into a user and a domain, as DOMAIN\user is, the
        # module's reads would log on as "alice", whom the server does not know, while the
        # setup logged on. Check mode and the run then keep the driver a printer uses alike.
        self.prepare(["Kaldoran Lobby PS"])
        self.server.give_printer("Kaldoran Lobby PS", "reception")
        outcome = []
        for mode in (("--check",), ()):
            status, output, recap, result = self.point({}, "-e", "smb_user=" + REALM_USER,
                                                       *mode)
            self.assertEqual((status, recap[1:]), (0, (1, 0)), (mode, output))
            outcome.append((sorted(result["removed"]), result["kept"], result["drivers"]))
        self.assertEqual(outcome[0], outcome[1])
        self.assertEqual([k["code"] for k in outcome[1][1]], [3001])
        self.assertEqual(holdings(self.server)[0],
                         sorted(list(MODELS.values()) + ["Kaldoran Lobby PS"]))

    def test_abandoned_staging_folders_are_removed_by_the_next_run(self):
        # What runs leave in the play's $TMPDIR: one killed by SIGKILL (its lock file there,
        # held by no one), one still running (its lock held), one being made (no lock file
        # yet), and a folder of another program. Only the first is removed.
        tmp = tempfile.mkdtemp(dir=self.work)
        folders = dict((name, os.path.join(tmp, name)) for name in (
            "folvane-fleet-killed", "folvane-fleet-running", "folvane-fleet-making",
            "other-program"))
        for name, folder in folders.items():
            os.makedirs(os.path.join(folder, "folder"))
            with open(os.path.join(folder, "folder", "K2400.PPD"), "w") as f:
                f.write("left\n")
            if name != "folvane-fleet-making":
                open(os.path.join(folder, "run.lock"), "w").close()
        with open(os.path.join(folders["folvane-fleet-running"], "run.lock")) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.prepare()
            for mode in (("--check",), ()):
                status, output, recap, result = self.point({}, *mode, env={"TMPDIR": tmp})
                self.assertEqual(status, 0, output)
        self.assertEqual(sorted(os.listdir(tmp)), sorted(n for n in folders
                                                         if n != "folvane-fleet-killed"))

    def test_unknown_queue_or_model_fails_before_anything_is_sent(self):
        # (row, the mapping, what the host's message names)
        rows = [
            ("unknown queue", {"floor2": "Kaldoran 2400 PS", "floor9": "Kaldoran 2400 PS"},
             "the printer 'floor9' is not on the server (its printers: floor2, folvane, "
             "reception)"),
            ("unknown model", {"floor2": "Kaldoran 9999 PS"},
             "the model 'Kaldoran 9999 PS' (for the printer 'floor2') is not one the folder "
             "holds (its models: Kaldoran 2400 PS, TAVIMOR Proof 12 PS)"),
        ]
        for row, mapping, named in rows:
            for mode in (("--check",), ()):
                with self.subTest(row=row, mode=mode):
                    self.prepare(["Kaldoran Old PS"])
                    before = holdings(self.server), queue_drivers(self.server)
                    dates = driver_dates(self.server)
                    status, output, recap, result = self.point(mapping, *mode)
                    self.assertNotEqual(status, 0, output)
                    self.assertEqual(recap[1:], (0, 1), output)
                    self.assertRegex(result["msg"], r"^The printers of %s \(%s:\d+\) cannot be "
                                     r"pointed at the drivers, and nothing was sent: "
                                     % (HOST, re.escape(ADDRESS)))
                    self.assertIn(named, result["msg"])
                    self.assertEqual((holdings(self.server), queue_drivers(self.server)),
                                     before)
                    self.assertEqual(driver_dates(self.server), dates)


class ServerLocks(unittest.TestCase):
    """The module's lock per server, taken by two hosts of one play, the server named once by
    a name that resolves to an IPv6 and an IPv4 address (the IPv6 first) and once by the IPv4
    address."""

    def test_a_name_and_each_of_its_addresses_share_the_lock(self):
        path = os.path.join(suite.path("source"), "ansible", "ansible_collections", "folvane",
                            "printdrivers", "plugins", "module_utils", "samba_fleet.py")
        found = importlib.util.spec_from_file_location("samba_fleet", path)
        fleet = importlib.util.module_from_spec(found)
        found.loader.exec_module(fleet)
        answers = {"printsrv": ["::1", "127.0.0.1"], "127.0.0.1": ["127.0.0.1"],
                   "::1": ["::1"], "othersrv": ["127.0.0.2"]}

        def resolve(host, port, type=0):
            return [(None, type, 0, "", (a, port)) for a in answers[host]]
        with tempfile.TemporaryDirectory() as tmp, \
                unittest.mock.patch.object(fleet.socket, "getaddrinfo", resolve), \
                unittest.mock.patch.object(fleet.tempfile, "tempdir", tmp):
            for other, shared in (("127.0.0.1", True), ("::1", True), ("othersrv", False),
                                  ("printsrv", True)):
                with self.subTest(other):
                    first = fleet.ServerLock("printsrv", "445")
                    first.take()
                    second = fleet.ServerLock(other, None)
                    taken = threading.Event()
                    waiter = threading.Thread(target=lambda: (second.take(), taken.set()))
                    waiter.start()
                    try:
                        # Shared: the second waits for as long as the first holds the lock.
                        if shared:
                            self.assertFalse(taken.wait(0.5))
                        else:
                            self.assertTrue(taken.wait(10))
                    finally:
                        first.release()
                        self.assertTrue(taken.wait(10))
                        waiter.join()
                        second.release()
            self.assertEqual(os.listdir(tmp), [])


class Lint(unittest.TestCase):
    """ansible-lint on a copy of ansible/ (the collection, the example, the lint configuration),
    run as its configuration and docs/fleet.md say, as it is and with one option of the
    example's task changed."""

    def test_ansible_lint_checks_the_options(self):
        if shutil.which("ansible-lint") is None:
            self.skipTest("ansible-lint is not installed (scripts/deps.sh)")
        # (row, the example's option line replaced, by what, what the failure names)
        rows = [
            ("the example as it is", None, None, None),
            ("a required option misspelled", "        folder:", "        foldr:",
             "missing required arguments: folder"),
            ("an optional one misspelled", "        username:", "        user_name:",
             "Unsupported parameters for folvane.printdrivers.samba_drivers module: "
             "user_name"),
        ]
        for row, line, replaced, named in rows:
            with self.subTest(row), tempfile.TemporaryDirectory() as work:
                copy = os.path.join(work, "ansible")
                shutil.copytree(os.path.join(suite.path("source"), "ansible"), copy)
                playbook = os.path.join(copy, "examples", "playbook.yml")
                if line is not None:
                    with open(playbook) as f:
                        text = f.read()
                    self.assertEqual(text.count(line), 1)
                    with open(playbook, "w") as f:
                        f.write(text.replace(line, replaced))
                home = os.path.join(work, "home")
                os.mkdir(home)
                # -v: a module ansible-lint cannot load (ANSIBLE_COLLECTIONS_PATH naming the
                # folder above ansible_collections) is said there, and lets any option pass.
                done = subprocess.run(
                    ["ansible-lint", "-v", "--offline", "--nocolor", "examples",
                     "ansible_collections/folvane/printdrivers"],
                    cwd=copy, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                    env=dict(os.environ, HOME=home, ANSIBLE_NOCOLOR="1",
                             ANSIBLE_COLLECTIONS_PATH=os.path.join(copy, "ansible_collections"),
                             PYTHONDONTWRITEBYTECODE="1"))
                output = done.stdout + done.stderr
                if named is None:
                    self.assertEqual(done.returncode, 0, output)
                    self.assertNotIn("Unable to load module", output)
                else:
                    self.assertNotEqual(done.returncode, 0, output)
                    self.assertIn("args[module]: " + named, output)


if __name__ == "__main__":
    suite.main("setup", "source")
