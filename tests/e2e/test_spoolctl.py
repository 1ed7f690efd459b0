"""spoolctl as an administrator meets it: names typed on a UTF-8 terminal and listed back, a
listing read only in part, import files from other systems, and an import that fails half-way.

Run: test_spoolctl.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import pty
import sqlite3
import subprocess
import sys
import time
import tty
import unittest
from typing import NamedTuple, Optional

import machine
from machine import ACCESS_DENIED, CONFIRMATION, FAILED, HANG, Machine, held_to_modes, ppd

STORE = "spooler.db"


def stored_names(m):
    """The names as the store keeps them: the spooler's own bytes."""
    db = sqlite3.connect(os.path.join(m.root, STORE))
    try:
        db.text_factory = bytes
        return sorted(row[0] for row in db.execute("select name from drivers"))
    finally:
        db.close()


class Typed(NamedTuple):
    label: str
    typed: object            # the argument, str (sent as UTF-8) or bytes
    stored: Optional[bytes]  # the name's bytes in the store; None: refused
    listed: bytes            # `spoolctl list | cut -f1`, or the refusal's stderr


NAMES = [Typed(*row) for row in [
    ("UTF-8 as a terminal types it", "Kaldoran Caf\u00e9 PS", b"Kaldoran Caf\xe9 PS",
     "Kaldoran Caf\u00e9 PS\n".encode()),
    ("a character 1252 spells past Latin-1", "Kaldoran \u20ac 5", b"Kaldoran \x80 5",
     "Kaldoran \u20ac 5\n".encode()),
    # Its UTF-8 holds the byte 0x85, which a reader must not take for a line end.
    ("a letter whose UTF-8 holds 0x85", "TAVIMOR \u00c5ngstr\u00f6m", b"TAVIMOR \xc5ngstr\xf6m",
     "TAVIMOR \u00c5ngstr\u00f6m\n".encode()),
    # Bytes that are no UTF-8 are the code page's own, as a script holding 1252 names has them.
    ("1252 bytes as they are", b"Kaldoran Z\xfcrich", b"Kaldoran Z\xfcrich",
     "Kaldoran Z\u00fcrich\n".encode()),
    # No character stands for it: written as its code, as on the terminal.
    ("a byte 1252 leaves undefined", b"Kaldoran \x81", b"Kaldoran \x81", b"Kaldoran \\x81\n"),
    # Registered, it would be "Kaldoran ?", another name: refused, nothing registered.
    ("a character 1252 cannot spell", "Kaldoran \u6771", None,
     ('spoolctl: add: "Kaldoran \u6771" has a character the code page Windows-1252 cannot '
      'spell, so no driver can have that name.\n').encode()),
]]


class NameTest(unittest.TestCase):

    def test_names_typed_and_listed_in_utf8(self):
        for row in NAMES:
            with self.subTest(row.label):
                m = Machine(self)
                added = subprocess.run([m.programs.spoolctl, "add", row.typed], env=m.env(None),
                                       capture_output=True, timeout=HANG)
                listed = subprocess.run([m.programs.spoolctl, "list"], env=m.env(None),
                                        capture_output=True, timeout=HANG)
                if row.stored is None:
                    self.assertEqual(added.returncode, 2)
                    self.assertEqual(added.stderr.split(b"usage:")[0], row.listed)
                    self.assertEqual(listed.stdout, b"")
                    continue
                self.assertEqual((added.returncode, added.stderr), (0, b""))
                self.assertEqual(stored_names(m), [row.stored])
                self.assertEqual(b"".join(line.split(b"\t")[0] + b"\n"
                                          for line in listed.stdout.splitlines()), row.listed)
                self.assertEqual(m.names(), [row.stored.decode("latin-1")])

    def test_a_typed_name_is_the_name_a_ppd_gives(self):
        # The setup's PPD names the driver in 1252; the same name typed in UTF-8 is the same
        # driver: the setup's earlier driver, removed and registered anew, and deleted by name.
        m = Machine(self)
        m.put_driver_files()
        m.put("K.PPD", ppd("Kaldoran Caf\xe9 PS").replace(b"\xc3\xa9", b"\xe9"))
        m.spoolctl("add", "Kaldoran Caf\u00e9 PS")
        self.assertEqual(m.run("quiet").returncode, 0)
        self.assertEqual(m.deletions(), [("Kaldoran Caf\xe9 PS", "ok")])
        self.assertEqual(m.names(), ["Kaldoran Caf\xe9 PS"])
        self.assertEqual(stored_names(m), [b"Kaldoran Caf\xe9 PS"])
        m.spoolctl("delete", "Kaldoran Caf\u00e9 PS")
        self.assertEqual(m.names(), [])


