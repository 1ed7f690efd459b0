"""A session the server drops between two commands is opened again once: a relay between the
setup and a private smbd on 127.0.0.13 closes the registration session's idle connection while
the driver file's upload runs on the other, and the run still registers its driver (rpcclient
answers the next command with "Could not initialise spoolss. Error was
NT_STATUS_CONNECTION_DISCONNECTED", the command never having reached the server).

Run: test_dropped_session.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import json
import os
import select
import socket
import subprocess
import threading
import time
import unittest

import machine
from machine import Machine, ppd
from samba_server import module_server, uploading

HANG = 120
servers = {}


setUpModule, tearDownModule = module_server("127.0.0.13", servers)


class Relay:
    """A TCP relay from a port of its own on address to target; drop_idle() closes each
    connection that carried nothing for a moment."""

    def __init__(self, address, target):
        self.target = target
        self.listener = socket.socket()
        self.listener.bind((address, 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.pairs = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()
        with self.lock:
            for pair in self.pairs:
                self._shut(pair)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            pair = [client, socket.create_connection(self.target), time.monotonic()]
            with self.lock:
                self.pairs.append(pair)
            threading.Thread(target=self._pump, args=(pair,), daemon=True).start()

    def _pump(self, pair):
        client, server = pair[0], pair[1]
        try:
            while True:
                for end in select.select([client, server], [], [], 0.2)[0]:
                    data = end.recv(1 << 16)
                    if not data:
                        raise OSError("closed")
                    (server if end is client else client).sendall(data)
                    pair[2] = time.monotonic()
        except (OSError, ValueError):
            self._shut(pair)

    @staticmethod
    def _shut(pair):
        for end in pair[:2]:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def drop_idle(self, idle=0.3):
        dropped = 0
        with self.lock:
            for pair in self.pairs:
                if time.monotonic() - pair[2] > idle:
                    self._shut(pair)
                    dropped += 1
        return dropped


class DroppedSessionTest(unittest.TestCase):
    def test_a_session_dropped_before_the_registration_is_opened_again(self):
        server = servers["a"]
        server.clear()
        self.addCleanup(server.clear)
        server.register(["Kaldoran Old"])
        relay = Relay(server.address, (server.address, server.port))
        self.addCleanup(relay.close)
        m = Machine(self)
        m.hang = HANG
        report = os.path.join(m.base, "report.json")
        m.variables = server.env(WINSHIM_SAMBA_PORT=str(relay.port), WINSHIM_REPORT=report)
        m.put_files({"PSCRIPT.DLL": os.urandom(256 << 20), "PSCRPTUI.DLL": b"ui\n",
                     "A.PPD": ppd("Kaldoran A")})
        process = subprocess.Popen([m.program, "quiet"], env=m.env(""),
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + HANG
        while not uploading(server) and time.monotonic() < deadline:
            time.sleep(0.005)
        # The upload streams on its connection; the registration session's has been idle since
        # the deletions.
        time.sleep(0.3)
        self.assertTrue(uploading(server))
        self.assertGreaterEqual(relay.drop_idle(0.25), 1)
        process.wait(timeout=HANG)

        self.assertEqual(process.returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        self.assertEqual(server.drivers(), ["Kaldoran A"])
        with open(report) as f:
            self.assertEqual(json.load(f)["outcome"], "installed")


if __name__ == "__main__":
    machine.main()
