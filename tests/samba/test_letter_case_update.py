"""An update whose driver file comes in another letter case: folder v1 ships PSCRIPT.DLL, folder
v2 pscript.dll. On NTFS the copy of pscript.dll over the driver directory's PSCRIPT.DLL writes
that file and keeps its name, and PSCRIPT.DLL opens pscript.dll; so the driver registered is v2's,
on the stand-in's store and on a Samba print server alike (its bytes in the server's x64/3/).

Root only for the Samba half (a private smbd needs it); skipped otherwise.

Run: test_letter_case_update.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import unittest

import machine
from machine import Machine, ppd
from samba_server import SambaServer

HANG = 60
V1 = {"PSCRIPT.DLL": b"driver v1\n", "PSCRPTUI.DLL": b"ui\n", "K.PPD": ppd("Kaldoran K")}
V2 = dict(V1, **{"pscript.dll": b"driver v2\n"})
del V2["PSCRIPT.DLL"]

# The runs, one folder each, on one machine; the driver directory's files after them (name ->
# bytes), the one of the registered driver file.
ROWS = [
    ("v1 then v2", [V1, V2], {"PSCRIPT.DLL": b"driver v2\n"}),
    ("v2 alone", [V2], {"pscript.dll": b"driver v2\n"}),
]


def driver_files(folder):
    """The files of folder whose names are PSCRIPT.DLL in any letter case, with their bytes."""
    found = {}
    for name in os.listdir(folder):
        if name.upper() == "PSCRIPT.DLL":
            with open(os.path.join(folder, name), "rb") as f:
                found[name] = f.read()
    return found


class LetterCaseUpdateTest(unittest.TestCase):

    def test_the_registered_driver_file_holds_the_last_bytes_copied(self):
        server = None
        for spooler in ["sqlite", "samba"]:
            if spooler == "samba":
                if os.geteuid() != 0:
                    continue
                server = SambaServer(address="127.0.0.9").start()
                self.addCleanup(server.stop)
            for name, folders, expected in ROWS:
                with self.subTest(name, spooler=spooler):
                    m = Machine(self)
                    m.hang = HANG
                    if server is not None:
                        server.clear()
                        m.variables = server.env()
                    for number, files in enumerate(folders):
                        m.move_program(os.path.join(m.base, "v%d" % (number + 1)))
                        m.put_files(files)
                        self.assertEqual(m.run("quiet").returncode, 0)
                        self.assertEqual(m.boxes(), [])  # quiet: success shows none
                    self.assertEqual(driver_files(m.driver_dir()), expected)
                    self.assertEqual(m.names(), ["Kaldoran K"])
                    if server is not None:
                        # Registered under the name the program gave, with v2's bytes.
                        self.assertEqual(
                            driver_files(os.path.join(server.share, "x64", "3")),
                            {"PSCRIPT.DLL": b"driver v2\n"})


if __name__ == "__main__":
    machine.main()
