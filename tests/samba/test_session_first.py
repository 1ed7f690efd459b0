"""Nothing changes on the server until the run can finish: the logon as Samba's own clients read
it, one reading for both of the setup's clients; a run that cannot open its whole session (the
client library broken, a name that does not resolve, settings that contradict each other) is
refused before its first deletion, and the server keeps every driver it had; so is a server where
the run's own operations would fail (an x64/3/ it may not write, renames refused, no room).
Against private smbds on 127.0.0.6, 127.0.0.14 and 127.0.0.15, started and stopped here.

Run: test_session_first.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import os
import subprocess
import unittest
from typing import NamedTuple, Optional

import machine
from comparison import OLD_FILES, put_old_files
from machine import FAILED, Machine, error_box, ppd, texts
from samba_server import SambaServer

HANG = 120
EARLIER = ["Kaldoran Old", "TAVIMOR Old"]
FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n",
         "A.PPD": ppd("Kaldoran A")}
# Variables Samba's clients read a logon from, none of which a row inherits from the test.
LOGON_VARIABLES = ("USER", "LOGNAME", "PASSWD", "PASSWD_FILE", "PASSWD_FD")

servers = {}


def setUpModule():
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    server = SambaServer("127.0.0.6")
    # The free space the server tells its clients, as a full [print$] would: what the file
    # "free" beside the script holds ("TOTAL FREE BLOCKSIZE", Samba's form), else a terabyte.
    script = os.path.join(server.base, "dfree")
    with open(script, "w") as f:
        f.write('#!/bin/sh\ncat "%s" 2>/dev/null || echo "1073741824 1073741824 1024"\n'
                % os.path.join(server.base, "free"))
    os.chmod(script, 0o755)
    server.share_options = "  dfree command = " + script
    servers["a"] = server.start()


def tearDownModule():
    for server in servers.values():
        server.stop()


class LogonMachine(Machine):
    """A machine whose runs see none of the test's own logon variables: only the row's, and the
    descriptor a row's PASSWD_FD names."""

    pass_fds = ()

    def env(self, answers):
        env = super().env(answers)
        for name in LOGON_VARIABLES:
            env.pop(name, None)
        env.update(self.logon)
        return env

    def run(self, *arguments, **options):
        return super().run(*arguments, pass_fds=self.pass_fds, **options)


def listed(server):
    answer = server.rpcclient('enumdrivers 1 "Windows x64"').stdout
    return sorted(line[len("\tDriver Name: ["):-1] for line in answer.splitlines()
                  if line.startswith("\tDriver Name: [") and line.endswith("]"))


