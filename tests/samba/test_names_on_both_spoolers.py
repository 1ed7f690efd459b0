"""File names as Windows gives them to the program, on the stand-in's store and on a Samba print
server alike (its files in the server's x64/3/).

Letter case: folder v1 ships PSCRIPT.DLL, folder v2 pscript.dll. On NTFS the copy of pscript.dll
over the driver directory's PSCRIPT.DLL writes that file and keeps its name, and PSCRIPT.DLL opens
pscript.dll; so the driver registered is v2's.

Code page: the A functions hand the program a name in Windows-1252 (Caf\\xE9.PPD for Café.PPD on
this disk) and take it back the same way, so a PPD whose name is not ASCII registers; a name 1252
cannot spell is handed out with '?' and copying it fails with 123, as on Windows.

Root only for the Samba half (a private smbd needs it); skipped otherwise.

Run: test_names_on_both_spoolers.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import unittest

import machine
from machine import FAILED, INVALID_NAME, Machine, ppd
from samba_server import SambaServer

HANG = 60
DRIVER_FILES = {"PSCRIPT.DLL": b"driver v1\n", "PSCRPTUI.DLL": b"ui\n"}
V1 = dict(DRIVER_FILES, **{"K.PPD": ppd("Kaldoran K")})
V2 = {"pscript.dll": b"driver v2\n", "PSCRPTUI.DLL": b"ui\n", "K.PPD": ppd("Kaldoran K")}

# The runs, one folder each, on one machine; the driver directory's files after them whose
# names are PSCRIPT.DLL in any letter case (name -> bytes).
LETTER_CASE_ROWS = [
    ("v1 then v2", [V1, V2], {"PSCRIPT.DLL": b"driver v2\n"}),
    ("v2 alone", [V2], {"pscript.dll": b"driver v2\n"}),
]

# A PPD's name on this disk (UTF-8); the boxes of a quiet run; the data file's name as the
# registration gives it (Windows-1252 bytes), None when nothing is registered.
CODE_PAGE_ROWS = [
    ("Caf\u00e9.PPD", [], b"Caf\xe9.PPD"),
    # Its UTF-8 holds byte 0x81, which 1252 leaves undefined: a name the channel would refuse.
    ("\u00c1rv\u00edz.PPD", [], b"\xc1rv\xedz.PPD"),
    # Handed out as "?.PPD": the copy is refused as Windows refuses it.
    ("\u6771.PPD", [INVALID_NAME, FAILED], None),
]


def files_named(folder, upper):
    """The files of folder whose names are upper in any letter case, with their bytes."""
    found = {}
    for name in os.listdir(folder):
        if name.upper() == upper:
            with open(os.path.join(folder, name), "rb") as f:
                found[name] = f.read()
    return found


class NamesOnBothSpoolersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server = None
        if os.geteuid() == 0:
            cls.server = SambaServer(address="127.0.0.9").start()

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()

    def machines(self):
        """A fresh machine on each spooler there is, with the spooler's name."""
        for spooler in ["sqlite", "samba"]:
            if spooler == "samba" and self.server is None:
                continue
            m = Machine(self)
            m.hang = HANG
            if spooler == "samba":
                self.server.clear()
                m.variables = self.server.env()
            yield spooler, m

    def registered_folder(self, spooler, m):
        """Where the spooler keeps the registered driver's files."""
        if spooler == "samba":
            return os.path.join(self.server.share, "x64", "3")
        return m.driver_dir()

    def test_driver_file_in_another_letter_case_updates_the_registered_one(self):
        for name, folders, expected in LETTER_CASE_ROWS:
            for spooler, m in self.machines():
                with self.subTest(name, spooler=spooler):
                    for number, files in enumerate(folders):
                        m.move_program(os.path.join(m.base, "v%d" % (number + 1)))
                        m.put_files(files)
                        self.assertEqual(m.run("quiet").returncode, 0)
                        self.assertEqual(m.boxes(), [])  # quiet: success shows none
                    self.assertEqual(files_named(m.driver_dir(), "PSCRIPT.DLL"), expected)
                    self.assertEqual(m.names(), ["Kaldoran K"])
                    if spooler == "samba":
                        # Registered under the name the program gave, with v2's bytes.
                        self.assertEqual(files_named(self.registered_folder(spooler, m),
                                                     "PSCRIPT.DLL"),
                                         {"PSCRIPT.DLL": b"driver v2\n"})

    def test_ppd_named_outside_ascii_registers_as_on_windows(self):
        for ppd_name, boxes, data_file in CODE_PAGE_ROWS:
            for spooler, m in self.machines():
                with self.subTest(ppd_name, spooler=spooler):
                    m.put_files(DRIVER_FILES)
                    m.put(ppd_name, ppd("Kaldoran X"))
                    self.assertEqual(m.run("quiet").returncode, 0)
                    self.assertEqual(m.boxes(), boxes)
                    if data_file is None:
                        self.assertEqual(m.names(), [])
                        continue
                    [driver] = m.drivers()
                    self.assertEqual(driver[0], "Kaldoran X")
                    self.assertEqual(os.path.basename(driver[3].replace("\\", "/"))
                                     .encode("latin-1"), data_file)
                    with open(os.path.join(self.registered_folder(spooler, m), ppd_name),
                              "rb") as f:
                        self.assertEqual(f.read(), ppd("Kaldoran X"))


if __name__ == "__main__":
    machine.main()