class ReaderTest(unittest.TestCase):

    def test_a_reader_that_stops_ends_the_listing_quietly(self):
        # `spoolctl list | head -1`: more than a pipe holds, the reader gone after one line.
        m = Machine(self)
        names = "".join("Kaldoran %05d %s\n" % (i, "x" * 40) for i in range(3000))
        imported = subprocess.run([m.programs.spoolctl, "import"], env=m.env(None),
                                  input=names.encode(), capture_output=True, timeout=HANG * 4)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        shell = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" list | head -1',
                                m.programs.spoolctl], env=m.env(None), capture_output=True,
                               timeout=HANG)
        self.assertEqual(shell.returncode, 0, shell.stderr)
        self.assertEqual(shell.stderr, b"")
        self.assertEqual(shell.stdout.split(b"\t")[0], b"Kaldoran 00000 " + b"x" * 40)

    def test_a_reader_gone_before_the_answer_is_no_failure(self):
        # `spoolctl dir | true`: the pipe's reader is gone before the first byte is written.
        m = Machine(self)
        m.spoolctl("add", "Kaldoran A")
        for arguments in [["--help"], ["help"], ["add", "--help"], ["dir"], ["list"]]:
            with self.subTest(arguments=arguments):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    run = subprocess.run([m.programs.spoolctl, *arguments], env=m.env(None),
                                         stdin=subprocess.DEVNULL, stdout=write_end,
                                         stderr=subprocess.PIPE, timeout=HANG)
                finally:
                    os.close(write_end)
                self.assertEqual((run.returncode, run.stderr), (0, b""))


class Import(NamedTuple):
    label: str
    lines: bytes
    status: int
    registered: list
    stderr: str


IMPORTS = [Import(*row) for row in [
    ("LF", b"Kaldoran A\nKaldoran B\n", 0, ["Kaldoran A", "Kaldoran B"], ""),
    ("CR LF", b"Kaldoran A\r\nKaldoran B\r\n", 0, ["Kaldoran A", "Kaldoran B"], ""),
    # Classic Mac OS line ends: every line, not the first alone.
    ("CR only", b"Kaldoran A\rKaldoran B\rKaldoran C", 0,
     ["Kaldoran A", "Kaldoran B", "Kaldoran C"], ""),
    # A lone CR inside a line ends it; it never cuts a name silently into a shorter one.
    ("mixed, empty lines passed over", b"Kaldoran A\r\n\r\nKaldoran B\rC\n\nKaldoran D", 0,
     ["C", "Kaldoran A", "Kaldoran B", "Kaldoran D"], ""),
    ("UTF-8 names", "Kaldoran Caf\u00e9\nKaldoran \u20ac\n".encode(), 0,
     ["Kaldoran Caf\xe9", "Kaldoran \x80"], ""),
    # A NUL is named as such, with its line, and nothing after it is registered.
    ("a NUL", b"Kaldoran A\nKaldoran \x00B\nKaldoran C\n", 1, ["Kaldoran A"],
     "spoolctl: import: line 2 holds a NUL byte, which no driver name can; the lines before it "
     "are registered.\n"),
    ("a name 1252 cannot spell", "Kaldoran A\nKaldoran \u6771\nKaldoran C\n".encode(), 1,
     ["Kaldoran A"],
     'spoolctl: import: line 2: "Kaldoran \u6771" has a character the code page Windows-1252 '
     "cannot spell, so no driver can have that name; the lines before it are registered.\n"),
    ("a line too long", b"Kaldoran A\n" + b"K" * 5000 + b"\nKaldoran C\n", 1, ["Kaldoran A"],
     "spoolctl: import: line 2 is longer than 4096 bytes, which no driver name is; the lines "
     "before it are registered.\n"),
]]


