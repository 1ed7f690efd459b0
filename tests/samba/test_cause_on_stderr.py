"""The cause under the error box on a Samba print server: a wrong password gives the box "Access
is denied." and, on stderr, the server's own word for it, with no trace asked for.

Root only (a private smbd needs it); skipped otherwise.

Run: test_cause_on_stderr.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl
"""

import os
import subprocess
import unittest

import machine
from machine import ACCESS_DENIED, FAILED, HANG, Machine, ppd
from samba_server import SambaServer


@unittest.skipUnless(os.geteuid() == 0, "a private smbd needs root")
class WrongPasswordCauseTest(unittest.TestCase):

    def test_wrong_password_names_the_logon_failure(self):
        server = SambaServer(address="127.0.0.8").start()
        self.addCleanup(server.stop)
        wrong = server.wrong_auth_file()
        m = Machine(self)
        m.put_driver_files()
        m.put("A.PPD", ppd("Kaldoran A"))
        env = m.env("")
        del env["WINSHIM_TRACE"]
        env.update(server.env(WINSHIM_SAMBA_AUTH=wrong))

        result = subprocess.run([m.program, "quiet"], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, start_new_session=True, timeout=HANG * 4)

        self.assertEqual(result.returncode, 0)
        self.assertEqual(m.boxes(), [ACCESS_DENIED, FAILED])
        causes = result.stderr.decode("latin-1").splitlines()
        self.assertEqual(len(causes), 1, result.stderr)
        self.assertTrue(causes[0].startswith("AddPrinterDriverA: "), causes)
        self.assertTrue(causes[0].endswith(": NT_STATUS_LOGON_FAILURE -> 5"), causes)


if __name__ == "__main__":
    machine.main()
