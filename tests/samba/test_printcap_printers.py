"""A driver a printer uses is kept, as Windows' spooler keeps it, also where Samba itself would
delete it: a printer loaded from a printcap through [printers] (Samba refuses the removal only
for a printer defined as a share of its own). The run keeps that driver (3001, in the report),
removes the others, and the printer is not left naming a driver that is gone. Against a private
smbd on 127.0.0.16, started and stopped here.

Run: test_printcap_printers.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
(root only; skipped otherwise).
"""

import json
import os
import re
import unittest

import machine
from machine import Machine, ppd, texts
from samba_server import SambaServer

QUEUE = "pcqueue"
FILES = {"PSCRIPT.DLL": b"driver placeholder\n", "PSCRPTUI.DLL": b"ui placeholder\n",
         "A.PPD": ppd("Kaldoran A")}

servers = {}


def setUpModule():
    if os.getuid() != 0:
        raise unittest.SkipTest("the private smbd needs root")
    # No printer share of its own: one printer from a printcap, through [printers].
    server = SambaServer("127.0.0.16", printers=())
    printcap = os.path.join(server.base, "printcap")
    with open(printcap, "w") as f:
        f.write("%s|a queue of the printcap\n" % QUEUE)
    server.global_options = "  load printers = yes\n  printcap name = " + printcap
    server.share_options = ("[printers]\n  path = %s\n  printable = yes\n  browseable = no\n"
                            % os.path.join(server.base, "spool"))
    servers["a"] = server.start()


def tearDownModule():
    for server in servers.values():
        server.stop()


def printer_driver(server):
    answer = server.rpcclient("getprinter %s 2" % QUEUE).stdout
    return re.search(r"^\tdrivername:\[(.*)\]$", answer, re.M).group(1)


class PrintcapPrinterTest(unittest.TestCase):
    def test_the_driver_a_printcap_printer_uses_is_kept(self):
        server = servers["a"]
        server.clear()
        self.addCleanup(server.clear)
        os.makedirs(os.path.join(server.share, "x64", "3"), exist_ok=True)
        server.register(["Kaldoran Old", "TAVIMOR Old"])
        server.give_printer("Kaldoran Old", QUEUE)
        self.addCleanup(server.give_printer, "(released)", QUEUE)
        m = Machine(self)
        m.variables = server.env(WINSHIM_REPORT=os.path.join(m.base, "report.json"))
        m.put_files(FILES)
        self.assertEqual(m.run("quiet", answers="").returncode, 0)
        self.assertEqual(m.boxes(), [], m.causes())
        with open(m.variables["WINSHIM_REPORT"]) as f:
            report = json.load(f)
        self.assertEqual(report["kept"], [{"name": "Kaldoran Old", "code": 3001,
                                           "text": texts.DRIVER_IN_USE}])
        self.assertEqual(report["removed"], ["TAVIMOR Old"])
        self.assertIn("DeletePrinterDriverA: 127.0.0.16: the printer '%s' uses the driver"
                      " -> 3001" % QUEUE, m.causes())
        self.assertEqual(sorted(server.drivers()), ["Kaldoran A", "Kaldoran Old"])
        self.assertEqual(printer_driver(server), "Kaldoran Old")


if __name__ == "__main__":
    machine.main()
