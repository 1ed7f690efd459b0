"""folvane-setup.exe and folvane-check.exe as shipped: 64-bit Windows programs (the setup a GUI
program, the checker a console one) that need no DLL beside them, built the same from any
folder.

Read from the file's PE headers. A console subsystem would open a console window beside the
boxes; a MinGW runtime DLL among the imports would make the program fail to start from a folder
of driver files. A link time in the header, a build folder's path or the runtime's debug
information would make two builds of one commit differ (and the last triples the exe's size).
"""

import os
import struct
import unittest
from pathlib import Path
from typing import NamedTuple

MACHINE_AMD64 = 0x8664
SUBSYSTEM_WINDOWS_GUI = 2
SUBSYSTEM_WINDOWS_CUI = 3
# What every Windows has: the program's services (advapi32 for the event log of boxes nobody
# sees and the run lock's access list) and the C runtime of the system.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "winspool.drv", "advapi32.dll", "msvcrt.dll"}
# The checker's: no box of user32 (the core's box and its window station are captured), the
# command line's splitting in shell32; winspool and advapi32 come with the core's removal rule and
# its event log, never called.
CHECKER_DLLS = {"kernel32.dll", "shell32.dll", "winspool.drv", "advapi32.dll", "msvcrt.dll"}


class PeFile(NamedTuple):
    machine: int
    subsystem: int
    dlls: set  # imported DLL names in lower case
    timestamp: int  # TimeDateStamp of the file header
    symbol_table: int  # its PointerToSymbolTable: 0 once stripped
    sections: list  # section names; a long name (debug information) shows as "/N"


def read_pe(path):
    """The parts of a PE32+ file's headers the tests look at."""
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, sections, timestamp, symbol_table, _, optional_size, _ = struct.unpack_from(
        "<HHIIIHH", data, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not PE32+")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    import_rva = struct.unpack_from("<I", data, optional + 112 + 8)[0]  # data directory 1

    table = optional + optional_size
    section_list = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]
    section_names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("latin-1")
                     for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in section_list:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} outside every section")

    names = set()
    entry = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, entry + 12)[0]
        if name_rva == 0:
            break
        start = offset(name_rva)
        names.add(data[start:data.index(b"\0", start)].decode("ascii").lower())
        entry += 20
    return PeFile(machine, subsystem, names, timestamp, symbol_table, section_names)


EXE = Path(os.environ["FOLVANE_WINDOWS_BIN"]) / "folvane-setup.exe"
CHECKER = Path(os.environ["FOLVANE_WINDOWS_BIN"]) / "folvane-check.exe"


def built_anywhere(path):
    """(name, what is found, what is expected) for what would make two builds of one commit
    differ, or carry the build machine's folders."""
    pe = read_pe(path)
    data = path.read_bytes()
    folders = [os.environ["FOLVANE_SOURCE_DIR"], str(path.parent.parent)]
    return [
        ("no link time in the header", pe.timestamp, 0),
        ("no symbol table", pe.symbol_table, 0),
        ("no debug sections", [s for s in pe.sections if s.startswith(("/", ".debug"))], []),
        ("no build-machine folder inside", [f for f in folders if os.fsencode(f) in data], []),
    ]


class ProgramFileTest(unittest.TestCase):
    def test_standalone_64_bit_console_checker(self):
        pe = read_pe(CHECKER)
        self.assertEqual(pe.machine, MACHINE_AMD64)
        self.assertEqual(pe.subsystem, SUBSYSTEM_WINDOWS_CUI)
        self.assertLessEqual(pe.dlls, CHECKER_DLLS, "a DLL that would have to travel with the exe")
        self.assertNotIn("user32.dll", pe.dlls, "the core's boxes would reach the screen")

    def test_checker_small_and_free_of_the_build_machine(self):
        data = CHECKER.read_bytes()
        self.assert_cases(built_anywhere(CHECKER) + [
            # The C++ library linked in is most of it (348 KiB when this bound was first set;
            # 387 KiB with the rule for Windows names and the setup's refusal of a found name
            # that is a path). The runtime's debug information would triple it.
            ("at most 448 KiB", len(data) <= 448 * 1024, True),
            ("its manifest", b"Folvane.FolderCheck" in data and b"asInvoker" in data, True),
            ("its version resource", "folvane-check.exe".encode("utf-16-le") in data, True),
        ])

    def assert_cases(self, cases):
        for name, found, expected in cases:
            with self.subTest(name):
                self.assertEqual(found, expected)

    def test_standalone_64_bit_gui_program(self):
        pe = read_pe(EXE)
        self.assertEqual(pe.machine, MACHINE_AMD64)
        self.assertEqual(pe.subsystem, SUBSYSTEM_WINDOWS_GUI)
        self.assertLessEqual(pe.dlls, SYSTEM_DLLS, "a DLL that would have to travel with the exe")
        self.assertIn("winspool.drv", pe.dlls)

    def test_small_and_free_of_the_build_machine(self):
        self.assert_cases(built_anywhere(EXE) + [
            # The size the release is meant to keep (docs/windows-admin.md, "The Windows program").
            ("at most 120 KiB", len(EXE.read_bytes()) <= 120 * 1024, True),
        ])


if __name__ == "__main__":
    unittest.main()
