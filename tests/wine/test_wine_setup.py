"""folvane-setup.exe end to end under Wine: Wine's spooler, file system and message boxes.

Run by CTest with FOLVANE_WINDOWS_BIN (the folder holding folvane-setup.exe and wine-probe.exe)
and FOLVANE_WINE_LAB (a folder of the build tree for the prefix and the cases' driver folders).
"""

import os
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from winelab import (CAPTION, lab_from_environment, make_source_folder, remove_tree, unescape,
                     windows_path)

from fixtures import (ALL_COPIED, ARCHIVE, ASK, CONFIRMATION, DRIVER_FILES, ERROR, FAILED,
                      HIDDEN, INFO, PPD_NAMELESS, READONLY, SUCCEEDED, SYSTEM, TWO_MODELS,
                      WINE_FILE_NOT_FOUND)

lab = lab_from_environment()
setUpModule, tearDownModule = lab.start, lab.stop


class WineCase(unittest.TestCase):
    def setUp(self):
        self.fresh_machine()

    def fresh_machine(self):
        """No driver registered, an empty driver directory, no source folder yet."""
        lab.reset()
        # A blank in the folder's name: Wine then hands the program a quoted name, as Windows
        # does for a folder like "Program Files".
        self.folder = lab.lab_dir / "cases" / ("Folvane " + self.id().rsplit(".", 1)[-1])
        remove_tree(self.folder)

    def tearDown(self):
        remove_tree(self.folder)

    def source(self, files, read_only=()):
        return make_source_folder(self.folder, files, read_only, program=lab.setup_exe)

    def assertBoxes(self, run, expected):
        """expected: (style, text) per box, in order; every box carries the setup title."""
        self.assertEqual([(hex(b.style), b.text) for b in run.boxes],
                         [(hex(style), text) for style, text in expected])
        self.assertTrue(all(b.caption == CAPTION for b in run.boxes), run.boxes)
        self.assertEqual(run.exit_status, 0, "every way through the program ends with 0")
        # The manifest's dependency: the system's side-by-side Common Controls 6, not the old
        # comctl32 of system32, draws the boxes.
        comctl = [d for d in run.dlls if d.lower().endswith("\\comctl32.dll")]
        self.assertTrue(comctl and all("common-controls_6595b64144ccf1df_6." in d.lower()
                                       for d in comctl), comctl)


class RunTest(WineCase):
    def test_run_outcomes(self):
        earlier = ["Kaldoran 1200 PS", "KALDORAN lower case", "kaldoranx", "TAVIMOR Proof",
                   "tavimor mixed", "Other Vendor PS", "Kaldora short", "My Kaldoran", "TAVIMO"]
        kept = {"Other Vendor PS", "Kaldora short", "My Kaldoran", "TAVIMO"}
        old_files = {"OLD.DLL": ARCHIVE, "OLD.PPD": ARCHIVE}
        cases = [
            # name, source files, earlier drivers, arguments, answers,
            # boxes, drivers afterwards, files in the driver directory afterwards
            ("interactive success", TWO_MODELS, [], [], ["ok", "ok"],
             [(ASK, CONFIRMATION), (INFO, SUCCEEDED)],
             {"Folvane 2400 PS", "Folvane 3100C PS"}, ALL_COPIED),
            ("cancel touches nothing", TWO_MODELS, ["Kaldoran 1200 PS"], [], ["cancel"],
             [(ASK, CONFIRMATION)], {"Kaldoran 1200 PS"}, old_files),
            ("quiet success shows no box", TWO_MODELS, [], ["quiet"], [],
             [], {"Folvane 2400 PS", "Folvane 3100C PS"}, ALL_COPIED),
            ("quiet failure without PPD", DRIVER_FILES, [], ["quiet"], [],
             [(ERROR, WINE_FILE_NOT_FOUND), (ERROR, FAILED)],
             set(), {name: ARCHIVE for name in DRIVER_FILES}),
            ("earlier drivers of both prefixes go, others stay", TWO_MODELS, earlier, ["quiet"], [],
             [], kept | {"Folvane 2400 PS", "Folvane 3100C PS"}, dict(ALL_COPIED, **old_files)),
            # The nameless PPD comes second in the search: the first model stays registered and
            # the failure has no text of its own.
            ("PPD without NickName", dict(TWO_MODELS, **{"K3100C.PPD": PPD_NAMELESS}), [], [],
             ["ok"], [(ASK, CONFIRMATION), (ERROR, FAILED)], {"Folvane 2400 PS"}, ALL_COPIED),
        ]
        for name, files, drivers, args, answers, boxes, drivers_after, files_after in cases:
            with self.subTest(name):
                self.fresh_machine()
                self.source(files)
                for driver in drivers:
                    lab.add_driver(driver)
                run = lab.run(self.folder, args, answers)
                self.assertBoxes(run, boxes)
                registered, copied = lab.state()
                self.assertEqual({r.name for r in registered}, drivers_after)
                self.assertEqual(copied, files_after)
                for r in registered:
                    if r.name.startswith("Folvane"):
                        self.assertEqual(Path(r.driver_path.replace("\\", "/")).name, "PSCRIPT.DLL")
                        self.assertEqual(Path(r.config_file.replace("\\", "/")).name, "PSCRPTUI.DLL")
                        model = {"Folvane 2400 PS": "K2400.PPD", "Folvane 3100C PS": "K3100C.PPD"}
                        self.assertEqual(Path(r.data_file.replace("\\", "/")).name, model[r.name])

    def test_copies_carry_only_the_archive_attribute(self):
        self.source(TWO_MODELS, read_only=["PSCRIPT.DLL", "K2400.PPD"])
        # Hidden and system have no Linux counterpart; Wine keeps them for its own files.
        lab.probe("attrib", windows_path(self.folder / "PSCRPTUI.DLL"),
                  f"{READONLY | HIDDEN | SYSTEM:x}")
        before = self.source_attributes()
        self.assertEqual(before["PSCRIPT.DLL"] & READONLY, READONLY)
        self.assertEqual(before["PSCRPTUI.DLL"] & (READONLY | HIDDEN | SYSTEM),
                         READONLY | HIDDEN | SYSTEM)

        run = lab.run(self.folder, ["quiet"])

        self.assertBoxes(run, [])
        registered, copied = lab.state()
        self.assertEqual(copied, ALL_COPIED)
        self.assertEqual({r.name for r in registered}, {"Folvane 2400 PS", "Folvane 3100C PS"})
        self.assertEqual(self.source_attributes(), before, "the source files are left as they were")

    def source_attributes(self):
        return lab.attributes_in(self.folder)


