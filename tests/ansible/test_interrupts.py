"""An interrupted play leaves nothing running: SIGINT or SIGTERM to ansible-playbook (a cancelled
CI job, Ctrl-C) or to its workers, while each host's setup is held in the middle of its run
after it deleted the earlier drivers, against two print servers on loopback addresses of their
own (127.0.0.20 and 127.0.0.21). Afterwards no setup runs, nothing is left in the play's
TMPDIR, and each server holds its earlier drivers again.

Run: test_interrupts.py --setup build/bin/folvane-setup --source .   (root only; skipped
otherwise)
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import suite
from samba_server import SambaServer, processes_where
from test_fleet import (DYING_RPCCLIENT, MODELS, RECAP, holdings, play_env,
                        skip_unless_plays_can_run, write_folder)

SERVERS = ["127.0.0.20", "127.0.0.21"]
EARLIER = ["Kaldoran Old PS", "tavimor old"]
# How long each setup's first registration, sent after both earlier drivers were deleted, is
# held: time for the signal to reach the setup (Ansible passes a SIGINT on to its workers only
# after a few seconds), and short beside the minute a setup told to stop is given.
PAUSE_SECONDS = 12
# A bound on the waits, far past what a run takes.
WAIT_SECONDS = 240


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (WAIT_SECONDS, what))
        time.sleep(0.2)


def state_and_parent(pid):
    """(state letter, parent pid) of pid, ("Z", 0) once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state, parent = f.read().rsplit(")", 1)[1].split()[:2]
        return state, int(parent)
    except OSError:
        return "Z", 0


def running(pid):
    # A zombie has ended: its new parent may not reap it at once.
    return state_and_parent(pid)[0] != "Z"