def secret_file(server, name, text):
    path = os.path.join(server.base, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    return path


def password_descriptor(test, password):
    """A descriptor whose reading gives password and a line feed, as PASSWD_FD takes it."""
    read_end, write_end = os.pipe()
    os.write(write_end, (password + "\n").encode())
    os.close(write_end)
    test.addCleanup(os.close, read_end)
    return read_end


def machine_on(test, server, auth, logon, password=None):
    """A machine on server with the authentication file text auth (None: no file) and the logon
    variables logon, the earlier drivers registered on the server. password: the one a PASSWD_FD
    of the row gives (the server's unless given)."""
    password = server.password if password is None else password
    m = LogonMachine(test)
    m.hang = HANG
    server.clear()
    test.addCleanup(server.clear)
    server.register(EARLIER, OLD_FILES)
    m.variables = server.env()
    del m.variables["WINSHIM_SAMBA_AUTH"]
    if auth is not None:
        m.variables["WINSHIM_SAMBA_AUTH"] = secret_file(server, "row-auth", auth)
    fd = password_descriptor(test, password) if "PASSWD_FD" in logon else None
    m.pass_fds = (fd,) if fd is not None else ()
    m.logon = {k: v.format(user=server.user, password=server.password, fd=fd,
                           file=secret_file(server, "row-password", server.password + "\n"))
               for k, v in logon.items()}
    m.put_files(FILES)
    put_old_files(m)
    return m


class Logon(NamedTuple):
    label: str
    auth: Optional[str]  # the authentication file's text; None: no file
    logon: dict  # logon variables; {user}, {password}, {file} (a file holding the password)
    blank: str = ""  # added to the server's password for this row
    refused: bool = False  # True: a logon the server refuses; the run stops before any change
    leading: str = ""  # put before the server's password for this row


# Each a logon Samba's own clients read this way, and so must both of the setup's: accepted, or
# (a user the server does not know) refused by the first client, rpcclient, with nothing changed.
LOGONS = [
    Logon("keys in capitals", "Username = {user}\nPassword = {password}\n", {}),
    Logon("no username line: USER", "password = {password}\n", {"USER": "{user}"}),
    Logon("no username line: USER names an unknown user", "password = {password}\n",
          {"USER": "folvane-unknown"}, refused=True),
    Logon("no file: LOGNAME and no USER", None, {"LOGNAME": "{user}", "PASSWD": "{password}"}),
    Logon("PASSWD_FILE wins over a stale PASSWD", None,
          {"USER": "{user}", "PASSWD": "stale", "PASSWD_FILE": "{file}"}),
    Logon("a password ending in a blank", "username = {user}\npassword = {password}\n", {},
          blank=" "),
    Logon("CR LF line ends", "username = {user}\r\npassword = {password}\r\n", {}),
    Logon("username = user%password", "username = {user}%{password}\n", {}),
    Logon("blanks inside the keys", "user name = {user}\npass word = {password}\n", {}),
    Logon("PASSWD_FD", None, {"USER": "{user}", "PASSWD_FD": "{fd}"}),
    # Only a descriptor carries it: "password = " skips the blanks after the '='.
    Logon("a password beginning with a blank, from PASSWD_FD", None,
          {"USER": "{user}", "PASSWD_FD": "{fd}"}, leading=" "),
]


def set_password(server, password):
    subprocess.run(["smbpasswd", "-c", server.conf, "-s", server.user],
                   input="%s\n%s\n" % (password, password), text=True, check=True,
                   capture_output=True)


class LogonTest(unittest.TestCase):
    def test_both_clients_log_on_as_samba_reads_the_logon(self):
        server = servers["a"]
        for row in LOGONS:
            with self.subTest(row.label):
                password = row.leading + server.password + row.blank
                m = machine_on(self, server, row.auth and row.auth.format(user=server.user,
                                                                          password=password),
                               row.logon, password)
                if password != server.password:
                    set_password(server, password)
                try:
                    self.assertEqual(m.run("quiet", answers="").returncode, 0)
                finally:
                    # Before anything else: the fixture clears the server with its own.
                    if password != server.password:
                        set_password(server, server.password)
                if row.refused:
                    self.assertEqual(m.boxes(), [error_box(texts.ACCESS_DENIED), FAILED],
                                     m.causes())
                    self.assertTrue(m.causes()[0].endswith("NT_STATUS_LOGON_FAILURE -> 5"),
                                    m.causes())
                    self.assertEqual(listed(server), sorted(EARLIER))
                    continue
                self.assertEqual(m.boxes(), [], m.causes())
                self.assertEqual(listed(server), ["Kaldoran A"])


class Refusal(NamedTuple):
    label: str
    variables: dict  # over the server's; "" unsets one; {library} a folder with a broken one
    box: machine.Box
    cause: str  # ends the first cause in the trace


REFUSALS = [
    Refusal("wrong password", {"WINSHIM_SAMBA_AUTH": "{wrong}"}, error_box(texts.ACCESS_DENIED),
            "NT_STATUS_LOGON_FAILURE -> 5"),
    Refusal("client library broken", {"LD_LIBRARY_PATH": "{library}"},
            error_box("The specified module could not be found."),
            "file too short -> 126"),
    Refusal("a host name that does not resolve", {"WINSHIM_SAMBA_HOST": "printsrv9",
                                                  "WINSHIM_SAMBA_PORT": ""},
            error_box(texts.SPOOLER_UNAVAILABLE), "NT_STATUS_NOT_FOUND -> 1722"),
]


class SessionRefusalsTest(unittest.TestCase):
    def test_refused_before_the_first_deletion(self):
        server = servers["a"]
        library = os.path.join(server.base, "broken-library")
        os.makedirs(library, exist_ok=True)
        open(os.path.join(library, "libsmbclient.so.0"), "wb").close()
        fill = dict(wrong=server.wrong_auth_file(), library=library)
        self.addCleanup(os.remove, fill["wrong"])
        for row in REFUSALS:
            with self.subTest(row.label):
                m = machine_on(self, server, None, {})
                m.variables = server.env(**{k: v.format(**fill)
                                            for k, v in row.variables.items()})
                m.variables = {k: v for k, v in m.variables.items() if v}
                self.assertEqual(m.run("quiet", answers="").returncode, 0)
                self.assertEqual(m.boxes(), [row.box, FAILED], m.causes())
                causes = m.causes()
                self.assertTrue(causes and causes[0].startswith("EnumPrinterDriversA: ")
                                and causes[0].endswith(row.cause), causes)
                self.assertNotIn("DeletePrinterDriverA", open(m.trace).read())
                self.assertEqual(listed(server), sorted(EARLIER))


def freeze(test, folder):
    """folder refuses every change, to root too (the server's user here, whom no mode stops):
    as for an account that may not write it. Skips the row where the file system cannot."""
    if subprocess.run(["chattr", "+i", folder], capture_output=True).returncode != 0:
        test.skipTest("chattr +i is not supported on " + folder)
    test.addCleanup(subprocess.run, ["chattr", "-i", folder], check=True)


class FolderProofTest(unittest.TestCase):
    def test_registered_copies_folder_not_writable_refused_before_deleting(self):
        # Deleting a driver needs only the print operator's privilege, registering it a write in
        # x64/3/: proving x64/ alone, the run deleted both earlier drivers and registered none.
        server = servers["a"]
        m = machine_on(self, server, None, {})
        m.variables = server.env()
        freeze(self, os.path.join(server.share, "x64", "3"))
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [error_box(texts.ACCESS_DENIED), FAILED], m.causes())
        causes = m.causes()
        self.assertTrue(causes and causes[0].startswith("EnumPrinterDriversA: //")
                        and "/print$/x64/3: " in causes[0] and causes[0].endswith(" -> 5"),
                        causes)
        self.assertNotIn("DeletePrinterDriverA", open(m.trace).read())
        self.assertEqual(listed(server), sorted(EARLIER))
        # Nothing of the proof stays behind.
        self.assertEqual([n for n in os.listdir(os.path.join(server.share, "x64"))
                          if n.startswith("~folvane-")], [])

    def test_print_operator_who_may_write_only_the_upload_folder_refused_before_deleting(self):
        # The case as an admin meets it: root registered the earlier drivers and owns x64/3/; a
        # second account, given the print operator's privilege and an x64/ it may write, runs the
        # setup. The privilege suffices to delete both earlier drivers, not to register one.
        server = SambaServer("127.0.0.15").start()
        self.addCleanup(server.stop)
        password = "operator-" + server.password
        subprocess.run(["smbpasswd", "-c", server.conf, "-a", "-s", "nobody"],
                       input="%s\n%s\n" % (password, password), text=True, check=True,
                       capture_output=True)
        subprocess.run(["net", "--configfile", server.conf, "sam", "rights", "grant", "nobody",
                        "SePrintOperatorPrivilege"], check=True, capture_output=True)
        m = machine_on(self, server, "username = nobody\npassword = %s\n" % password, {})
        os.chmod(server.base, 0o711)
        os.chmod(os.path.join(server.share, "x64"), 0o777)
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [error_box(texts.ACCESS_DENIED), FAILED], m.causes())
        causes = m.causes()
        self.assertTrue(causes and causes[0].startswith("EnumPrinterDriversA: //")
                        and causes[0].endswith("/print$/x64/3: EACCES (Permission denied) -> 5"),
                        causes)
        with open(m.trace) as trace:
            self.assertNotIn("DeletePrinterDriverA", trace.read())
        self.assertEqual(listed(server), sorted(EARLIER))