class ArgumentSpellingTest(WineCase):
    def test_only_the_whole_text_quiet_in_any_case_is_quiet(self):
        exe = "folvane-setup.exe"  # the line's own spelling of the name; the path is given apart
        cases = [
            # name, arguments for `wine EXE ...` or None, exact command line or None, quiet
            ("QUIET", ["QUIET"], None, True),
            ("Quiet", ["Quiet"], None, True),
            ("quiet with trailing blank, quoted by Wine", ["quiet "], None, False),
            ("no argument", [], None, False),
            ("two words", ["quiet", "now"], None, False),
            ("blanks and a tab before quiet", None, f"{exe}   \tquiet", True),
            ("trailing blank unquoted", None, f"{exe} quiet ", False),
            ("quoted name, no blank before quiet", None, f'"{exe}"quiet', True),
            ("quiet in quotes", None, f'{exe} "quiet"', False),
            ("/quiet", None, f"{exe} /quiet", False),
        ]
        self.source(TWO_MODELS)
        for name, args, line, quiet in cases:
            with self.subTest(name):
                # Not quiet: the question comes first and Cancel ends the run untouched.
                run = lab.run(self.folder, args or [], ["cancel"], command_line=line)
                self.assertBoxes(run, [] if quiet else [(ASK, CONFIRMATION)])


VERSION = os.environ["FOLVANE_VERSION"]
NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "compat": "urn:schemas-microsoft-com:compatibility.v1",
      "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
      "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}",   # Vista
                "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # 7
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # 8
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # 8.1
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}   # 10 and 11


class ResourcesTest(unittest.TestCase):
    """The exe's manifest and version, read back through the Windows API as the system reads them."""

    def probe(self, command):
        return [line.split("\t") for line in lab.probe(command, windows_path(lab.setup_exe))]

    def test_manifest(self):
        (kind, text), = self.probe("manifest")
        root = ElementTree.fromstring(unescape(text).encode("utf-8"))

        def attributes(path, *names):
            return [tuple(e.get(n) for n in names) for e in root.iterfind(path, NS)]

        cases = [
            # name, what the manifest says, what it must say
            ("administrator, without UI access",
             attributes(".//v3:requestedExecutionLevel", "level", "uiAccess"),
             [("requireAdministrator", "false")]),
            ("Vista to 11 supported", {e.get("Id") for e in root.iterfind(".//compat:supportedOS", NS)},
             SUPPORTED_OS),
            ("DPI aware", [e.text for e in root.iterfind(".//ws2005:dpiAware", NS)], ["true"]),
            ("per-monitor v2", [e.text for e in root.iterfind(".//ws2016:dpiAwareness", NS)],
             ["PerMonitorV2"]),
            ("Common Controls 6",
             attributes("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", "name",
                        "version", "publicKeyToken", "processorArchitecture"),
             [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df", "*")]),
            ("the program's own identity and version",
             attributes("v1:assemblyIdentity", "version", "processorArchitecture"),
             [(VERSION + ".0", "amd64")]),
            # An ANSI program: a UTF-8 code page would change the bytes of every driver name.
            ("no code page of its own",
             [e.tag for e in root.iter() if e.tag.endswith("}activeCodePage")], []),
        ]
        self.assertEqual(kind, "manifest")
        for name, found, expected in cases:
            with self.subTest(name):
                self.assertEqual(found, expected)

    def test_version(self):
        lines = self.probe("version")
        strings = {fields[1]: unescape(fields[2]) for fields in lines if fields[0] == "string"}
        fixed = {fields[1]: fields[2] for fields in lines if fields[0] == "fixed"}
        self.assertIn(["translation", "040904b0"], lines)
        cases = [
            # name, value found, value expected (None: present and naming the product)
            ("FileVersion", strings.get("FileVersion"), VERSION),
            ("ProductVersion", strings.get("ProductVersion"), VERSION),
            ("fixed FileVersion", fixed.get("FileVersion"), VERSION + ".0"),
            ("fixed ProductVersion", fixed.get("ProductVersion"), VERSION + ".0"),
            ("FileDescription, the boxes' title", strings.get("FileDescription"), CAPTION),
            ("OriginalFilename", strings.get("OriginalFilename"), "folvane-setup.exe"),
            ("InternalName", strings.get("InternalName"), "folvane-setup"),
            ("ProductName", strings.get("ProductName"), None),
            ("CompanyName", strings.get("CompanyName"), None),
            ("LegalCopyright", strings.get("LegalCopyright"), None),
        ]
        for name, found, expected in cases:
            with self.subTest(name):
                if expected is None:
                    self.assertIn("Folvane", found or "")
                else:
                    self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
