"""The release command, `bash scripts/release.sh`: the archive an administrator is handed, its
checksums, and the signing path with a throwaway certificate. No Wine needed.

Run by CTest with FOLVANE_SOURCE_DIR, FOLVANE_WINDOWS_BIN (the tested build's exe, which the
archive must ship unchanged) and FOLVANE_VERSION. It builds in the source tree's build-release/,
as the command always does.
"""

import hashlib
import os
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

SOURCE = Path(os.environ["FOLVANE_SOURCE_DIR"])
TESTED_EXES = Path(os.environ["FOLVANE_WINDOWS_BIN"])
EXES = ["folvane-setup.exe", "folvane-check.exe"]
VERSION = os.environ["FOLVANE_VERSION"]
RUN_TIMEOUT = 600
SIGNING = ("FOLVANE_SIGN_CERT", "FOLVANE_SIGN_KEY", "FOLVANE_SIGN_PASSWORD_FILE",
           "FOLVANE_SIGN_TIMESTAMP_URL", "SOURCE_DATE_EPOCH")


class ReleaseCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="folvane-release-")
        cls.dir = Path(cls.temp.name)
        # A throwaway certificate whose key is kept behind a password, as a vendor's would be.
        (cls.dir / "password").write_text("throwaway\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2",
                        "-subj", "/CN=Folvane Test Signing", "-keyout", str(cls.dir / "key.pem"),
                        "-passout", f"file:{cls.dir / 'password'}", "-out", str(cls.dir / "cert.pem")],
                       check=True, capture_output=True, timeout=60)

        # A cmake that only notes it was asked: a refused release must stop before the build.
        cls.stubs = cls.dir / "stubs"
        cls.stubs.mkdir()
        (cls.stubs / "cmake").write_text('#!/bin/sh\necho "$@" >>"$0.ran"\nexit 1\n')
        (cls.stubs / "cmake").chmod(0o755)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def release(self, dist, path=None, **signing):
        env = {k: v for k, v in os.environ.items() if k not in SIGNING}
        env.update(signing, FOLVANE_DIST_DIR=str(dist))
        if path is not None:
            env["PATH"] = "%s:%s" % (path, env["PATH"])
        return subprocess.run(["bash", str(SOURCE / "scripts" / "release.sh")], env=env,
                              capture_output=True, text=True, timeout=RUN_TIMEOUT)

    def verify(self, exe):
        # The test certificate is its own root: trusting it here checks the signature's digest
        # against the file and the signer, not a chain to a public root.
        return subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.dir / "cert.pem"),
                               "-in", str(exe)], capture_output=True, text=True, timeout=60)

    def test_archive(self):
        cert, key = str(self.dir / "cert.pem"), str(self.dir / "key.pem")
        cases = [
            # name, signing variables, signed (None: the command refuses)
            ("unsigned", {}, False),
            ("signed, key behind a password",
             {"FOLVANE_SIGN_CERT": cert, "FOLVANE_SIGN_KEY": key,
              "FOLVANE_SIGN_PASSWORD_FILE": str(self.dir / "password")}, True),
            ("certificate without its key", {"FOLVANE_SIGN_CERT": cert}, None),
            ("key without its certificate", {"FOLVANE_SIGN_KEY": key}, None),
        ]
        refusal = ("release.sh: FOLVANE_SIGN_CERT and FOLVANE_SIGN_KEY go together; set both to "
                   "sign, or neither\n")
        for number, (name, signing, signed) in enumerate(cases):
            with self.subTest(name):
                dist = self.dir / f"dist{number}"
                if signed is False:
                    # A driver folder packed into the same dist/ before keeps its line.
                    dist.mkdir()
                    (dist / "drivers.zip").write_bytes(b"packed")
                    (dist / "SHA256SUMS").write_text(
                        hashlib.sha256(b"packed").hexdigest() + "  drivers.zip\n")
                if signed is None:
                    # The guard's own refusal, before the build: not an unbound variable after it.
                    (self.stubs / "cmake.ran").unlink(missing_ok=True)
                    result = self.release(dist, path=self.stubs, **signing)
                    self.assertEqual((result.returncode, result.stderr), (1, refusal))
                    self.assertFalse((self.stubs / "cmake.ran").exists(), "the build was started")
                    self.assertFalse(dist.exists(), "nothing is written")
                    continue
                result = self.release(dist, **signing)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                archive = dist / f"folvane-setup-{VERSION}-win64.zip"
                self.assertEqual(result.stdout.splitlines()[-2:],
                                 [str(archive), str(dist / "SHA256SUMS")])
                sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(sums.returncode, 0, sums.stdout + sums.stderr)
                if signed is False:
                    self.assertIn("drivers.zip: OK", sums.stdout)
                # The Linux tools' package, checked by the same file.
                self.assertIn(f"folvane_{VERSION}_amd64.deb: OK", sums.stdout)

                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.namelist(), EXES + ["DEPLOYING.txt", "SHA256SUMS"])
                    z.extractall(dist / "unpacked")
                # The exes are checked where they are unpacked, each by a line of its own.
                inner = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"],
                                       cwd=dist / "unpacked", capture_output=True, text=True,
                                       timeout=60)
                self.assertEqual((inner.returncode, inner.stdout),
                                 (0, "".join(f"{exe}: OK\n" for exe in EXES)), inner.stderr)
                exe = dist / "unpacked" / "folvane-setup.exe"
                text = (dist / "unpacked" / "DEPLOYING.txt").read_bytes()
                self.assertIn(f" {VERSION} ".encode(), text.splitlines()[0])
                self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "CRLF lines, for Notepad")

                if not signed:
                    for name in EXES:
                        self.assertEqual((dist / "unpacked" / name).read_bytes(),
                                         (TESTED_EXES / name).read_bytes(),
                                         f"the archive ships the {name} the tests ran")
                    continue
                for name in EXES:
                    verified = self.verify(dist / "unpacked" / name)
                    self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                    self.assertIn("Subject: /CN=Folvane Test Signing", verified.stdout)
                    self.assertIn("Signature verification: ok", verified.stdout)
                # The signature covers the file: one changed byte of code and it no longer holds.
                tampered = bytearray(exe.read_bytes())
                tampered[0x1000] ^= 1
                (dist / "tampered.exe").write_bytes(tampered)
                verified = self.verify(dist / "tampered.exe")
                self.assertNotEqual(verified.returncode, 0)
                self.assertIn("MISMATCH", verified.stdout)

    def test_same_exe_gives_the_same_archive(self):
        archives = []
        for number in range(2):
            if number:
                time.sleep(2)  # a zip entry's time has two-second steps
            dist = self.dir / f"again{number}"
            result = self.release(dist)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            archive = dist / f"folvane-setup-{VERSION}-win64.zip"
            archives.append(hashlib.sha256(archive.read_bytes()).hexdigest())
        self.assertEqual(archives[0], archives[1])


if __name__ == "__main__":
    unittest.main()