class RenameProofTest(unittest.TestCase):
    """A share where the server refuses to rename a file (a library preloaded into it refuses
    every rename of a file), while files can still be created, written and removed there."""

    def test_a_share_that_refuses_renames_refused_before_deleting(self):
        # Each upload is renamed onto its name (Samba's client library replaces a file by removing
        # it, then renaming the new one): without the proof, both earlier drivers were deleted
        # before the first upload's rename was refused.
        shim = os.path.join(servers["a"].base, "no_rename.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_rename.c"),
                        "-ldl"], check=True)
        server = SambaServer("127.0.0.14", environment={"LD_PRELOAD": shim}).start()
        self.addCleanup(server.stop)
        m = machine_on(self, server, None, {})
        m.variables = server.env()
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        # The library tells the refused rename by the first answer it had ("a file of that name
        # exists"), as it does for an upload's.
        self.assertEqual(m.boxes(), [error_box("The file exists."), FAILED], m.causes())
        causes = m.causes()
        self.assertTrue(causes and causes[0].startswith("EnumPrinterDriversA: //")
                        and causes[0].endswith("/print$/x64: EEXIST (File exists) -> 80"), causes)
        self.assertNotIn("DeletePrinterDriverA", open(m.trace).read())
        self.assertEqual(listed(server), sorted(EARLIER))
        self.assertEqual([n for n in os.listdir(os.path.join(server.share, "x64"))
                          if n.startswith("~folvane-")], [])


