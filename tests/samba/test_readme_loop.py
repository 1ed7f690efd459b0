"""The loop over several print servers in docs/fleet.md, taken from that page itself so that the two
cannot drift apart, run against a server that is down and a private Samba server, reached first
with a wrong password and then with the right one. Each server's line must tell the truth: a
failure with its causes under it, and an installation after a failure on the same server
reported installed, not failed by the earlier run's boxes.

Root only (a private smbd needs it); skipped otherwise.

Run: test_readme_loop.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import re
import subprocess
import unittest

import machine
from machine import Machine, ppd
from samba_server import SambaServer, free_port

FLEET_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "fleet.md")
MODELS = ["Kaldoran A PS", "Kaldoran B PS"]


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
    """Each server's line, with the lines under it: {server: (verdict, [cause lines])}."""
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

    def test_down_wrong_password_then_right(self):
        server = SambaServer(address="127.0.0.7").start()
        self.addCleanup(server.stop)
        down = "127.0.0.9:%d" % free_port("127.0.0.9")  # nothing listens there
        up = "%s:%d" % (server.address, server.port)
        wrong = server.wrong_auth_file()

        m = Machine(self)
        m.put_driver_files()
        m.put("A.PPD", ppd(MODELS[0]))
        m.put("B.PPD", ppd(MODELS[1]))
        script = with_servers(readme_loop(), [down, up], m.program)

        def loop(auth):
            env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
            env.update(WINSHIM_ROOT=m.root, WINSHIM_SPOOLER="samba", WINSHIM_SAMBA_AUTH=auth,
                       TMPDIR=m.base)
            result = subprocess.run(["bash", "-c", script], env=env, capture_output=True,
                                    text=True, stdin=subprocess.DEVNULL, timeout=300)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            return outcomes(result.stdout)

        first = loop(wrong)
        self.assertEqual(list(first), [down, up])
        for name, (verdict, causes) in first.items():
            self.assertTrue(verdict.startswith("failed, see "), verdict)
            for path in verdict[len("failed, see "):].split(" and "):
                self.assertTrue(os.path.exists(path), path)
            self.assertTrue(causes, name)
        self.assertTrue(all(c.endswith(" -> 1722") for c in first[down][1]), first[down])
        self.assertIn("NT_STATUS_LOGON_FAILURE -> 5", first[up][1][-1])

        second = loop(server.auth)
        self.assertEqual(list(second), [down, up])
        self.assertTrue(second[down][0].startswith("failed, see "), second[down])
        self.assertEqual(second[up], ("installed", []))
        m.variables = server.env()
        self.assertEqual(sorted(m.names()), MODELS)


if __name__ == "__main__":
    machine.main()