class ImportTest(unittest.TestCase):

    def test_line_ends_and_refused_lines(self):
        for row in IMPORTS:
            with self.subTest(row.label):
                m = Machine(self)
                result = subprocess.run([m.programs.spoolctl, "import"], env=m.env(None),
                                        input=row.lines, capture_output=True, timeout=HANG)
                self.assertEqual(result.stderr.decode(), row.stderr)
                self.assertEqual(result.returncode, row.status)
                self.assertEqual(sorted(m.names()), row.registered)

    def test_a_line_cut_by_a_read_error_is_not_registered(self):
        # A terminal that goes away mid-line (its other end closed: the next read fails with
        # EIO): the whole line before is registered, the part after it is no name anyone wrote.
        m = Machine(self)
        primary, secondary = pty.openpty()
        tty.setraw(secondary)  # each byte delivered as written, no line editing
        importer = subprocess.Popen([m.programs.spoolctl, "import"], env=m.env(None),
                                    stdin=secondary, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        os.close(secondary)
        try:
            os.write(primary, b"Kaldoran Whole\nKaldoran Cu")
            # Registered: the importer has read both lines' bytes and waits for more.
            deadline = time.monotonic() + HANG
            while "Kaldoran Whole" not in m.names():
                self.assertLess(time.monotonic(), deadline, "line 1 never registered")
                time.sleep(0.05)
        finally:
            os.close(primary)
        _out, err = importer.communicate(timeout=HANG)
        self.assertEqual((importer.returncode, err),
                         (1, b"spoolctl: import: stdin could not be read.\n"))
        self.assertEqual(m.names(), ["Kaldoran Whole"])

    def test_a_failed_registration_stops_the_import(self):
        # The disk runs full after the first name: the second is refused with the system's text
        # and its cause, and the third is never tried, so the one message names the line to
        # look at and the exit status says the import did not finish.
        m = Machine(self)
        m.mount_small_root(1 << 20)
        m.spoolctl("add", "Other Driver")
        importer = subprocess.Popen([m.programs.spoolctl, "import"], env=m.env(None),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            importer.stdin.write(b"Kaldoran A\n")
            importer.stdin.flush()
            deadline = time.monotonic() + HANG
            while "Kaldoran A" not in m.names():
                self.assertLess(time.monotonic(), deadline, "line 1 never registered")
                time.sleep(0.05)
            room = os.statvfs(m.root)
            filler = os.path.join(m.root, "filler")
            with open(filler, "wb") as f:
                f.write(b"\0" * (room.f_bavail * room.f_frsize))
            out, err = importer.communicate(
                b"Kaldoran B %s\nKaldoran C %s\n" % (b"b" * 3000, b"c" * 3000), timeout=HANG)
        finally:
            if importer.poll() is None:
                importer.kill()
                importer.wait()
        os.remove(filler)
        self.assertEqual(importer.returncode, 1, err)
        self.assertEqual(err.decode().count("\n"), 1, err)
        self.assertTrue(err.decode().startswith(
            "spoolctl: import: line 2 (Kaldoran B bbb"), err)
        self.assertIn(machine.texts.DISK_FULL + " Cause: ", err.decode())
        self.assertEqual(m.names(), ["Kaldoran A", "Other Driver"])


# A store as builds before the Windows name rule wrote it (schema 1), with one driver.
SCHEMA_1 = """
PRAGMA application_id = 1465077836;
PRAGMA user_version = 1;
PRAGMA journal_mode = WAL;
CREATE TABLE drivers (environment TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE, version INTEGER NOT NULL, driver_path TEXT NOT NULL,
  data_file TEXT NOT NULL, config_file TEXT NOT NULL, in_use INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (environment, name));
INSERT INTO drivers VALUES ('Windows x64', 'Kaldoran Old', 3, 'd/PSCRIPT.DLL', 'd/OLD.PPD',
  'd/PSCRPTUI.DLL', 0);
"""

READ_ONLY = "SQLITE_READONLY (attempt to write a readonly database)"


def make_store(m, script, mode=0o644):
    """The machine's store made by script; its path and its bytes."""
    os.makedirs(m.root)
    path = os.path.join(m.root, STORE)
    db = sqlite3.connect(path)
    db.executescript(script)
    db.close()
    os.chmod(path, mode)
    with open(path, "rb") as f:
        return path, f.read()


def in_a_folder_the_user_may_not_write(m):
    """The command prefix that runs as nobody, who may read the machine but write nothing in
    its root."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("running as another user needs root")
    os.chmod(m.base, 0o755)
    open(m.trace, "ab").close()
    os.chmod(m.trace, 0o666)  # the refusals are traced
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def on_a_read_only_mount(m):
    """The command prefix that runs with the machine's root mounted read-only, in a mount
    namespace of its own."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting needs root")
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && exec "$@"',
            m.root]


