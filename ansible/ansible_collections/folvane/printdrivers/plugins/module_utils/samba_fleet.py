# -*- coding: utf-8 -*-
"""One driver folder installed on one Samba print server, as the samba_drivers module does it:
the folder checked first, a staging root of the run's own, the credentials in a memory file, the
server's drivers listed and their files' bytes read before the run and a prediction made from
them (a server in step is not run on), and the verdict read back from the server after it.

Shared by the module (plugins/modules/samba_drivers.py) and its action plugin, which runs it in
the controller's own process so that the module's arguments, the password among them, are never
written to a module file on disk.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import ctypes
import fcntl
import hashlib
import json
import multiprocessing
import os
import pickle
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import traceback

ARGUMENT_SPEC = dict(
    folder=dict(type='path', required=True),
    setup=dict(type='path'),
    server=dict(type='str'),
    username=dict(type='str'),
    password=dict(type='str', no_log=True),
    domain=dict(type='str'),
    client_conf=dict(type='path'),
    # A mapping, checked by check_printers: as 'dict', a playbook that gives it as a template
    # (one mapping a host) fails ansible-lint's type check, which it then ignores along with
    # every later fault of the task's options, a misspelled option among them.
    printers=dict(type='raw'),
)

# Where the Debian package puts the setup; the other two commands are on PATH there.
PACKAGED_SETUP = '/usr/lib/folvane/folvane-setup'

# HOST or HOST:PORT: a host name, an IPv4 address, or a bracketed IPv6 address, as the stand-in
# itself takes WINSHIM_SAMBA_HOST.
SERVER_FORM = re.compile(r'^(?:\[(?P<v6>[0-9A-Fa-f:.]+)\]|(?P<host>[A-Za-z0-9_][A-Za-z0-9_.-]*))'
                         r'(?::(?P<port>[0-9]{1,5}))?$')

# The setup removes the earlier drivers whose names begin with these, letter case ignored A-Z.
REMOVED_PREFIXES = ('KALDORAN', 'TAVIMOR')
# What the server answers for the removal of a driver a printer uses.
IN_USE_CODE = 3001
IN_USE_TEXT = 'The specified printer driver is currently in use.'
# What the setup's Windows-1252 listing answers for an earlier driver whose name it cannot spell:
# it names the driver back with the code page's stand-in letters, which name no driver.
UNKNOWN_CODE = 1797
UNKNOWN_TEXT = 'The printer driver is unknown.'
PRINTER_ACCESS_USE = 0x8
# What SetPrinter needs on the printer's handle: administer, with the standard rights.
PRINTER_ALL_ACCESS = 0x000F000C
# A buffer too small for the answer.
WERR_INSUFFICIENT_BUFFER = 122
# Samba's answer to a driver listing addressed to a name it does not take as its own (a relay, a
# port forward, NAT), where rpcclient, and so the setup, sees an empty list and success.
WERR_UNKNOWN_PRINTER_DRIVER = 1797
# One driver of rpcclient's level-3 listing: version, name, driver, data and config file. A name
# runs over lines as it holds line breaks, up to the ']' before the next field.
DRIVER_BLOCK = re.compile(r'^\tVersion: \[(\d+)\]\n\tDriver Name: \[(.*?)\]\n\tArchitecture: \[[^\]\n]*\]\n'
                          r'\tDriver Path: \[(.*?)\]\n\tDatafile: \[(.*?)\]\n'
                          r'\tConfigfile: \[(.*?)\]\n', re.S | re.M)
# What SetPrinter takes back of a printer's level-2 settings (the devmode and security
# descriptor go as containers of their own, empty: the printer keeps its own).
SET_PRINTER_FIELDS = ('servername', 'printername', 'sharename', 'portname', 'drivername',
                      'comment', 'location', 'sepfile', 'printprocessor', 'datatype',
                      'parameters', 'attributes', 'priority', 'defaultpriority', 'starttime',
                      'untiltime', 'status', 'cjobs', 'averageppm')
# A listing that takes longer is a server that stalls.
LISTING_SECONDS = 120
# The files every registration names as its driver and configuration file, spelled as the setup
# registers them whatever the folder's letter case.
DRIVER_FILE = 'PSCRIPT.DLL'
CONFIG_FILE = 'PSCRPTUI.DLL'
# How long a setup told to stop has to put back the drivers it deleted (the operation under way
# on the server finishes first) before its process group is killed.
STOP_SECONDS = 60
PR_SET_PDEATHSIG = 1
# How long one call through Samba's bindings (a listing, the printers, the files' bytes, a
# printer pointed) may go unanswered before the server is taken to stall: the bindings have no
# time-out of their own. FOLVANE_FLEET_READ_SECONDS sets another, for a slow link.
READ_SECONDS = 60
LIBC = ctypes.CDLL(None, use_errno=True)


class Interrupted(BaseException):
    """The play was stopped (a signal that ends Ansible's worker, or Ansible itself gone). Not an
    Exception, so that no handler of a run's own failures takes it for one."""


def own_group_ended_with_parent():
    """In the setup before it starts: a process group of its own, so that a terminal's Ctrl-C
    reaches neither it nor its rpcclient (killed, that could not put back what the setup
    deleted); it is stopped from here by SIGTERM, which it also gets when this process ends,
    however that ends."""
    os.setpgid(0, 0)
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def read_seconds():
    try:
        return max(1.0, float(os.environ.get('FOLVANE_FLEET_READ_SECONDS') or READ_SECONDS))
    except ValueError:
        return float(READ_SECONDS)


def bounded(what):
    """A method of Run that talks to the server through Samba's bindings (what it reads or
    does, for messages), run by the run's reader, a child process, so that a server that
    stalls costs READ_SECONDS, not the play."""
    def wrap(method):
        def call(run, *args, **kwargs):
            if run.reader is None:
                return method(run, *args, **kwargs)  # in the reader itself
            return run.reader.call(method.__name__, what, args, kwargs)
        call.__name__ = method.__name__
        call.__doc__ = method.__doc__
        return call
    return wrap


class Reader:
    """A child process of the run that makes its calls through Samba's bindings, one at a time,
    over connections it keeps between them. A call that is not answered in READ_SECONDS (the
    server accepts and never answers), or that ends the child (the bindings can crash the
    process), fails the host; the child is then killed and the next call starts another."""

    def __init__(self, run):
        self.run = run
        self.pid = None

    def start(self):
        ask_read, ask_write = os.pipe()
        answer_read, answer_write = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 0
            try:
                os.close(ask_write)
                os.close(answer_read)
                for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                    signal.signal(signum, signal.SIG_DFL)
                LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
                if os.getppid() != self.run.pid:
                    os._exit(1)
                self.serve(ask_read, answer_write)
            except BaseException:
                status = 1
            finally:
                os._exit(status)  # never the run's own clean-up, which is the parent's
        os.close(ask_read)
        os.close(answer_write)
        self.pid, self.ask, self.answer = pid, ask_write, answer_read

    def serve(self, ask, answer):
        self.run.reader = None
        while True:
            request = read_message(ask, None)
            if request is None:
                return
            name, args, kwargs = request
            said = len(self.run.warnings)
            try:
                reply = ('ok', getattr(self.run, name)(*args, **kwargs))
            except FleetError as error:
                reply = ('error', error.msg, error.extra)
            except Exception:
                reply = ('crash', traceback.format_exc().strip().splitlines()[-1])
            write_message(answer, reply + (self.run.warnings[said:],))

    def call(self, name, what, args, kwargs):
        if self.pid is None:
            self.start()
        seconds = read_seconds()
        try:
            write_message(self.ask, (name, args, kwargs))
            reply = read_message(self.answer, time.monotonic() + seconds)
        except OSError:
            reply = None
        except BaseException:
            self.stop()
            raise
        if reply is None or reply is False:
            self.stop()
            if reply is False:
                raise FleetError("%s did not answer in %g s (%s) and is taken to stall"
                                 % (self.run.label, seconds, what))
            raise FleetError("%s could not be read (%s): Samba's bindings ended the process "
                             "that read it" % (self.run.label, what))
        self.run.warnings.extend(reply[-1])
        if reply[0] == 'ok':
            return reply[1]
        if reply[0] == 'error':
            raise FleetError(reply[1], **reply[2])
        raise FleetError("%s could not be read (%s): %s" % (self.run.label, what, reply[1]))

    def stop(self):
        if self.pid is None:
            return
        for fd in (self.ask, self.answer):
            os.close(fd)
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
        self.pid = None


def write_message(fd, message):
    data = pickle.dumps(message)
    data = struct.pack('>I', len(data)) + data
    while data:
        data = data[os.write(fd, data):]


def read_message(fd, deadline):
    """The message on fd; None at its end, False when deadline (time.monotonic()) passed."""
    data = b''
    wanted = 4
    while len(data) < wanted:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False
        chunk = os.read(fd, wanted - len(data))
        if not chunk:
            return None
        data += chunk
        if wanted == 4 and len(data) == 4:
            wanted += struct.unpack('>I', data)[0]
    return pickle.loads(data[4:])


class FleetError(Exception):
    """A failure of the host, said as a sentence; extra holds result keys that go with it."""

    def __init__(self, msg, **extra):
        Exception.__init__(self, msg)
        self.msg = msg
        self.extra = extra


def a_to_z_upper(text):
    return ''.join(chr(ord(c) - 32) if 'a' <= c <= 'z' else c for c in text)


def removed_by_setup(name):
    upper = a_to_z_upper(name)
    return any(upper.startswith(prefix) for prefix in REMOVED_PREFIXES)


def split_server(server):
    """(host, port or None) of HOST or HOST:PORT; FleetError when it is neither."""
    match = SERVER_FORM.match(server)
    if not match:
        raise FleetError("The server '%s' is not HOST or HOST:PORT (a host name, an IPv4 address "
                         "or a bracketed IPv6 address)." % server)
    port = match.group('port')
    if port is not None and not 1 <= int(port) <= 65535:
        raise FleetError("The server '%s' names port %s; a port is 1 to 65535." % (server, port))
    return match.group('v6') or match.group('host'), port


def find_tools(setup):
    """(setup, folvane-check): the setup given or the packaged one, the checker beside the
    setup's real path (a build puts both in build/bin/), else on PATH."""
    if setup is None:
        setup = PACKAGED_SETUP if os.path.exists(PACKAGED_SETUP) else shutil.which('folvane-setup')
        if setup is None:
            raise FleetError("No folvane-setup was found (neither %s nor one on PATH); name it "
                             "with the option setup." % PACKAGED_SETUP)
    if not (os.path.isfile(setup) and os.access(setup, os.X_OK)):
        raise FleetError("The setup '%s' is not an executable file." % setup)
    beside = os.path.dirname(os.path.realpath(setup))
    tools = [setup]
    for name in ('folvane-check',):
        path = os.path.join(beside, name)
        if not os.access(path, os.X_OK):
            path = shutil.which(name)
        if path is None:
            raise FleetError("No %s was found beside %s or on PATH." % (name, setup))
        tools.append(path)
    return tuple(tools)


def check_options(params):
    """The options' own faults, each a FleetError before anything is run or sent."""
    if not os.path.isdir(params['folder']):
        raise FleetError("The driver folder '%s' is not a folder." % params['folder'])
    if params['client_conf'] is not None and not os.path.isfile(params['client_conf']):
        raise FleetError("The client configuration '%s' is not a file." % params['client_conf'])
    for key in ('username', 'password', 'domain'):
        value = params[key]
        if value is not None and ('\n' in value or '\r' in value or '\0' in value):
            # An authentication file holds one value a line.
            raise FleetError("The option %s holds a line break or a NUL byte." % key)
    split_server(params['server'])


def gate(check, folder):
    """The checker's findings on the folder; FleetError when it has an error or a name the Samba
    server cannot take, so that nothing is sent to the server."""
    done = subprocess.run([check, '--json', folder], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        document = json.loads(done.stdout.decode('utf-8'))
    except ValueError:
        raise FleetError("folvane-check could not read the folder '%s': %s"
                         % (folder, done.stderr.decode('utf-8', 'replace').strip()))
    # The checker gives each byte as the character of its number: a file name's bytes are UTF-8
    # on Linux, a message's (which quotes driver names) Windows-1252.
    findings = ['%s: %s: %s [%s]' % (from_bytes(p['file'], 'utf-8'), p['level'],
                                     from_bytes(p['message'], 'cp1252'), p['code'])
                for p in document['problems']]
    stopping = [f for f, p in zip(findings, document['problems'])
                if p['level'] == 'error' or p['code'] == 'samba-refuses']
    if stopping:
        raise FleetError("The driver folder was refused before anything was sent: "
                         + '; '.join(stopping), findings=findings)
    return document, findings


def from_bytes(checked, encoding):
    """A string of the checker's, each byte given as the character of its number, as text."""
    try:
        return checked.encode('latin-1').decode(encoding, 'replace')
    except UnicodeEncodeError:
        return checked


def driver_name(checked):
    # The server lists names converted from Windows-1252.
    return from_bytes(checked, 'cp1252')


def setup_files(folder):
    """The files the setup copies: PS*.* and *.PPD, any letter case, regular files only."""
    names = []
    for name in sorted(os.listdir(folder)):
        upper = name.upper()
        if (upper.startswith('PS') or upper.endswith('.PPD')) and \
                os.path.isfile(os.path.join(folder, name)):
            names.append(name)
    return names


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def memory_file(name, text):
    """A memory file (no disk) holding text, mode 0600 as the stand-in requires an
    authentication file's; its descriptor, which the caller closes."""
    fd = os.memfd_create(name, os.MFD_CLOEXEC)
    os.fchmod(fd, 0o600)
    data = text.encode('utf-8')
    while data:
        data = data[os.write(fd, data):]
    return fd


def auth_memory_files(params):
    """(authentication file, password file), each a memory file or None: the user and the
    domain as an authentication file's lines when any credential was given, the password
    alone on its line when one was. The password goes apart, read as PASSWD_FILE by the
    setup and by Samba's clients alike, because 'password = ' skips the blanks after the '=':
    a password that begins with a blank would lose them."""
    if all(params[key] is None for key in ('username', 'password', 'domain')):
        return None, None
    auth = memory_file('folvane-logon', ''.join(
        '%s = %s\n' % (key, params[key]) for key in ('username', 'domain')
        if params[key] is not None))
    password = None if params['password'] is None else \
        memory_file('folvane-password', params['password'] + '\n')
    return auth, password


def last_name(path):
    return path.replace('/', '\\').rsplit('\\', 1)[-1]


def staging_parent():
    """The temporary folder the staging folders go in; FleetError when Windows-1252 cannot
    spell its path: the setup finds its files from its own path read in that code page, so it
    would fail after it had removed the earlier drivers."""
    parent = os.path.realpath(tempfile.gettempdir())
    if not spellable(parent):
        raise FleetError("The temporary folder '%s' (TMPDIR) holds characters Windows-1252 "
                         "cannot spell, and the setup, staged there, could not find its own "
                         "files; nothing was sent. Set TMPDIR to a folder whose path "
                         "Windows-1252 spells." % parent)
    return parent


# Held (flock) by a run for as long as its staging folder is in use, by the setup too: a
# staging folder whose lock no one holds was left by a run that was killed (SIGKILL).
STAGING_PREFIX = 'folvane-fleet-'
STAGING_LOCK = 'run.lock'


def hold_staging(staging):
    """The descriptor holding staging's lock, taken before its name is given to the file, so
    that no other run ever finds it there unheld."""
    fd, path = tempfile.mkstemp(dir=staging)
    fcntl.flock(fd, fcntl.LOCK_EX)
    os.rename(path, os.path.join(staging, STAGING_LOCK))
    return fd


def remove_abandoned(parent):
    """Removes the staging folders of parent that runs killed before they could (SIGKILL
    leaves them): this user's, whose lock file is there and held by no process. A folder
    without its lock file is not known to be abandoned (a run just making it), and stays."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if not name.startswith(STAGING_PREFIX):
            continue
        folder = os.path.join(parent, name)
        try:
            fd = os.open(os.path.join(folder, STAGING_LOCK),
                         os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            info = os.lstat(folder)
            if info.st_uid != os.getuid() or not os.path.isdir(folder) or \
                    os.path.islink(folder):
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue  # a run holds it
            # Held, the folder is this run's to remove: another finding it meanwhile is
            # refused the lock.
            shutil.rmtree(folder, ignore_errors=True)
        except OSError:
            pass
        finally:
            os.close(fd)


class ServerLock:
    """An exclusive lock on the server (host, port), by every address it resolves to, held from
    take() to release(). Two hosts of one play that name one server (two inventory names, a name
    and its address) would otherwise each list the server, predict from what the other is
    deleting, and collide on its files. They are run one after the other rather than the second
    refused: the second then finds the server in step and is ok, as a second run is. The lock is
    taken on the controller, where every host's task runs, in the temporary folder the play's
    workers share; its files and folder are removed on release, so that nothing stays there.
    Every address, not the first alone: a name that resolves to an IPv6 and an IPv4 address
    (the first the IPv6 one) and the IPv4 address itself name one server."""

    def __init__(self, host, port):
        port = int(port or 445)
        try:
            addresses = sorted(set(answer[4][0] for answer in socket.getaddrinfo(
                host, port, type=socket.SOCK_STREAM)))
        except (socket.gaierror, UnicodeError):
            addresses = []
        if not addresses:
            # The run will fail to reach it as well; the name as given still keeps twins apart.
            addresses = [host.lower()]
        self.folder = os.path.join(tempfile.gettempdir(), 'folvane-fleet-locks-%d' % os.getuid())
        # Taken in this order by every host, so that two never wait for each other.
        self.paths = [os.path.join(self.folder, re.sub(r'[^0-9A-Za-z.-]', '_',
                                                       '%s_%d' % (address, port)) + '.lock')
                      for address in addresses]
        self.fds = []

    def take(self):
        try:
            for path in self.paths:
                self.fds.append((path, self.take_one(path)))
        except BaseException:
            self.release()
            raise

    def take_one(self, path):
        while True:
            os.makedirs(self.folder, mode=0o700, exist_ok=True)
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
            except FileNotFoundError:
                continue  # the folder was removed by a host releasing its lock
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                # A holder removes the file as it releases it: the lock counts only on the file
                # the path still names, else it is taken again on the new one.
                same = os.stat(path).st_ino == os.fstat(fd).st_ino
            except FileNotFoundError:
                same = False
            except BaseException:
                os.close(fd)
                raise
            if same:
                return fd
            os.close(fd)

    def release(self):
        for path, fd in reversed(self.fds):
            try:
                os.unlink(path)
            except OSError:
                pass
            os.close(fd)
        if self.fds:
            try:
                os.rmdir(self.folder)
            except OSError:
                pass  # another host's lock is there, or waited for
        self.fds = []


class Run:
    """One host's run: its staging root, environment and the server's state."""

    def __init__(self, params, tools, inventory_host=None):
        self.params = params
        self.setup, self.check = tools
        self.server = params['server']
        # Messages name the server as the inventory does, beside the address reached.
        self.label = self.server if inventory_host in (None, self.server) \
            else '%s (%s)' % (inventory_host, self.server)
        self.host, self.port = split_server(self.server)
        # What the module could not read, said under the host rather than guessed past.
        self.warnings = []
        parent = staging_parent()
        remove_abandoned(parent)
        self.staging = tempfile.mkdtemp(prefix=STAGING_PREFIX, dir=parent)
        self.held = hold_staging(self.staging)
        self.catch_stops()
        self.auth, self.password = auth_memory_files(params)
        self.fds = tuple(fd for fd in (self.auth, self.password) if fd is not None)
        self.samba_context = None
        self.share = None
        self.pid = os.getpid()
        self.reader = Reader(self)
        self.env = dict((k, v) for k, v in os.environ.items()
                        if not k.startswith('WINSHIM_'))
        self.env.update(WINSHIM_ROOT=os.path.join(self.staging, 'machine'),
                        WINSHIM_SPOOLER='samba', WINSHIM_SAMBA_HOST=self.server)
        for variable in ('PASSWD', 'PASSWD_FD', 'PASSWD_FILE'):
            self.env.pop(variable, None)  # the controller's own, which would win over ours
        if self.auth is not None:
            self.env['WINSHIM_SAMBA_AUTH'] = '/dev/fd/%d' % self.auth
        if self.password is not None:
            self.env['PASSWD_FILE'] = '/dev/fd/%d' % self.password
        if params['client_conf'] is not None:
            self.env['WINSHIM_SAMBA_CONF'] = params['client_conf']

    def catch_stops(self):
        """Till close(), the first SIGTERM, SIGINT or SIGHUP raises Interrupted, later ones are
        let pass, and the end of the process that started this one sends it SIGTERM. Ansible
        answers SIGINT by SIGTERM (more than once) to its workers, which would end this one at
        once and leave the setup running and the staging root behind; SIGTERM to Ansible ends
        Ansible alone. A signal the play ignores stays ignored."""
        self.stopped, self.started, self.handlers = None, False, {}
        try:
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                if signal.getsignal(signum) != signal.SIG_IGN:
                    self.handlers[signum] = signal.signal(signum, self.stop)
        except ValueError:
            return  # not the main thread, whose signals these are
        LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

    def stop(self, signum, frame):
        if self.stopped is None:
            self.stopped = signal.Signals(signum).name
            raise Interrupted(self.stopped)

    def close(self):
        self.stopped = self.stopped or 'closing'
        self.share = None
        self.reader.stop()
        for fd in self.fds:
            os.close(fd)
        shutil.rmtree(self.staging, ignore_errors=True)
        os.close(self.held)
        if self.handlers:
            LIBC.prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0)
        for signum, handler in self.handlers.items():
            signal.signal(signum, handler)

    def command(self, argv, **extra):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              pass_fds=self.fds, **extra)

    def drivers(self, sent=False):
        """The server's drivers: name -> (version, driver, data, config, digests of the three),
        the files by their last names; FleetError when the server cannot be listed (sent: the
        setup has run, so the message does not say that nothing was sent)."""
        listing = {}
        for version, name, driver, data, config in DRIVER_BLOCK.findall(
                self.rpcclient('enumdrivers 3 "Windows x64"', sent)):
            listing[name] = (version,) + tuple(last_name(f) for f in (driver, data, config))
        digests = self.digests(set(f for entry in listing.values() for f in entry[1:] if f))
        return dict((name, entry + tuple(digests.get(a_to_z_upper(f)) for f in entry[1:]))
                    for name, entry in listing.items())

    def samba(self):
        """(LoadParm, Credentials) for this server, made once a run: the client configuration
        given (else the system's), the port, and the logon held in this process's memory only."""
        if self.samba_context is None:
            try:
                from samba import credentials, param
            except ImportError:
                raise FleetError("Samba's Python bindings are not installed (Debian's "
                                 "python3-samba) for the Python Ansible runs under.")
            from samba.samba3 import param as samba3_param
            # The file binding (libsmb) reads the process's own Samba 3 configuration, which
            # nothing loads for it: unloaded, every connection is refused with
            # NT_STATUS_INVALID_PARAMETER_MIX. Each host's task runs in a worker process of its
            # own, so loading this host's configuration there touches no other host's.
            lp = param.LoadParm()
            for context in (lp, samba3_param.get_context()):
                if self.params['client_conf'] is not None:
                    context.load(self.params['client_conf'])
                else:
                    context.load_default()
            if self.port is not None:
                lp.set('smb ports', self.port)
            creds = credentials.Credentials()
            creds.guess(lp)
            if self.params['username'] is None and self.params['password'] is None:
                creds.set_anonymous()
            else:
                # In the order the setup's authentication file gives them, each read as Samba's
                # clients read that file: the user name parsed (DOMAIN\\user, user@realm), then
                # the password, then the domain, each later one winning.
                if self.params['username'] is not None:
                    creds.parse_string(self.params['username'])
                else:
                    creds.set_username('')
                creds.set_password(self.params['password'] or '')
                if self.params['domain'] is not None:
                    creds.set_domain(self.params['domain'])
            self.samba_context = (lp, creds)
        return self.samba_context

    @bounded('the driver listing')
    def listing_answered(self, listing):
        """FleetError unless the server answers a driver listing for the address reached, and
        agrees with the listing read. Behind a relay, a port forward or NAT, Samba answers a
        listing addressed to a name it does not take as its own with an empty list and
        success to rpcclient, and so to the setup, which would then remove nothing; asked
        itself, it refuses the same listing with 1797. Level 1, no buffer: only whether the
        server holds any driver is read (the 4.17 bindings cannot read such an answer past its
        first entry without crashing the process)."""
        lp, creds = self.samba()
        from samba import NTSTATUSError, WERRORError
        from samba.dcerpc import spoolss
        try:
            pipe = spoolss.spoolss('ncacn_np:%s' % self.host, lp, creds)
            count, _, _ = pipe.EnumPrinterDrivers('\\\\' + self.host, 'Windows x64', 1, None, 0)
            holds = count > 0
        except WERRORError as error:
            if error.args[0] == WERR_UNKNOWN_PRINTER_DRIVER:
                raise FleetError("The drivers on %s cannot be listed through this address, and "
                                 "nothing was sent: the server refuses a listing addressed to "
                                 "'%s' (%s), as it does behind a relay, a port forward or NAT; "
                                 "the setup would see no driver and remove none."
                                 % (self.label, self.host, error.args[1]))
            if error.args[0] != WERR_INSUFFICIENT_BUFFER:
                raise FleetError("The drivers on %s could not be listed, and nothing was sent: "
                                 "%s" % (self.label, error.args[1]))
            holds = True
        except (NTSTATUSError, RuntimeError) as error:
            raise FleetError("The drivers on %s could not be listed, and nothing was sent: %s"
                             % (self.label, error))
        if holds and not listing:
            raise FleetError("The drivers on %s cannot be listed, and nothing was sent: the "
                             "listing is empty while the server holds drivers." % self.label)

    def rpcclient(self, command, sent=False):
        """rpcclient's answer to command, in UTF-8, which spells every name (the setup's
        Windows-1252 cannot). Not the stand-in's spoolctl, whose session first writes a file of
        its own on [print$] (check mode would write, and a read-only share could not be
        checked); not the bindings, which cannot read a driver listing past its first entry
        (4.17) without crashing the process. FleetError when it fails."""
        argv = ['rpcclient', '--option=unix charset=UTF-8', '-c', command]
        argv += ['-A', '/dev/fd/%d' % self.auth] if self.auth is not None else ['-N']
        if self.port is not None:
            argv += ['-p', self.port]
        if self.params['client_conf'] is not None:
            argv += ['-s', self.params['client_conf']]
        where = ' after the setup ran' if sent else ', and nothing was sent'
        try:
            done = self.command(argv + [self.host], timeout=LISTING_SECONDS)
        except subprocess.TimeoutExpired:
            raise FleetError("The drivers on %s could not be listed%s: no answer in %d s"
                             % (self.label, where, LISTING_SECONDS))
        if done.returncode != 0:
            said = (done.stdout + done.stderr).decode('utf-8', 'replace')
            raise FleetError("The drivers on %s could not be listed%s: %s"
                             % (self.label, where, ' '.join(said.split())))
        # The answer alone: what rpcclient logs on stderr is no part of the listing.
        return done.stdout.decode('utf-8', 'replace')

    @staticmethod
    def unnamable(listing):
        """The earlier drivers the setup cannot name: its Windows-1252 listing hands out a name
        the code page cannot spell with stand-in letters, so a deletion by that name is refused
        (1797) and the driver stays."""
        return set(name for name in listing if removed_by_setup(name) and not spellable(name))

    @bounded('the printers')
    def printers(self, every=False):
        """The server's printers: queue -> the driver it names (every: those that name none
        too, with ''); FleetError when they cannot be read (a guess of none would predict
        removing a driver a printer uses).

        The printers are the server's print queue shares (srvsvc), each asked for its driver on
        a handle of its own (GetPrinter, level 2). Not EnumPrinters: Samba's Python bindings
        (4.17) hand back its answer as a list whose second entry crashes the process when read,
        and this runs in Ansible's worker."""
        lp, creds = self.samba()
        from samba import NTSTATUSError, WERRORError
        from samba.dcerpc import spoolss, srvsvc
        used = {}
        try:
            shares = srvsvc.srvsvc('ncacn_np:%s' % self.host, lp, creds)
            container = srvsvc.NetShareInfoCtr()
            container.level = 1
            container.ctr = srvsvc.NetShareCtr1()
            found, _, _ = shares.NetShareEnumAll('\\\\' + self.host, container, 0xFFFFFFFF,
                                                 0)
            queues = [share.name for share in found.ctr.array or []
                      if share.type & 0xFFFF == srvsvc.STYPE_PRINTQ]
            pipe = spoolss.spoolss('ncacn_np:%s' % self.host, lp, creds)
            for queue in queues:
                handle = pipe.OpenPrinter('\\\\%s\\%s' % (self.host, queue), None,
                                          spoolss.DevmodeContainer(), PRINTER_ACCESS_USE)
                try:
                    printer = self.printer_info(pipe, handle)
                finally:
                    pipe.ClosePrinter(handle)
                if printer.drivername or every:
                    used[queue] = printer.drivername or ''
        except (NTSTATUSError, WERRORError, RuntimeError) as error:
            raise FleetError("The printers on %s could not be read: %s" % (self.label, error))
        return used

    @staticmethod
    def printer_info(pipe, handle):
        """GetPrinter's level 2 for handle, in a buffer grown until it fits (its needed size is
        not told with the refusal)."""
        from samba import WERRORError
        offered = 1 << 12
        while True:
            try:
                printer, _ = pipe.GetPrinter(handle, 2, bytes(offered), offered)
                return printer
            except WERRORError as error:
                if error.args[0] != WERR_INSUFFICIENT_BUFFER or offered >= 1 << 24:
                    raise
                offered *= 4

    @bounded('a printer pointed at its driver')
    def point_printers(self, pairs):
        """Points each printer (queue, driver) of pairs at its driver, as rpcclient's setdriver
        and Set-Printer -DriverName do: SetPrinter at level 2 with the printer's other settings
        as GetPrinter gives them, over one connection. Through the bindings, so that any name
        goes whole (a command line could not quote every one). The queues pointed, in order;
        FleetError, with those in extra['pointed'], at the first the server refuses."""
        lp, creds = self.samba()
        from samba import NTSTATUSError, WERRORError
        from samba.dcerpc import security, spoolss
        done = []
        queue = pairs[0][0] if pairs else None
        try:
            pipe = spoolss.spoolss('ncacn_np:%s' % self.host, lp, creds)
            for queue, driver in pairs:
                handle = pipe.OpenPrinter('\\\\%s\\%s' % (self.host, queue), None,
                                          spoolss.DevmodeContainer(), PRINTER_ALL_ACCESS)
                try:
                    printer = self.printer_info(pipe, handle)
                    info = spoolss.SetPrinterInfo2()
                    for field in SET_PRINTER_FIELDS:
                        setattr(info, field, getattr(printer, field))
                    info.drivername = driver
                    container = spoolss.SetPrinterInfoCtr()
                    container.level = 2
                    container.info = info
                    # No devmode and no security descriptor: the printer keeps its own.
                    pipe.SetPrinter(handle, container, spoolss.DevmodeContainer(),
                                    security.sec_desc_buf(), 0)
                finally:
                    pipe.ClosePrinter(handle)
                done.append(queue)
        except (NTSTATUSError, WERRORError, RuntimeError) as error:
            raise FleetError("The printer '%s' on %s could not be pointed at its driver: %s"
                             % (queue, self.label, error), pointed=done)
        return done

    @bounded("the registered files' bytes")
    def digests(self, names):
        """SHA-256 of each registered file in [print$]/x64/3/, by its name upper-cased A-Z (the
        share ignores case), all read over one connection; a file that could not be read has
        none."""
        names = sorted(n for n in names if not set(n) & set('"\\/;\r\n'))
        if not names:
            return {}
        if self.port not in (None, '445'):
            # Samba's libsmb binding (Conn) takes no port and ignores 'smb ports': it tries 445
            # and 139 only. On another port smbclient, which takes -p, reads the files.
            return self.digests_by_smbclient(names)
        lp, creds = self.samba()
        from samba import NTSTATUSError
        from samba.samba3 import libsmb_samba_internal as libsmb
        found = {}
        try:
            # One connection serves the listing before the setup's run and the one after it.
            if self.share is None:
                self.share = libsmb.Conn(self.host, 'print$', lp, creds)
        except (NTSTATUSError, RuntimeError) as error:
            self.warnings.append("%s: the registered files' bytes could not be read: %s"
                                 % (self.label, error))
            return found
        for name in names:
            try:
                data = self.share.loadfile('x64\\3\\' + name)
            except (NTSTATUSError, RuntimeError) as error:
                self.warnings.append("%s: [print$]/x64/3/%s could not be read: %s"
                                     % (self.label, name, error))
                continue
            found[a_to_z_upper(name)] = hashlib.sha256(data).hexdigest()
        return found

    def digests_by_smbclient(self, names):
        folder = tempfile.mkdtemp(dir=self.staging)
        commands = ['prompt OFF', 'cd x64/3'] + [
            'get "%s" "%s"' % (name, os.path.join(folder, str(i))) for i, name in enumerate(names)]
        argv = ['smbclient', '//%s/print$' % self.host, '-p', self.port, '-c', '; '.join(commands)]
        argv += ['-A', '/dev/fd/%d' % self.auth] if self.auth is not None else ['-N']
        if self.params['client_conf'] is not None:
            argv += ['-s', self.params['client_conf']]
        if ':' in self.host:
            argv += ['-I', self.host]
        self.command(argv)
        found = {}
        for i, name in enumerate(names):
            try:
                with open(os.path.join(folder, str(i)), 'rb') as f:
                    found[a_to_z_upper(name)] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.warnings.append("%s: [print$]/x64/3/%s could not be read" % (self.label, name))
        shutil.rmtree(folder, ignore_errors=True)
        return found

    def stage(self):
        """The folder's files and the setup in a folder of this run's own: the setup finds its
        files beside its own real path."""
        folder = os.path.join(self.staging, 'folder')
        os.mkdir(folder)
        for name in setup_files(self.params['folder']):
            link_or_copy(os.path.join(self.params['folder'], name), os.path.join(folder, name))
        setup = os.path.join(folder, 'folvane-setup')
        link_or_copy(os.path.realpath(self.setup), setup)
        return setup

    def install(self):
        """The setup's run report; FleetError when it left none. Interrupted, the setup is sent
        SIGTERM (it puts back the drivers it deleted and writes its report) and its process
        group killed once it ended or STOP_SECONDS passed."""
        self.env.update(WINSHIM_ANSWERS='ok', WINSHIM_REPORT=self.report_path())
        setup = self.stage()
        parent = multiprocessing.parent_process()
        if parent is not None and parent.pid != os.getppid():
            raise Interrupted('SIGTERM')  # Ansible ended before PR_SET_PDEATHSIG was set
        with tempfile.TemporaryFile(dir=self.staging) as stderr:
            self.started = True
            done = subprocess.Popen([setup, 'quiet'], cwd=self.staging, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=stderr, preexec_fn=own_group_ended_with_parent,
                                    pass_fds=self.fds + (self.held,))
            try:
                done.wait()
            except Interrupted:
                done.terminate()
                try:
                    done.wait(STOP_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
                raise
            finally:
                try:
                    os.killpg(done.pid, signal.SIGKILL)  # what it left, or itself past the time
                except OSError:
                    pass
                done.wait()
            stderr.seek(0)
            said = stderr.read().decode('utf-8', 'replace').strip()
        report = self.report()
        if report is None:
            raise FleetError("The setup left no run report for %s (exit status %d): %s"
                             % (self.label, done.returncode, said))
        return report

    def report_path(self):
        return os.path.join(self.staging, 'report.json')

    def report(self):
        try:
            with open(self.report_path(), 'rb') as f:
                return json.loads(f.read().decode('utf-8'))
        except (OSError, ValueError):
            return None


def spellable(name):
    try:
        name.encode('cp1252')
        return True
    except UnicodeEncodeError:
        return False


def same_name(a, b):
    # Samba takes driver names equal without regard to case (A-Z at least).
    return a_to_z_upper(a) == a_to_z_upper(b)


def predict(before, in_use, document, unnamable=()):
    """What a run would do, from the server's drivers, the drivers its printers name, the
    checker's document and the listed names that name no driver (unnamable): (removed, kept,
    registered, after) with after as drivers() would list it, digests of the folder's bytes."""
    def digest(path):
        with open(path, 'rb') as f:
            return hashlib.sha256(f.read()).hexdigest()
    upper_files = dict((a_to_z_upper(os.path.basename(p)), p) for p in document['driver_files'])
    driver = upper_files.get(DRIVER_FILE)
    config = upper_files.get(CONFIG_FILE)
    earlier = [name for name in before if removed_by_setup(name)]
    removed, kept = [], []
    for name in earlier:
        if any(same_name(name, used) for used in in_use):
            kept.append(dict(name=name, code=IN_USE_CODE, text=IN_USE_TEXT))
        elif name in unnamable:
            kept.append(dict(name=name, code=UNKNOWN_CODE, text=UNKNOWN_TEXT))
        else:
            removed.append(name)
    after = dict((name, entry) for name, entry in before.items() if name not in removed)
    registered = []
    for ppd in document['ppds']:
        name = driver_name(ppd['name'])
        # The setup names the driver and configuration files in capitals whatever the folder's
        # spelling, and the data file as the folder spells it.
        files = [DRIVER_FILE, os.path.basename(ppd['file']), CONFIG_FILE]
        registered.append({'name': name, 'driver': files[0], 'data': files[1],
                           'config': files[2]})
        for old in [n for n in after if same_name(n, name)]:
            del after[old]
        after[name] = ('3',) + tuple(files) + tuple(digest(p) for p in (driver, ppd['file'],
                                                                       config))
    return removed, kept, registered, after


def differences(before, after, printers, expected, report, unnamable=()):
    """What the server holds after a run that differs from what the run was to leave, one
    sentence each: an earlier driver still there that no printer names, a driver of the folder
    not registered with the folder's files and bytes, a printer naming a driver the run
    removed, a removal that failed for another reason than a printer using the driver."""
    said = []
    named = set(a_to_z_upper(d) for d in printers.values())
    restored = set((report or {}).get('restored', []))
    for name in before:
        if removed_by_setup(name) and name in after and a_to_z_upper(name) not in named \
                and name not in unnamable and not any(same_name(name, n) for n in expected):
            if name in restored:
                said.append("the earlier driver '%s' was put back after the run failed" % name)
            else:
                said.append("the earlier driver '%s' is still there and no printer uses it"
                            % name)
    for name, wanted in sorted(expected.items()):
        held = [n for n in after if same_name(n, name)]
        if not held:
            said.append("the driver '%s' is not registered" % name)
        elif after[held[0]][:4] != wanted[:4]:
            said.append("the driver '%s' is registered with %s, not %s"
                        % (name, ', '.join(after[held[0]][1:4]), ', '.join(wanted[1:4])))
        elif after[held[0]][4:] != wanted[4:]:
            unlike = [f for f, got, want in zip(wanted[1:4], after[held[0]][4:], wanted[4:])
                      if got != want]
            said.append("the driver '%s' has files whose bytes are not the folder's: %s"
                        % (name, ', '.join(unlike)))
    holds = set(a_to_z_upper(n) for n in after)
    for queue, driver in sorted(printers.items()):
        if a_to_z_upper(driver) not in holds and any(same_name(driver, n) for n in before):
            said.append("the printer '%s' names the driver '%s', which the run removed"
                        % (queue, driver))
    for entry in (report or {}).get('kept', []):
        # A name the setup cannot spell comes back to it with stand-in letters that name no
        # driver (1797): no run can remove it, and the driver itself is kept above.
        if entry.get('code') != IN_USE_CODE and not (entry.get('code') == UNKNOWN_CODE
                                                     and unnamable
                                                     and entry['name'] not in before):
            said.append("the removal of '%s' failed: %s (%s)"
                        % (entry['name'], entry.get('text') or 'no text', entry.get('code')))
    return said


def listed_names(drivers):
    return sorted(drivers, key=lambda name: (a_to_z_upper(name), name))


def failure_text(report, server):
    """The message of a run that did not install: the box's text, then the cause behind it as
    the stand-in writes it under the box (OPERATION: PATH: CAUSE -> CODE)."""
    failure = report.get('failure')
    if failure is None:
        return "Setup %s on %s." % (report['outcome'], server)
    text = "Setup %s on %s" % (report['outcome'], server)
    if failure.get('driver'):
        text += ' at "%s"' % failure['driver']
    text += ': %s' % failure.get('text')
    cause = ': '.join(failure[k] for k in ('operation', 'path', 'cause') if failure.get(k))
    code = failure.get('code')
    if cause and code is not None:
        text += ' (%s -> %s)' % (cause, code)
    elif cause or code is not None:
        text += ' (%s)' % (cause or 'code %s' % code)
    return text


def diff_text(drivers):
    """The drivers as --diff shows them: each name, then its files with the start of their
    SHA-256, so that a file whose bytes alone change shows."""
    lines = []
    for name in listed_names(drivers):
        lines.append(name + '\n')
        entry = drivers[name]
        for file_name, digest in zip(entry[1:4], entry[4:7]):
            lines.append('    %s %s\n' % (file_name, 'sha256:' + digest[:16] if digest
                                          else '(bytes not read)'))
    return ''.join(lines)


def check_printers(mapping):
    """The option printers' own faults (queue -> model, each a name), a FleetError before
    anything is run or sent."""
    if mapping is None:
        return
    if not isinstance(mapping, dict):
        raise FleetError("The option printers maps print queues to model names; it is a %s."
                         % type(mapping).__name__)
    seen = {}
    for queue, model in mapping.items():
        if not isinstance(queue, str) or not queue or not isinstance(model, str) or not model:
            raise FleetError("The option printers maps a print queue to a model name; %r: %r "
                             "is not a name and a name." % (queue, model))
        if '\0' in queue + model:
            raise FleetError("The option printers holds a NUL byte (queue '%s')." % queue)
        # Samba takes share names equal whatever their letter case.
        other = seen.setdefault(a_to_z_upper(queue), queue)
        if other != queue:
            raise FleetError("The option printers names one queue twice: '%s' and '%s'."
                             % (other, queue))


def plan_printers(run, document, mapping):
    """Each queue of mapping as (the queue as the server spells it, the driver it names now,
    the model as the folder's PPD names it), by queue, letter case aside; FleetError naming
    the host, before anything is sent, when a queue is not a printer of the server or a model
    is not a driver the folder registers."""
    models = dict((a_to_z_upper(driver_name(p['name'])), driver_name(p['name']))
                  for p in document['ppds'])
    queues = run.printers(every=True)
    held = dict((a_to_z_upper(q), q) for q in queues)
    plan, wrong = [], []
    for queue, model in sorted(mapping.items(), key=lambda item: a_to_z_upper(item[0])):
        on_server = held.get(a_to_z_upper(queue))
        if on_server is None:
            wrong.append("the printer '%s' is not on the server (its printers: %s)"
                         % (queue, ', '.join(sorted(queues)) or 'none'))
        if a_to_z_upper(model) not in models:
            wrong.append("the model '%s' (for the printer '%s') is not one the folder holds "
                         "(its models: %s)" % (model, queue, ', '.join(sorted(models.values()))))
        elif on_server is not None:
            plan.append((on_server, queues[on_server], models[a_to_z_upper(model)]))
    if wrong:
        raise FleetError("The printers of %s cannot be pointed at the drivers, and nothing was "
                         "sent: %s." % (run.label, '; '.join(wrong)))
    return plan


def pointed_moves(plan, queues):
    """The moves of plan, {queue, before, after}, of the printers queues names."""
    return [dict(queue=q, before=old, after=model) for q, old, model in plan
            if not same_name(old, model) and q in queues]


def point_printers(run, result, plan, check_mode, first=()):
    """Points the printers of plan that name another driver than their model, but those of
    first pointed before the run, once the drivers were installed (in check mode, says which
    it would), into result['pointed'] as {queue, before, after}; then reads them back: a
    printer not naming its model fails the host. Whether a printer's driver changed."""
    moves = [dict(queue=q, before=old, after=model) for q, old, model in plan
             if not same_name(old, model)]
    if check_mode:
        result['pointed'] = moves
        return bool(moves)
    pointed = list(first)
    try:
        pointed += run.point_printers([(m['queue'], m['after']) for m in moves
                                       if m['queue'] not in first])
        now = run.printers(every=True)
    except FleetError as error:
        pointed += error.extra.get('pointed', [])
        result.update(failed=True, msg=error.msg)
        result['pointed'] = [m for m in moves if m['queue'] in pointed]
        return bool(pointed)
    result['pointed'] = moves
    said = ["the printer '%s' names '%s', not '%s'" % (q, now.get(q, ''), model)
            for q, _, model in plan if not same_name(now.get(q, ''), model)]
    if said:
        result.update(failed=True, msg="%s does not hold what the run was to leave: %s."
                                       % (run.label, '; '.join(said)))
    return bool(moves)


def printers_diff(run, plan, result):
    """The printers of plan as --diff shows them, each 'queue: driver', before and after."""
    after = dict((m['queue'], m['after']) for m in result.get('pointed', []))
    return dict(before_header='%s: printers' % run.label,
                after_header='%s: printers' % run.label,
                before=''.join('%s: %s\n' % (q, old or '(none)') for q, old, _ in plan),
                after=''.join('%s: %s\n' % (q, after.get(q, old) or '(none)')
                              for q, old, _ in plan))


def install_folder(params, check_mode=False, diff=False, inventory_host=None):
    """The module's result for one host, as a dict: 'failed' and 'msg' on a failure, 'warnings'
    for the drivers the server kept and what the module could not read. The verdict is what
    the server holds after the run, read back and compared with what the run was to leave."""
    result = dict(changed=False, removed=[], kept=[], registered=[])
    try:
        check_options(params)
        check_printers(params.get('printers'))
        tools = find_tools(params['setup'])
        document, findings = gate(tools[1], params['folder'])
        result['findings'] = findings
        run = Run(params, tools, inventory_host)
    except FleetError as error:
        result.update(error.extra, failed=True, msg=error.msg)
        return result
    lock = None
    try:
        try:
            # Held from the listing the prediction starts from to the read-back of the verdict.
            try:
                lock = ServerLock(run.host, run.port)
                lock.take()
            except OSError as error:
                raise FleetError("The lock for %s could not be taken: %s" % (run.label, error))
            before = run.drivers()
            run.listing_answered(before)
            printers = run.printers()
            plan = plan_printers(run, document, params['printers']) \
                if params.get('printers') else []
        except FleetError as error:
            if 'nothing was sent' not in error.msg:
                error.msg += ', and nothing was sent.'
            result.update(failed=True, msg=error.msg)
            return result
        unnamable = run.unnamable(before)
        # A queue pointed at a model the server already holds is pointed before the setup runs:
        # the driver it named until then is then in use no more, and the setup removes it in
        # this run rather than keep it (in use) until the next.
        first = [(queue, model) for queue, old, model in plan if not same_name(old, model)
                 and any(same_name(model, name) for name in before)]
        in_use = dict(printers)
        in_use.update(first)
        done_first = {}
        removed, kept, registered, expected = predict(before, in_use.values(), document,
                                                      unnamable)
        if expected == before:
            # A server in step is not touched: a run would delete and register again every
            # driver, and every Windows client would fetch them anew.
            result['kept'] = kept
            after = expected
        elif check_mode:
            result.update(removed=removed, kept=kept, registered=registered)
            after = expected
        else:
            if first:
                try:
                    run.point_printers(first)
                except FleetError as error:
                    done = error.extra.get('pointed', [])
                    result.update(failed=True, changed=bool(done),
                                  msg=error.msg + '; the setup was not run.',
                                  pointed=pointed_moves(plan, done))
                    return result
            wanted = dict((r['name'], expected[r['name']]) for r in registered)
            after = run_setup(run, result, before, wanted, unnamable)
            if after is None:
                result['pointed'] = pointed_moves(plan, dict(first))
                return result
            done_first = dict(first)
        # The other printers are pointed once their drivers are there, never after a failed
        # run.
        if plan and not result.get('failed'):
            pointed = point_printers(run, result, plan, check_mode, done_first)
        else:
            pointed = bool(done_first)
            if plan:
                result['pointed'] = pointed_moves(plan, done_first)
        # A failed run that put back what it had deleted leaves the same names and bytes, but
        # each driver it put back was deleted and registered anew: the server was changed.
        result['changed'] = before != after or bool(result.get('restored')) or bool(pointed)
        result['drivers'] = listed_names(after)
        if diff:
            result['diff'] = dict(
                before_header='%s: drivers' % run.label, after_header='%s: drivers' % run.label,
                before=diff_text(before), after=diff_text(after))
            if plan:
                result['diff'] = [result['diff'], printers_diff(run, plan, result)]
        return result
    except FleetError as error:
        result.update(error.extra, failed=True, msg=error.msg)
        return result
    except Interrupted as stop:
        report = run.report() if run.started else None
        result.update(failed=True, changed=run.started,
                      msg='The play was interrupted (%s) on %s: %s.' % (
                          stop, run.label, 'nothing was sent' if not run.started else
                          "the setup's run ended %s" % report['outcome'] if report else
                          'the setup left no run report'))
        if report:
            result.update((key, report[key]) for key in ('removed', 'kept', 'registered'))
            result.update(restored=report.get('restored', []),
                          lost=[lost['name'] for lost in report.get('lost', [])])
        return result
    finally:
        result['warnings'] = ["%s kept the earlier driver '%s': %s (%s)"
                              % (run.label, k['name'], k['text'], k['code'])
                              for k in result['kept']] + run.warnings
        run.close()
        if lock is not None:
            lock.release()


def run_setup(run, result, before, wanted, unnamable):
    """Runs the setup and judges the server's state after it into result; the server's drivers
    after the run, or None when they could not be listed (the host then failed, changed: the
    setup ran, and what it changed is not known)."""
    failures = []
    report = None
    try:
        report = run.install()
    except FleetError as error:
        failures.append(error.msg)
    if report is not None:
        result.update(removed=report['removed'], kept=report['kept'],
                      registered=report['registered'])
        if report['outcome'] != 'installed':
            failures.append(failure_text(report, run.label))
            # The earlier drivers the failed run deleted and registered again.
            result['restored'] = report.get('restored', [])
    try:
        after = run.drivers(sent=True)
        printers = run.printers()
    except FleetError as error:
        result.update(changed=True, failed=True, msg='; '.join(failures + [error.msg]))
        return None
    said = differences(before, after, printers, wanted, report, unnamable)
    if said:
        failures.append("%s does not hold what the run was to leave: %s."
                        % (run.label, '; '.join(said)))
    if failures:
        result.update(failed=True, msg=' '.join(failures),
                      lost=listed_names(set(before) - set(after)))
    return after
