# -*- coding: utf-8 -*-
"""One driver folder installed on one Samba print server, as the samba_drivers module does it:
the folder checked first, a staging root of the run's own, the credentials in a memory file, the
server's drivers listed and their files' bytes read before and after, the verdict taken from the
setup's run report.

Shared by the module (plugins/modules/samba_drivers.py) and its action plugin, which runs it in
the controller's own process so that the module's arguments, the password among them, are never
written to a module file on disk.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile

ARGUMENT_SPEC = dict(
    folder=dict(type='path', required=True),
    setup=dict(type='path'),
    server=dict(type='str'),
    username=dict(type='str'),
    password=dict(type='str', no_log=True),
    domain=dict(type='str'),
    client_conf=dict(type='path'),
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
# A buffer too small for the answer.
PRINTER_ACCESS_USE = 0x8
WERR_INSUFFICIENT_BUFFER = 122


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
    """(setup, folvane-check, spoolctl): the setup given or the packaged one, the other two beside
    the setup's real path (a build puts all three in build/bin/), else on PATH."""
    if setup is None:
        setup = PACKAGED_SETUP if os.path.exists(PACKAGED_SETUP) else shutil.which('folvane-setup')
        if setup is None:
            raise FleetError("No folvane-setup was found (neither %s nor one on PATH); name it "
                             "with the option setup." % PACKAGED_SETUP)
    if not (os.path.isfile(setup) and os.access(setup, os.X_OK)):
        raise FleetError("The setup '%s' is not an executable file." % setup)
    beside = os.path.dirname(os.path.realpath(setup))
    tools = [setup]
    for name in ('folvane-check', 'spoolctl'):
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


def auth_memory_file(params):
    """A memory file (no disk) with the logon, mode 0600 as the stand-in requires; None when no
    credential was given. The descriptor is closed by the caller."""
    lines = ['%s = %s\n' % (key, params[key]) for key in ('username', 'password', 'domain')
             if params[key] is not None]
    if not lines:
        return None
    fd = os.memfd_create('folvane-logon', os.MFD_CLOEXEC)
    os.fchmod(fd, 0o600)
    data = ''.join(lines).encode('utf-8')
    while data:
        data = data[os.write(fd, data):]
    return fd


def unescape_listing(field):
    """A field of spoolctl's listing, whose \\ CR LF TAB it writes as \\\\ \\r \\n \\t."""
    return re.sub(r'\\(.)', lambda m: {'r': '\r', 'n': '\n', 't': '\t'}.get(m.group(1),
                                                                          m.group(1)), field)


def last_name(path):
    return path.replace('/', '\\').rsplit('\\', 1)[-1]


class Run:
    """One host's run: its staging root, environment and the server's state."""

    def __init__(self, params, tools):
        self.params = params
        self.setup, self.check, self.spoolctl = tools
        self.server = params['server']
        self.host, self.port = split_server(self.server)
        self.staging = tempfile.mkdtemp(prefix='folvane-fleet-')
        self.auth = auth_memory_file(params)
        self.samba_context = None
        self.share = None
        self.env = dict((k, v) for k, v in os.environ.items()
                        if not k.startswith('WINSHIM_'))
        self.env.update(WINSHIM_ROOT=os.path.join(self.staging, 'machine'),
                        WINSHIM_SPOOLER='samba', WINSHIM_SAMBA_HOST=self.server)
        if self.auth is not None:
            self.env['WINSHIM_SAMBA_AUTH'] = '/dev/fd/%d' % self.auth
        if params['client_conf'] is not None:
            self.env['WINSHIM_SAMBA_CONF'] = params['client_conf']

    def close(self):
        self.share = None
        if self.auth is not None:
            os.close(self.auth)
        shutil.rmtree(self.staging, ignore_errors=True)

    def command(self, argv, **extra):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              pass_fds=() if self.auth is None else (self.auth,), **extra)

    def drivers(self):
        """The server's drivers: name -> (version, driver, data, config, digests of the three),
        the files by their last names; FleetError when the server cannot be listed."""
        done = self.command([self.spoolctl, 'list'])
        if done.returncode != 0:
            said = done.stderr.decode('utf-8', 'replace').strip()
            raise FleetError("The drivers on %s could not be listed, and nothing was sent: %s"
                             % (self.server, said.replace('spoolctl: list: ', '', 1)))
        listing = {}
        for line in done.stdout.decode('utf-8', 'replace').split('\n'):
            if line:
                fields = [unescape_listing(f) for f in line.split('\t')]
                listing[fields[0]] = (fields[1],) + tuple(last_name(f) for f in fields[2:5])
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
                creds.set_username(self.params['username'] or '')
                creds.set_password(self.params['password'] or '')
                if self.params['domain'] is not None:
                    creds.set_domain(self.params['domain'])
            self.samba_context = (lp, creds)
        return self.samba_context

    def drivers_in_use(self):
        """The drivers the server's printers use, which a removal would be refused for; none
        known when the printers cannot be listed.

        The printers are the server's print queue shares (srvsvc), each asked for its driver on
        a handle of its own (GetPrinter, level 2). Not EnumPrinters: Samba's Python bindings
        (4.17) hand back its answer as a list whose second entry crashes the process when read,
        and this runs in Ansible's worker."""
        lp, creds = self.samba()
        from samba import NTSTATUSError, WERRORError
        from samba.dcerpc import spoolss, srvsvc
        used = set()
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
                if printer.drivername:
                    used.add(printer.drivername)
        except (NTSTATUSError, WERRORError, RuntimeError):
            return set()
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
        except (NTSTATUSError, RuntimeError):
            return found
        for name in names:
            try:
                data = self.share.loadfile('x64\\3\\' + name)
            except (NTSTATUSError, RuntimeError):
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
                pass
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
        """The setup's run report; FleetError when it left none."""
        report = os.path.join(self.staging, 'report.json')
        self.env.update(WINSHIM_ANSWERS='ok', WINSHIM_REPORT=report)
        done = self.command([self.stage(), 'quiet'], cwd=self.staging)
        try:
            with open(report, 'rb') as f:
                return json.loads(f.read().decode('utf-8'))
        except (OSError, ValueError):
            raise FleetError("The setup left no run report for %s (exit status %d): %s"
                             % (self.server, done.returncode,
                                done.stderr.decode('utf-8', 'replace').strip()))