class ReadOnlyStoreTest(unittest.TestCase):

    def test_store_nothing_may_be_written_beside_lists_and_refuses_every_change(self):
        # A store in WAL mode is read through files made beside it: neither case may make them.
        for name, lay, cause in [
                ("folder the user may not write", in_a_folder_the_user_may_not_write, READ_ONLY),
                ("read-only mount", on_a_read_only_mount, "EROFS (Read-only file system)")]:
            with self.subTest(name):
                m = Machine(self)
                m.spoolctl("add", "Kaldoran Old")
                store = os.path.join(m.root, STORE)
                with open(store, "rb") as f:
                    before = f.read()
                prefix = lay(m)
                self.assertEqual(m.spoolctl("list", prefix=prefix).stdout,
                                 "Kaldoran Old\t3\t\t\t\n")
                for arguments in [["add", "New"], ["delete", "Kaldoran Old"],
                                  ["busy", "Kaldoran Old"]]:
                    refused = m.spoolctl(*arguments, check=False, prefix=prefix)
                    self.assertEqual((refused.returncode, refused.stderr),
                                     (1, "spoolctl: %s: %s Cause: %s: %s\n"
                                      % (" ".join(arguments), machine.texts.ACCESS_DENIED, store,
                                         cause)))
                with open(store, "rb") as f:
                    self.assertTrue(f.read() == before, "the store was written to")
                self.assertEqual(sorted(os.listdir(m.root)), [STORE])


def committed_to_the_log_only(m):
    """A writer killed after its commits, and its shared-memory index gone since: the store
    file still holds "Kaldoran Old" and "Keep", the log beside it (committed) holds the
    removal of "Kaldoran Old" and the registration of "Kaldoran New"."""
    m.spoolctl("add", "Kaldoran Old")
    m.spoolctl("add", "Keep")
    store = os.path.join(m.root, STORE)
    writer = os.fork()
    if writer == 0:
        try:
            db = sqlite3.connect(store, isolation_level=None)
            db.execute("pragma wal_autocheckpoint = 0")  # the commits stay in the log
            db.execute("delete from drivers where name = 'Kaldoran Old'")
            db.execute("insert into drivers (environment, name, name_key, version, driver_path,"
                       " data_file, config_file) values ('Windows x64', 'Kaldoran New',"
                       " 'KALDORAN NEW', 3, '', '', '')")
        finally:
            os._exit(0)  # killed: no checkpoint on the way out
    os.waitpid(writer, 0)
    os.remove(store + "-shm")
    return store


class LogWithoutIndexTest(unittest.TestCase):

    def test_a_reader_that_cannot_read_the_log_refuses_rather_than_list_an_older_state(self):
        # Opened the way a reader that may make nothing beside the store opens it, the log
        # would go unread and the removed driver be listed again, exit status 0.
        for name, lay in [("folder the user may not write", in_a_folder_the_user_may_not_write),
                          ("read-only mount", on_a_read_only_mount)]:
            with self.subTest(name):
                m = Machine(self)
                store = committed_to_the_log_only(m)
                prefix = lay(m)
                listed = m.spoolctl("list", check=False, prefix=prefix)
                self.assertEqual((listed.returncode, listed.stdout, listed.stderr), (
                    1, "", "spoolctl: list: %s Cause: %s: changes not yet in the store wait in "
                    "spooler.db-wal, which without spooler.db-shm only a process that may write "
                    "in %s/ can read: run \"spoolctl list\" once as such a user (the store's "
                    "owner, on a writable mount) to fold them in\n"
                    % (machine.texts.SPOOLER_UNAVAILABLE, store, m.root)))
                self.assertEqual(sorted(os.listdir(m.root)), [STORE, STORE + "-wal"])
                # Done as the cause says, the log is folded in and the reader sees it.
                self.assertEqual(m.spoolctl("list").stdout, "Kaldoran New\t3\t\t\t\nKeep\t3\t\t\t\n")
                self.assertEqual(m.spoolctl("list", prefix=prefix).stdout,
                                 "Kaldoran New\t3\t\t\t\nKeep\t3\t\t\t\n")


