"""What crosses the network when the clients' configuration asks for encryption: the setup reaches
a private smbd on 127.0.0.5 through a relay of this test's that keeps every byte the client sends,
and the driver file's bytes must not be among them. Without the requirement they are, which shows
that the relay sees the file when it travels in the clear.

Run: test_encryption_on_wire.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import os
import secrets
import socket
import threading
import unittest
from typing import NamedTuple

import machine
from machine import Machine, ppd
from samba_server import SambaServer, free_port

HANG = 120
ADDRESS = "127.0.0.5"

servers = {}


def setUpModule():
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    servers["a"] = SambaServer(ADDRESS).start()


def tearDownModule():
    for server in servers.values():
        server.stop()


class Relay:
    """Listens on ADDRESS at a port of its own and passes each connection on to the server,
    keeping what clients sent."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.bind((ADDRESS, 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.sent = bytearray()
        self.lock = threading.Lock()
        self.threads = []
        self.closing = False
        self.accepting = threading.Thread(target=self.accept, daemon=True)
        self.accepting.start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection((ADDRESS, self.target_port))
            for source, sink, keep in ((client, server, True), (server, client, False)):
                thread = threading.Thread(target=self.pump, args=(source, sink, keep),
                                          daemon=True)
                thread.start()
                self.threads.append(thread)

    def pump(self, source, sink, keep):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if keep:
                    with self.lock:
                        self.sent += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=10)


class Row(NamedTuple):
    label: str
    client: str  # the clients' smb.conf; "" none
    in_clear: bool  # whether the file's bytes cross the relay as they are


ROWS = [
    Row("encryption required", "[global]\n  client smb encrypt = required\n", False),
    Row("no encryption asked for", "[global]\n  client smb encrypt = off\n", True),
]


def run_through_relay(test, server, prefix=(), **variables):
    """A quiet setup of one driver file of random bytes (nothing else on the wire holds them by
    chance) to server through a relay of its own: (the driver's bytes, what crossed the wire)."""
    server.clear()
    relay = Relay(server.port)
    test.addCleanup(relay.close)
    driver = secrets.token_bytes(64 * 1024)
    m = Machine(test)
    m.hang = HANG
    m.variables = server.env(WINSHIM_SAMBA_HOST="%s:%d" % (ADDRESS, relay.port),
                             WINSHIM_SAMBA_PORT="", **variables)
    m.put_files({"PSCRIPT.DLL": driver, "PSCRPTUI.DLL": b"ui placeholder\n",
                 "A.PPD": ppd("Kaldoran A")})
    test.assertEqual(m.run("quiet", answers="", prefix=prefix).returncode, 0)
    test.assertEqual(m.boxes(), [], m.causes())
    with open(os.path.join(server.share, "x64", "3", "PSCRIPT.DLL"), "rb") as f:
        test.assertEqual(f.read(), driver)
    with relay.lock:
        return driver, bytes(relay.sent)


class EncryptionOnWireTest(unittest.TestCase):
    def test_required_encryption_covers_the_driver_files(self):
        server = servers["a"]
        for row in ROWS:
            with self.subTest(row.label):
                conf = os.path.join(server.base, "client.conf")
                with open(conf, "w") as f:
                    f.write(row.client)
                driver, sent = run_through_relay(self, server, WINSHIM_SAMBA_CONF=conf)
                self.assertEqual(driver[:4096] in sent, row.in_clear)


class HomeConfigurationTest(unittest.TestCase):
    def test_the_system_configuration_holds_for_the_files_too(self):
        # No WINSHIM_SAMBA_CONF: the system's configuration requires encryption (put over
        # /etc/samba/smb.conf in a mount namespace of the run's own), and the user's home holds
        # a ~/.smb/smb.conf of a workgroup line alone, which the client library would read in
        # its place.
        server = servers["a"]
        system = os.path.join(server.base, "system.conf")
        with open(system, "w") as f:
            f.write(ROWS[0].client)
        home = os.path.join(server.base, "home")
        os.makedirs(os.path.join(home, ".smb"), exist_ok=True)
        with open(os.path.join(home, ".smb", "smb.conf"), "w") as f:
            f.write("[global]\n  workgroup = HOMEGROUP\n")
        in_namespace = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount --bind "$0" /etc/samba/smb.conf && exec "$@"', system]
        driver, sent = run_through_relay(self, server, prefix=in_namespace, HOME=home)
        self.assertNotIn(driver[:4096], sent)


if __name__ == "__main__":
    machine.main()
