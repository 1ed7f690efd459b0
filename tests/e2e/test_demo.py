"""scripts/demo.sh on a real terminal (a pseudo-terminal of its own), on the programs already
built: the box answered with a key as a person does, and what the demo says after it.

Run: test_demo.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import pty
import signal
import tempfile
import time
import unittest

import machine
from machine import HANG, read_terminal

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo.sh")


def demo_on_terminal(test, key):
    """Runs the demo on a new terminal, answers each of its boxes with key; what the terminal
    showed."""
    base = tempfile.mkdtemp(prefix="folvane-demo-test-")
    test.addCleanup(__import__("shutil").rmtree, base, True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
    env.update(WINSHIM_ROOT=os.path.join(base, "root"),
               FOLVANE_DEMO_BIN=os.path.dirname(machine.command_line_programs().setup),
               FOLVANE_DEMO_FOLDER=os.path.join(base, "folder"), LC_ALL="C.UTF-8")
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execve("/bin/bash", ["bash", DEMO], env)
        finally:
            os._exit(127)
    output = b""
    answered = 0
    deadline = time.monotonic() + HANG
    try:
        while time.monotonic() < deadline:
            chunk = read_terminal(master)
            if chunk is None:
                continue
            if not chunk:
                break
            output += chunk
            while answered < output.count(b"Enter: OK"):
                os.write(master, key)
                answered += 1
        else:
            raise AssertionError("the demo did not end: %s" % output.decode("utf-8", "replace"))
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, status = os.waitpid(pid, 0)
        os.close(master)
    test.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                    output.decode("utf-8", "replace"))
    return output.decode("utf-8", "replace").replace("\r\n", "\n")


class DemoTest(unittest.TestCase):

    def test_escape_says_nothing_changed(self):
        shown = demo_on_terminal(self, b"\x1b")
        self.assertIn("Cancel\n\nCancelled: nothing changed.\n", shown)
        self.assertNotIn("Registered drivers", shown)

    def test_enter_installs_and_lists(self):
        shown = demo_on_terminal(self, b"\r")
        self.assertIn("Setup completed.", shown)
        listing = shown.split("Registered drivers (spoolctl list):\n", 1)[1].splitlines()
        self.assertEqual([line.split("  ")[0] for line in listing[1:4]],
                         ["Kaldoran 2400 PS", "Kaldoran 3100 Color PS", "TAVIMOR Proof 12 PS"])


if __name__ == "__main__":
    machine.main()
