"""A private Samba print server for the tests: its own folder, smb.conf, loopback port and user,
started in its own session and stopped by its process group (smbd's helpers, samba-bgqd among
them, live in that group). Nothing of the system's Samba is read or touched.

The user is the one running the tests (smbd needs root, and root may add drivers without a
privilege grant), with a random password in the server's own password database.

The server has one printer, an explicit printable share, so that a driver can be in use. Not
the [printers] share over a printcap: Samba lists those printers too, but after an earlier call
on the same connection (the listing every removal starts with) its in-use check misses them and
the driver is deleted. `printing = bsd`, as no CUPS is needed or asked.
"""

import glob
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

START_TIMEOUT = 30
PRINTER = "folvane"
# Samba keeps whatever driver name a printer is given, registered or not, and offers no way
# back to none: a printer is released by giving it a name no test registers.
NO_DRIVER = "(released)"


# Scripts run by the system's Python, which has Samba's bindings (Debian's python3-samba):
# arguments host, port, user, then the call's own; the password on standard input.
_CONNECT = r"""
import sys
from samba import credentials, param
from samba.dcerpc import spoolss
host, port, user = sys.argv[1:4]
lp = param.LoadParm()
lp.load("/dev/null")
lp.set("smb ports", port)
logon = credentials.Credentials()
logon.guess(lp)
logon.set_username(user)
logon.set_password(sys.stdin.read())
server = spoolss.spoolss("ncacn_np:" + host, lp, logon)
"""
_ADD_DRIVER = r"""
name, driver, data, config = sys.argv[4:8]
info = spoolss.AddDriverInfo3()
info.version = 3
info.driver_name = name
info.architecture = "Windows x64"
info.driver_path, info.data_file, info.config_file = driver, data, config
info.default_datatype = "RAW"
container = spoolss.AddDriverInfoCtr()
container.level = 3
container.info = info
server.AddPrinterDriver("\\\\" + host, container)
"""
# By name: the bindings' EnumPrinterDrivers answer cannot be read past its first driver (4.17's
# Python bindings crash on the second, as on EnumPrinters' second printer).
_DELETE_DRIVERS = r"""
for name in sys.argv[4:]:
    server.DeletePrinterDriver("\\\\" + host, "Windows x64", name)
"""