def program_folder_bytes(m):
    return sum(os.path.getsize(os.path.join(m.source, n)) for n in os.listdir(m.source)
               if os.path.isfile(os.path.join(m.source, n)))


class FreeSpaceTest(unittest.TestCase):
    def test_share_without_room_for_twice_the_files_refused_before_deleting(self):
        # What is free, in KiB blocks, against the program folder's bytes: each file is sent,
        # then copied to x64/3/ by the registration. Too little for the second copy deleted both
        # earlier drivers and then failed with 112.
        server = servers["a"]
        free_file = os.path.join(server.base, "free")
        self.addCleanup(lambda: os.path.exists(free_file) and os.remove(free_file))
        for label, times, refused in [("room for the files twice", 2, False),
                                      ("room for the files once", 1, True)]:
            with self.subTest(label):
                m = machine_on(self, server, None, {})
                m.variables = server.env()
                need = program_folder_bytes(m)
                free = (need * times) // 1024 + 1
                with open(free_file, "w") as f:
                    f.write("%d %d 1024\n" % (free * 2, free))
                self.assertEqual(m.run("quiet", answers="").returncode, 0)
                if not refused:
                    self.assertEqual(m.boxes(), [], m.causes())
                    self.assertEqual(listed(server), ["Kaldoran A"])
                    continue
                self.assertEqual(m.boxes(), [error_box(texts.DISK_FULL), FAILED], m.causes())
                self.assertTrue(m.causes()[0].endswith(
                    "the run needs %d bytes (the program folder's %d, sent and then registered),"
                    " the share has %d free -> 112" % (2 * need, need, free * 1024)), m.causes())
                self.assertNotIn("DeletePrinterDriverA", open(m.trace).read())
                self.assertEqual(listed(server), sorted(EARLIER))


    def test_spoolctl_add_is_not_measured_by_its_own_folder(self):
        # spoolctl deletes nothing before it sends, and the folder it runs from is a build folder:
        # counted, it refused an add of two small files on a share with a megabyte free.
        server = servers["a"]
        free_file = os.path.join(server.base, "free")
        self.addCleanup(lambda: os.path.exists(free_file) and os.remove(free_file))
        m = machine_on(self, server, None, {})
        m.variables = server.env()
        free = 1024
        folder = os.path.dirname(m.programs.spoolctl)
        own = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)
                  if os.path.isfile(os.path.join(folder, name)))
        self.assertGreater(own, 2 * free * 1024)
        with open(free_file, "w") as f:
            f.write("%d %d 1024\n" % (free * 2, free))
        m.put("KD.DLL", b"driver\n", folder=m.driver_dir())
        m.put("K.PPD", ppd("Kaldoran K"), folder=m.driver_dir())
        m.spoolctl("add", "--driver", "KD.DLL", "--data", "K.PPD", "--config", "KD.DLL",
                   "Kaldoran K")
        self.assertIn("Kaldoran K", listed(server))