# Holds the store's write lock until its stdin closes, as a shell left inside BEGIN would.
HOLDER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("begin immediate")
print("held", flush=True)
sys.stdin.read()
"""

# How long the store waits for another writer, set short (WINSHIM_STORE_WAIT) so that the run
# does not sit through the default 30 s; the posix suite holds the default to the same rule.
STORE_WAIT = 5


class HeldStoreTest(unittest.TestCase):

    def test_a_run_waits_once_for_a_writer_that_keeps_the_store(self):
        # Two earlier drivers to delete and one to register: three writes, each of which
        # waited the whole timeout before. Bounded at two waits: the run must end within one,
        # with the holder named.
        m = Machine(self)
        m.variables["WINSHIM_STORE_WAIT"] = str(STORE_WAIT)
        m.spoolctl("add", "Kaldoran Old")
        m.spoolctl("add", "Tavimor Old")
        m.put_driver_files()
        m.put("K.PPD", ppd("Kaldoran New"))
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(m.root, STORE)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            with open("/proc/%d/comm" % holder.pid) as f:
                command = f.read().strip()
            m.hang = 2 * STORE_WAIT
            result = m.run("quiet")
        finally:
            holder.stdin.close()
            holder.wait(timeout=HANG)
            holder.stdout.close()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(m.boxes(), [machine.SPOOLER_UNAVAILABLE, FAILED])
        self.assertEqual(result.stderr.decode(), (
            "AddPrinterDriverA: %s: SQLITE_BUSY (database is locked): the store is locked by "
            "another writer (process %d, %s), held past the %d s this process waits for it "
            "once -> 1722\n" % (os.path.join(m.root, STORE), holder.pid, command, STORE_WAIT)))
        self.assertEqual(m.names(), ["Kaldoran Old", "Tavimor Old"])


class OldAndNewerStoreTest(unittest.TestCase):

    def test_read_only_store_of_the_old_schema_lists_and_refuses_writes(self):
        # It cannot be brought to today's schema, so it is read as it is: listed, and every
        # write refused with 5 as on a read-only store of today's schema, the setup's included.
        m = Machine(self)
        store, before = make_store(m, SCHEMA_1, 0o444)
        prefix = held_to_modes()
        self.assertEqual(m.spoolctl("list", prefix=prefix).stdout,
                         "Kaldoran Old\t3\td/PSCRIPT.DLL\td/OLD.PPD\td/PSCRPTUI.DLL\n")
        for arguments in [["add", "New"], ["delete", "Kaldoran Old"], ["busy", "Kaldoran Old"]]:
            with self.subTest(arguments=arguments):
                refused = m.spoolctl(*arguments, check=False, prefix=prefix)
                self.assertEqual((refused.returncode, refused.stderr),
                                 (1, "spoolctl: %s: %s Cause: %s: %s\n"
                                  % (" ".join(arguments), machine.texts.ACCESS_DENIED, store,
                                     READ_ONLY)))
        m.put_driver_files()
        m.put("K.PPD", ppd("Kaldoran New"))
        os.remove(m.trace)  # spoolctl's refusals are traced too
        self.assertEqual(m.run(prefix=prefix).returncode, 0)
        self.assertEqual(m.boxes(), [CONFIRMATION, ACCESS_DENIED, FAILED])
        self.assertEqual(m.causes(), ["%s: %s: %s -> 5" % (function, store, READ_ONLY)
                                      for function in ("DeletePrinterDriverA",
                                                       "AddPrinterDriverA")])
        with open(store, "rb") as f:
            self.assertTrue(f.read() == before, "the store was written to")

    def test_store_of_a_newer_schema_is_named_so_and_left_alone(self):
        m = Machine(self)
        store, before = make_store(m, SCHEMA_1.replace("user_version = 1", "user_version = 4"))
        listed = m.spoolctl("list", check=False)
        self.assertEqual((listed.returncode, listed.stdout), (1, ""))
        self.assertEqual(listed.stderr,
                         "spoolctl: list: %s Cause: %s: a store written by a newer version of "
                         "winshim (schema 4; this one reads 1 to 3)\n"
                         % (machine.texts.SPOOLER_UNAVAILABLE, store))
        with open(store, "rb") as f:
            self.assertTrue(f.read() == before, "the store was written to")


if __name__ == "__main__":
    machine.main()