def processes_where(condition):
    """The pids of the processes whose command line (its arguments as bytes) meets condition."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if condition(arguments):
            pids.append(int(entry))
    return pids


def free_port(address):
    with socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class SambaServer:
    """address: the loopback address it alone listens on (IPv4, or IPv6 such as ::1), as a server on another machine would
    be reached; the program is given only that, the port and the credentials. share_options and
    global_options: lines added to [print$] and [global] (a read-only share, a required
    encryption); share=False: no [print$] at all; printers: the printers' names (one by default),
    each a share of its own, as Samba keeps a printer; environment: variables given to smbd over
    the test's own (a library preloaded into it)."""

    def __init__(self, address="127.0.0.2", global_options="", share_options="", share=True,
                 printers=(PRINTER,), environment=None):
        self.address = address
        self.printers = list(printers)
        self.global_options = global_options
        self.share_options = share_options
        self.has_share = share
        self.environment = environment or {}
        self.base = tempfile.mkdtemp(prefix="folvane-samba-")
        self.port = free_port(address)
        self.share = os.path.join(self.base, "print")
        self.conf = os.path.join(self.base, "smb.conf")
        self.auth = os.path.join(self.base, "auth")
        self.user = __import__("pwd").getpwuid(os.getuid()).pw_name
        self.password = secrets.token_hex(12)
        self.process = None

    def start(self):
        for folder in ["lock", "state", "cache", "pid", "private", "ncalrpc", "log", "print",
                       "spool"]:
            os.mkdir(os.path.join(self.base, folder))
        b = self.base
        # Any user's print jobs would be spooled here, as in /var/spool/samba.
        os.chmod(os.path.join(b, "spool"), 0o1777)
        with open(self.conf, "w") as f:
            f.write(f"""[global]
  server role = standalone server
  smb ports = {self.port}
  interfaces = {self.address}/{128 if ":" in self.address else 8}
  bind interfaces only = yes
  disable netbios = yes
  lock directory = {b}/lock
  state directory = {b}/state
  cache directory = {b}/cache
  pid directory = {b}/pid
  private dir = {b}/private
  ncalrpc dir = {b}/ncalrpc
  log file = {b}/log/log.%m
  passdb backend = tdbsam:{b}/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = no
{self.global_options}
""")
            for printer in self.printers:
                f.write(f"[{printer}]\n  path = {b}/spool\n  printable = yes\n"
                        f"  printer name = {printer}\n")
            if self.has_share:
                f.write(f"[print$]\n  path = {self.share}\n  read only = no\n"
                        f"{self.share_options}\n")
        subprocess.run(["smbpasswd", "-c", self.conf, "-a", "-s", self.user],
                       input=f"{self.password}\n{self.password}\n", text=True, check=True,
                       capture_output=True)
        fd = os.open(self.auth, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(f"username = {self.user}\npassword = {self.password}\ndomain = WORKGROUP\n")
        self.process = subprocess.Popen(
            ["smbd", "--foreground", "--no-process-group", "--configfile", self.conf],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, env=dict(os.environ, **self.environment))
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("smbd ended at start; see " + os.path.join(b, "log"))
            try:
                socket.create_connection((self.address, self.port), timeout=1).close()
                return self
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("smbd did not listen on port %d" % self.port)
                time.sleep(0.1)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._kill_helpers()
        shutil.rmtree(self.base, ignore_errors=True)

    def kill(self):
        """Ends the server and its helpers at once, as a crash would; stop() still reaps it and
        removes its files."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self._kill_helpers()

    def _kill_helpers(self):
        # smbd starts its RPC services on demand in a session of their own (samba-dcerpcd,
        # rpcd_spoolss, samba-bgqd): they are found by this server's own configuration path.
        for pid in self.helpers():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def helpers(self):
        return processes_where(lambda arguments: any(self.conf.encode() in a for a in arguments))

    def wrong_auth_file(self):
        """An authentication file (mode 0600) naming the server's user with a wrong password."""
        wrong = os.path.join(self.base, "wrong-auth")
        fd = os.open(wrong, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("username = %s\npassword = wrong\n" % self.user)
        return wrong

    def env(self, **changes):
        """The stand-in's variables for this server: its host, port and credentials alone, as
        for a server elsewhere (never its own smb.conf)."""
        host = "[%s]" % self.address if ":" in self.address else self.address
        env = dict(WINSHIM_SPOOLER="samba", WINSHIM_SAMBA_HOST=host,
                   WINSHIM_SAMBA_PORT=str(self.port), WINSHIM_SAMBA_AUTH=self.auth)
        env.update(changes)
        return env

    def rpcclient(self, command):
        # In Windows-1252 both ways, as the stand-in talks to it: a name read from a listing
        # must name the same driver when sent back.
        return subprocess.run(["rpcclient", "--configfile", self.conf, "--port", str(self.port),
                               "--authentication-file", self.auth,
                               "--option=unix charset=CP1252", self.address,
                               "-c", command.encode("cp1252")],
                              capture_output=True, encoding="cp1252", errors="replace",
                              stdin=subprocess.DEVNULL, timeout=60)

    def give_printer(self, driver, printer=PRINTER):
        """The server's printer now uses driver, so deleting the driver is refused."""
        answer = self.rpcclient('setdriver %s "%s"' % (printer, driver))
        if answer.returncode != 0 or "Successfully set" not in answer.stdout:
            raise RuntimeError("setdriver %s: %s%s" % (driver, answer.stdout, answer.stderr))

    def clear(self):
        """Back to a server with no driver in use, none registered and an empty driver
        folder. One rpcclient session removes every driver whose name its command line can say;
        the others (a line break, a quote or a ';' in the name) go by name through Samba's
        bindings."""
        for printer in self.printers:
            self.give_printer(NO_DRIVER, printer)
        names = self.drivers()
        plain = [n for n in names if not set(n) & set('"\';\n\r\\')]
        if plain:
            self.rpcclient_utf8("; ".join('deldriverex "%s" "Windows x64"' % n for n in plain))
        odd = [n for n in names if n not in plain]
        if odd:
            self._bindings(_DELETE_DRIVERS, *odd)
        left = self.drivers()
        if left:
            raise RuntimeError("drivers left on the server after clearing it: %r" % left)
        folder = os.path.join(self.share, "x64")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)

    def rpcclient_utf8(self, command):
        """rpcclient in UTF-8, which spells every name (in Windows-1252, one it cannot spell
        empties the whole listing)."""
        return subprocess.run(["rpcclient", "--configfile", self.conf, "--port", str(self.port),
                               "--authentication-file", self.auth,
                               "--option=unix charset=UTF-8", self.address, "-c", command],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=60)

    def drivers(self):
        """The names of the drivers the server lists for Windows x64, each whole (a name runs
        over lines as it holds line breaks, up to the ']' that ends its block)."""
        answer = self.rpcclient_utf8('enumdrivers 1 "Windows x64"')
        if answer.returncode != 0:
            raise RuntimeError("enumdrivers: %s%s" % (answer.stdout, answer.stderr))
        return re.findall(r"^\tDriver Name: \[(.*?)\]\n(?:\n|\Z)", answer.stdout, re.S | re.M)

    def register(self, drivers, files=("OLD.DLL", "OLD.PPD", "OLD.DLL"),
                 content=b"placeholder of an earlier driver\n"):
        """Registers drivers, each with files (driver, data, config) holding content, put on
        the server's share directly: a fixture, quicker than sending them over SMB. One
        rpcclient for all."""
        for name in set(files):
            with open(os.path.join(self.share, "x64", name), "wb") as f:
                f.write(content)
        commands = ['adddriver "Windows x64" "%s:%s:%s:%s:NULL:NULL:RAW:NULL" 3'
                    % ((driver,) + tuple(files)) for driver in drivers]
        if commands:
            answer = self.rpcclient("; ".join(commands))
            for driver in drivers:
                if "Printer Driver %s successfully installed." % driver not in answer.stdout:
                    raise RuntimeError("adddriver %s: %s%s" % (driver, answer.stdout,
                                                               answer.stderr))

    def register_as_data(self, driver, files=("OLD.DLL", "OLD.PPD", "OLD.DLL")):
        """Registers driver (its files already on the share) through Samba's Python bindings, as
        a Windows client would send it: any name, a line break in it too, which rpcclient's
        command line cannot carry."""
        self._bindings(_ADD_DRIVER, driver, *files)

    def _bindings(self, script, *arguments):
        """Runs script, a spoolss call, in the system's Python, which has Samba's bindings
        (Debian's python3-samba); the password goes on standard input."""
        answer = subprocess.run(["/usr/bin/python3", "-c", _CONNECT + script, self.address,
                                 str(self.port), self.user] + list(arguments),
                                input=self.password, capture_output=True, text=True, timeout=60)
        if answer.returncode != 0:
            raise RuntimeError("spoolss %r: %s" % (arguments, answer.stderr[-2000:]))

    def log(self):
        """Everything the server logged so far, all clients together."""
        text = ""
        folder = os.path.join(self.base, "log")
        for name in sorted(os.listdir(folder)):
            if not os.path.isfile(os.path.join(folder, name)):
                continue
            with open(os.path.join(folder, name), encoding="latin-1") as f:
                text += f.read()
        return text


def ending_on_sigterm():
    """For a script that starts servers and stops them in a finally: SIGTERM (a job cancelled,
    a kill) ends it through that finally, as Ctrl-C does, rather than at once with its servers
    left running under PID 1."""
    def end(number, frame):
        raise SystemExit(128 + number)

    signal.signal(signal.SIGTERM, end)

def module_server(address, servers):
    """setUpModule and tearDownModule for a test file whose tests share one private server,
    servers["a"], on address; skipped unless run as root."""
    def set_up():
        if os.getuid() != 0:
            raise unittest.SkipTest("the private smbd needs root")
        servers["a"] = SambaServer(address).start()

    def tear_down():
        for server in servers.values():
            server.stop()

    return set_up, tear_down


def x64(server, *names):
    """A path in the server's upload folder, or in its folders (x64/3/)."""
    return os.path.join(server.share, "x64", *names)


def uploading(server):
    """Whether a temporary file past 1 MiB is on the share: an upload under way."""
    for name in glob.glob(x64(server, "~folvane-*")):
        try:
            if os.path.getsize(name) > (1 << 20):
                return True
        except OSError:
            pass
    return False
