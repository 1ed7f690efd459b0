"""The loop over several print servers in docs/fleet.md, taken from that page itself so that the two
cannot drift apart, run against private Samba servers. Each server's line must tell the truth,
read from the run's report: a failure names its box, its driver and its cause; an installation
after a failure on the same server is reported installed; a shell that never exported
WINSHIM_SPOOLER still reaches the servers; a server never reached says so, not a driver it
never saw; an earlier driver a printer uses is listed as kept under its server; the loop's exit
status is 1 when any server failed; and its run folder is gone when it ends.

Root only (a private smbd needs it); skipped otherwise.

Run: test_readme_loop.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import glob
import os
import re
import subprocess
import unittest

import machine
import texts
from machine import Machine, ppd
from samba_server import SambaServer, free_port

FLEET_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "fleet.md")
MODELS = ["Kaldoran A PS", "Kaldoran B PS"]
IN_USE = "Kaldoran 3100 Color PS v2"


def readme_loop():
    """The sh block of docs/fleet.md that loops over the servers."""
    with open(FLEET_PAGE, encoding="utf-8") as f:
        blocks = re.findall(r"^```sh\n(.*?)^```$", f.read(), flags=re.S | re.M)
    loops = [block for block in blocks if "for server in $servers" in block]
    if len(loops) != 1:
        raise AssertionError("docs/fleet.md has %d loops over servers" % len(loops))
    return loops[0]


def with_servers(block, servers, setup):
    """The block with its example servers and program replaced by the test's."""
    lines = block.splitlines(keepends=True)
    assert lines[0].startswith("servers="), lines[0]
    assert lines[1].startswith("setup="), lines[1]
    return 'servers="%s"\nsetup="%s"\n' % (" ".join(servers), setup) + "".join(lines[2:])


def outcomes(output):
    """Each server's line, with the lines under it: {server: (verdict, [lines under it])}."""
    found = {}
    server = None
    for line in output.splitlines():
        if line.startswith("  "):
            found[server][1].append(line[2:])
        else:
            server, verdict = line.split(": ", 1)
            found[server] = (verdict, [])
    return found


@unittest.skipUnless(os.geteuid() == 0, "a private smbd needs root")
class ReadmeLoopTest(unittest.TestCase):
    """One server for every row, emptied before each."""

    @classmethod
    def setUpClass(cls):
        cls.server = SambaServer(address="127.0.0.7").start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.server.clear()
        self.up = "%s:%d" % (self.server.address, self.server.port)
        self.m = Machine(self)
        self.m.put_driver_files()

    def loop(self, servers, auth=None, status=0, setup=None):
        """Runs the page's loop in a shell that exported no WINSHIM_ variable but the
        credentials file; its output by server."""
        script = with_servers(readme_loop(), servers, setup or self.m.program)
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
        env.update(WINSHIM_ROOT=self.m.root, WINSHIM_SAMBA_AUTH=auth or self.server.auth,
                   TMPDIR=self.m.base)
        result = subprocess.run(["bash", "-c", script], env=env, capture_output=True,
                                text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (status, ""), result.stdout)
        found = outcomes(result.stdout)
        self.assertEqual(list(found), servers)
        return found

    def server_names(self):
        self.m.variables = self.server.env()
        return sorted(self.m.names())

    def failed(self, driver, text, cause):
        return 'failed at "%s": %s Cause: AddPrinterDriverA: %s' % (driver, text, cause)

    def test_down_wrong_password_then_right(self):
        down = "127.0.0.9:%d" % free_port("127.0.0.9")  # nothing listens there
        self.m.put("A.PPD", ppd(MODELS[0]))
        self.m.put("B.PPD", ppd(MODELS[1]))
        first = self.loop([down, self.up], auth=self.server.wrong_auth_file(), status=1)
        # A server never reached is not said to have failed at a driver it never saw.
        self.assertEqual(first[down], (
            "not reached: %s Cause: AddPrinterDriverA: %s: NT_STATUS_CONNECTION_REFUSED -> 1722"
            % (texts.SPOOLER_UNAVAILABLE, down), []))
        self.assertEqual(first[self.up], (self.failed(
            MODELS[0], texts.ACCESS_DENIED,
            "%s: NT_STATUS_LOGON_FAILURE -> 5" % self.up), []))

        # The earlier run's failure does not count against the next one.
        second = self.loop([down, self.up], status=1)
        self.assertEqual(second[down], first[down])
        self.assertEqual(second[self.up], ("installed", []))
        self.assertEqual(self.server_names(), MODELS)

    def test_spooler_not_exported_still_reaches_the_server(self):
        self.m.put("A.PPD", ppd(MODELS[0]))
        self.assertEqual(self.loop([self.up]), {self.up: ("installed", [])})
        self.assertEqual(self.m.names(), [])  # this machine's store got nothing
        self.assertEqual(self.server_names(), [MODELS[0]])

    def test_driver_in_use_is_kept_under_its_server(self):
        self.server.register(["Kaldoran Old", IN_USE])
        self.server.give_printer(IN_USE)
        self.m.put("A.PPD", ppd(MODELS[0]))
        found = self.loop([self.up])
        self.assertEqual(found[self.up], ("installed",
                                         ["kept: %s: %s" % (IN_USE, texts.DRIVER_IN_USE)]))
        self.assertEqual(self.server_names(), sorted([MODELS[0], IN_USE]))

    def test_run_folder_removed_whatever_the_outcome(self):
        self.m.put("A.PPD", ppd(MODELS[0]))
        down = "127.0.0.9:%d" % free_port("127.0.0.9")
        self.loop([self.up, down], status=1)
        self.assertEqual(glob.glob(os.path.join(self.m.base, "folvane-runs.*")), [])

    def test_name_the_server_cannot_take(self):
        bad = "Kaldoran 7000: Duplex PS"
        self.m.put("A.PPD", ppd(MODELS[0]))
        self.m.put("B.PPD", ppd(bad))
        found = self.loop([self.up], status=1)
        self.assertEqual(found[self.up], (self.failed(
            bad, texts.INVALID_PARAMETER,
            '%s: a driver name the server cannot take: "%s" -> 87' % (self.up, bad)), []))

    def test_run_without_report_failed(self):
        # The program never ran (here: it is not there), so no report says installed.
        missing = os.path.join(self.m.base, "missing")
        found = self.loop([self.up], status=1, setup=missing)
        verdict, under = found[self.up]
        # The run folder is gone with its log: what the run said is under its line.
        self.assertEqual(verdict, "failed: no report (exit status 127)")
        self.assertEqual(len(under), 1, under)
        self.assertIn(missing, under[0])


if __name__ == "__main__":
    machine.main()