def predict(before, in_use, document):
    """What a run would do, from the server's drivers, those its printers use and the checker's
    document: (removed, kept, registered, after) with after as drivers() would list it, digests
    of the folder's bytes."""
    def digest(path):
        with open(path, 'rb') as f:
            return hashlib.sha256(f.read()).hexdigest()
    upper_files = dict((a_to_z_upper(os.path.basename(p)), p) for p in document['driver_files'])
    driver = upper_files.get('PSCRIPT.DLL')
    config = upper_files.get('PSCRPTUI.DLL')
    earlier = [name for name in before if removed_by_setup(name)]
    removed = [name for name in earlier if name not in in_use]
    kept = [dict(name=name, code=IN_USE_CODE, text=IN_USE_TEXT)
            for name in earlier if name in in_use]
    after = dict((name, entry) for name, entry in before.items() if name not in removed)
    registered = []
    for ppd in document['ppds']:
        name = driver_name(ppd['name'])
        files = [os.path.basename(p) for p in (driver, ppd['file'], config)]
        registered.append({'name': name, 'driver': files[0], 'data': files[1],
                           'config': files[2]})
        after[name] = ('3',) + tuple(files) + tuple(digest(p) for p in (driver, ppd['file'],
                                                                       config))
    return removed, kept, registered, after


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


def install_folder(params, check_mode=False, diff=False):
    """The module's result for one host, as a dict: 'failed' and 'msg' on a failure, 'warnings'
    for the drivers the server kept."""
    result = dict(changed=False, removed=[], kept=[], registered=[], drivers=[])
    try:
        check_options(params)
        tools = find_tools(params['setup'])
        document, findings = gate(tools[1], params['folder'])
        result['findings'] = findings
        run = Run(params, tools)
    except FleetError as error:
        result.update(error.extra, failed=True, msg=error.msg)
        return result
    try:
        try:
            before = run.drivers()
        except FleetError as error:
            result.update(failed=True, msg=error.msg)
            return result
        if check_mode:
            removed, kept, registered, after = predict(before, run.drivers_in_use(), document)
            result.update(removed=removed, kept=kept, registered=registered)
        else:
            try:
                report = run.install()
            except FleetError as error:
                report = None
                result.update(failed=True, msg=error.msg)
            if report is not None:
                result.update(removed=report['removed'], kept=report['kept'],
                              registered=report['registered'])
                if report['outcome'] != 'installed':
                    result.update(failed=True, msg=failure_text(report, run.server))
            try:
                after = run.drivers()
            except FleetError as error:
                # The setup ran: the server may have changed, and what it lost is not known.
                result['changed'] = True
                if not result.get('failed'):
                    result.update(failed=True, msg=error.msg)
                return result
            if result.get('failed'):
                result['lost'] = listed_names(set(before) - set(after))
        result['changed'] = before != after
        result['drivers'] = listed_names(after)
        if diff:
            result['diff'] = dict(
                before_header='%s: drivers' % run.server, after_header='%s: drivers' % run.server,
                before=''.join(n + '\n' for n in listed_names(before)),
                after=''.join(n + '\n' for n in listed_names(after)))
        result['warnings'] = ["%s kept the earlier driver '%s': %s (%s)"
                              % (run.server, k['name'], k['text'], k['code'])
                              for k in result['kept']]
        return result
    except FleetError as error:
        result.update(error.extra, failed=True, msg=error.msg)
        return result
    finally:
        run.close()
