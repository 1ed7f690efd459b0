"""The Wine harness itself, on a stand-in for Wine: what the harness reads of a program's traces
is everything the program wrote. No Wine needed."""

import stat
import sys
import tempfile
import unittest
from pathlib import Path

from winelab import WineLab, make_source_folder

# Writes DLL loads the way Wine's +loaddll trace does, one write per line, without a pause for a
# second and a half, then a last one: the harness polls the file about thirty times while lines
# keep coming, as while a real program and Wine's services start beside other busy processes.
FAKE_WINE = r'''#!PYTHON
import os, sys, time
def loaded(path):
    line = 'T:trace:loaddll:build_module Loaded L"%s" at 0000000140000000: builtin\n'
    os.write(2, (line % path.replace("\\", "\\\\")).encode())
loaded("Z:" + os.path.abspath(sys.argv[1]).replace("/", "\\"))
count, end = 0, time.monotonic() + 1.5
while time.monotonic() < end:
    loaded("C:\\windows\\system32\\dll%07d.dll" % count)
    count += 1
loaded("C:\\windows\\system32\\last.dll")
'''.replace("T:", "0024:")


class CaptureTest(unittest.TestCase):
    def test_every_line_written_during_the_polls_is_read(self):
        with tempfile.TemporaryDirectory(prefix="folvane-winelab-") as temp:
            temp = Path(temp)
            wine = temp / "wine"
            wine.write_text(FAKE_WINE.replace("PYTHON", sys.executable))
            wine.chmod(wine.stat().st_mode | stat.S_IXUSR)
            lab = WineLab(temp / "bin", temp / "lab")
            lab.wine = str(wine)
            run = lab.run(make_source_folder(temp / "case", {}))
        self.assertEqual(run.exit_status, 0)
        self.assertEqual(run.dlls[-1:], ["C:\\windows\\system32\\last.dll"])
        written = run.dlls[:-1]
        expected = [f"C:\\windows\\system32\\dll{i:07d}.dll" for i in range(len(written))]
        lost = sorted(set(expected) - set(written))
        self.assertEqual(lost, [], f"{len(lost)} of {len(expected)} lines lost")
        self.assertEqual(written, expected)


if __name__ == "__main__":
    unittest.main()