class Interrupts(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        skip_unless_plays_can_run()
        cls.work = tempfile.mkdtemp(prefix="folvane-interrupts-test-")
        cls.servers = {}
        try:
            for address in SERVERS:
                cls.servers[address] = SambaServer(address)
                cls.servers[address].start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.folder = os.path.join(cls.work, "drivers")
        write_folder(cls.folder, MODELS)
        hosts = dict((a, {"smb_user": s.user, "smb_port": s.port}) for a, s in cls.servers.items())
        passwords = dict((a, s.password) for a, s in cls.servers.items())
        cls.inventory = os.path.join(cls.work, "inventory.json")
        with open(cls.inventory, "w") as f:
            json.dump({"print_servers": {"hosts": hosts, "vars": {
                "ansible_connection": "local", "vault_smb_passwords": passwords}}}, f)
        cls.playbook = os.path.join(cls.work, "playbook.yml")
        shutil.copy(os.path.join(suite.path("source"), "ansible", "examples", "playbook.yml"),
                    cls.playbook)
        wrappers = os.path.join(cls.work, "wrappers")
        os.mkdir(wrappers)
        with open(os.path.join(wrappers, "rpcclient"), "w") as f:
            f.write(DYING_RPCCLIENT)
        os.chmod(os.path.join(wrappers, "rpcclient"), 0o755)
        cls.path = wrappers + os.pathsep + os.environ["PATH"]

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def setups(temp):
        """The setups staged in temp that run: their pids."""
        return [pid for pid in processes_where(lambda a: a[0].startswith(temp.encode() + b"/"))
                if running(pid)]

    def test_interrupted_play_stops_every_setup_and_leaves_nothing_behind(self):
        # (row, the signal, sent to ansible-playbook, to its process group as a terminal's
        # Ctrl-C is, or to the workers that started the setups, whether the staging folders go:
        # a worker killed outright cannot remove its own, though its setup is still stopped)
        rows = [
            ("SIGINT to ansible-playbook", signal.SIGINT, "play", True),
            ("SIGTERM to ansible-playbook", signal.SIGTERM, "play", True),
            ("SIGINT to the play's process group", signal.SIGINT, "group", True),
            ("SIGTERM to the workers", signal.SIGTERM, "workers", True),
            ("SIGKILL to the workers", signal.SIGKILL, "workers", False),
        ]
        for index, (row, signum, to, cleaned) in enumerate(rows):
            with self.subTest(row):
                for server in self.servers.values():
                    server.clear()
                    server.register(EARLIER)
                temp = os.path.join(self.work, "tmp-%d" % index)
                paused = os.path.join(self.work, "paused")
                for folder in (temp, paused):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                shutil.rmtree(os.path.join(self.work, "results"), ignore_errors=True)
                env = dict(play_env(self.work), TMPDIR=temp, PATH=self.path,
                           FOLVANE_TEST_RPCCLIENT_PAUSE_AT="adddriver",
                           FOLVANE_TEST_RPCCLIENT_PAUSE=str(PAUSE_SECONDS),
                           FOLVANE_TEST_RPCCLIENT_PAUSED=paused)
                argv = ["ansible-playbook", "-i", self.inventory, "-f", "2",
                        "-e", "driver_folder=" + self.folder,
                        "-e", "folvane_setup=" + suite.path("setup"), self.playbook]
                with open(os.path.join(self.work, "output"), "w+") as output:
                    # SIGINT as a terminal's or a CI runner's shell leaves it (a test runner
                    # started in the background may ignore it, and Ansible with it).
                    play = subprocess.Popen(
                        argv, cwd=self.work, env=env, stdin=subprocess.DEVNULL, stdout=output,
                        stderr=subprocess.STDOUT, start_new_session=True,
                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                    try:
                        wait_for(lambda: len(os.listdir(paused)) == len(SERVERS) or
                                 play.poll() is not None, "both setups held")
                        setups = self.setups(temp)
                        self.assertEqual(len(setups), len(SERVERS), row)
                        workers = set(state_and_parent(pid)[1] for pid in setups)
                        if to == "play":
                            play.send_signal(signum)
                        elif to == "group":
                            os.killpg(play.pid, signum)
                        else:
                            for pid in workers:
                                os.kill(pid, signum)
                        play.wait(WAIT_SECONDS)
                        wait_for(lambda: not any(running(pid) for pid in workers),
                                 "the workers to end")
                        if not cleaned:
                            # Their setups, sent SIGTERM as the workers died, end on their own.
                            wait_for(lambda: not self.setups(temp), "the setups to end")
                        output.seek(0)
                        said = output.read()
                        failed = dict((m.group(1), m.group(5)) for m in RECAP.finditer(said))
                        self.assertEqual(self.setups(temp), [], said)
                        if cleaned:
                            self.assertEqual(os.listdir(temp), [], said)
                        for address, server in self.servers.items():
                            # Put back by each setup, told to stop once the registration under
                            # way (which a Ctrl-C reaching its rpcclient would cut) was done.
                            held = holdings(server)[0]
                            self.assertTrue(set(EARLIER + ["Kaldoran 2400 PS"]) <= set(held),
                                            (address, held, said))
                            if to == "workers" and cleaned:
                                with open(os.path.join(self.work, "results", address)) as f:
                                    result = json.load(f)
                                self.assertEqual(failed[address], "1", said)
                                self.assertTrue(result["changed"], said)
                                self.assertRegex(result["msg"],
                                                 r"^The play was interrupted \(SIGTERM\) on "
                                                 r"%s \(%s:%d\): the setup's run ended failed\.$"
                                                 % (address, address, server.port))
                                self.assertEqual(sorted(result["restored"]), EARLIER)
                                self.assertEqual(result["lost"], [])
                    finally:
                        # What a failing row left: the setups, and the play with its workers.
                        for pid in self.setups(temp):
                            os.kill(pid, signal.SIGKILL)
                        try:
                            os.killpg(play.pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                        play.wait()


if __name__ == "__main__":
    suite.main("setup", "source")