class SettingsClashTest(unittest.TestCase):
    def test_samba_settings_with_another_spooler(self):
        for spooler in ["", "sqlite"]:
            with self.subTest(spooler or "unset"):
                m = Machine(self)
                m.hang = HANG
                m.variables = {"WINSHIM_SAMBA_HOST": "printsrv1"}
                if spooler:
                    m.variables["WINSHIM_SPOOLER"] = spooler
                m.put_files(FILES)
                self.assertEqual(m.run("quiet", answers="").returncode, 0)
                self.assertEqual(m.boxes(), [error_box(texts.INVALID_PARAMETER), FAILED],
                                 m.causes())
                self.assertIn("WINSHIM_SAMBA_HOST is set but WINSHIM_SPOOLER is %s, not "
                              '"samba" -> 87' % ('"sqlite"' if spooler else "unset"),
                              m.causes()[0])
                # Nothing went into the store either.
                clash = m.variables
                m.variables = {}
                self.assertEqual(m.spoolctl("list").stdout, "")
                # spoolctl's busy, the store's alone, is refused the same way: the driver it
                # names stays free.
                m.spoolctl("add", "--driver", "PSCRIPT.DLL", "--data", "PSCRIPT.DLL", "--config",
                           "PSCRIPT.DLL", "Kaldoran Old")
                m.variables = clash
                busy = m.spoolctl("busy", "Kaldoran Old", check=False)
                self.assertEqual(busy.returncode, 1)
                self.assertIn(texts.INVALID_PARAMETER, busy.stderr)
                self.assertIn("WINSHIM_SAMBA_HOST is set but WINSHIM_SPOOLER", busy.stderr)
                m.variables = {}
                m.spoolctl("delete", "Kaldoran Old")

    def test_an_empty_samba_setting_is_no_setting(self):
        # A variable set to nothing, as a shell's "WINSHIM_SAMBA_HOST=" leaves it, names no
        # server: the run goes to the store as if it were unset.
        m = Machine(self)
        m.hang = HANG
        m.variables = {"WINSHIM_SAMBA_HOST": "", "WINSHIM_SAMBA_AUTH": ""}
        m.put_files(FILES)
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        self.assertIn("Kaldoran A", m.spoolctl("list").stdout)


FAKE_RPCCLIENT = """#!/bin/sh
{ printf 'argv:'; printf ' %s' "$@"; echo; echo environment:; env; echo descriptor 3:
  cat /dev/fd/3; echo descriptor 4:; cat "$PASSWD_FILE"; cat "$PASSWD_FILE"; } > "$FOLVANE_SEEN"
echo "Cannot connect to server.  Error was NT_STATUS_CONNECTION_REFUSED"
"""


class PasswordTest(unittest.TestCase):
    def test_the_password_reaches_rpcclient_in_memory_alone(self):
        # An rpcclient of the test's own, first on PATH, writes down what it was given.
        m = LogonMachine(self)
        m.hang = HANG
        fake = os.path.join(m.base, "fake")
        os.mkdir(fake)
        with open(os.path.join(fake, "rpcclient"), "w") as f:
            f.write(FAKE_RPCCLIENT)
        os.chmod(os.path.join(fake, "rpcclient"), 0o755)
        seen = os.path.join(m.base, "seen")
        password_file = os.path.join(m.base, "password")
        with open(password_file, "w") as f:
            f.write("right-4f1c \n")
        m.variables = {"WINSHIM_SPOOLER": "samba", "WINSHIM_SAMBA_HOST": "127.0.0.1",
                       "PATH": fake + ":" + os.environ["PATH"], "FOLVANE_SEEN": seen}
        m.logon = {"USER": "printadmin", "PASSWD": "stale-9d2e", "PASSWD_FILE": password_file}
        m.put_files(FILES)
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [error_box(texts.SPOOLER_UNAVAILABLE), FAILED], m.causes())
        with open(seen) as f:
            given = f.read()
        argv, rest = given.split("\nenvironment:\n")
        environment, descriptors = rest.split("\ndescriptor 3:\n")
        logon, password = descriptors.split("descriptor 4:\n")
        self.assertEqual(logon, "username = printadmin\n")
        # Whole each time it is opened: rpcclient reads it more than once.
        self.assertEqual(password, "right-4f1c \n" * 2)
        self.assertIn("\nPASSWD_FILE=/dev/fd/4\n", environment)
        for secret in ["right-4f1c", "stale-9d2e", password_file]:
            self.assertNotIn(secret, argv)
            self.assertNotIn(secret, environment)


if __name__ == "__main__":
    machine.main()
