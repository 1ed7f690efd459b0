"""What the Wine tests feed the program and expect back: small driver folders of our own making
(placeholder driver files, PPDs of a few lines) and the program's box texts and styles."""

# The texts and the PPD writer are the Linux end-to-end tests' too (tests/, on PYTHONPATH).
from ppd_writer import ppd_bytes
from texts import (ASK, CONFIRMATION, ERROR, FAILED, FILE_NOT_FOUND, INFO,  # noqa: F401
                   SUCCEEDED, WINE_FILE_NOT_FOUND)

ARCHIVE, READONLY, HIDDEN, SYSTEM = 0x20, 0x1, 0x2, 0x4

DRIVER_FILES = {"PSCRIPT.DLL": "placeholder PostScript driver\r\n",
                "PSCRPTUI.DLL": "placeholder PostScript driver user interface\r\n"}


def ppd(*lines):
    return ppd_bytes(*lines, end=b"\r\n")


PPD_2400 = ppd('*ShortNickName: "Folvane 2400"', '*NickName: "Folvane 2400 PS"')
PPD_3100 = ppd('*NickName: "Folvane 3100C PS"', '*ModelName: "Folvane 3100C"')
PPD_NAMELESS = ppd('*ModelName: "Folvane Nameless"', '*ShortNickName: "Nameless"')

TWO_MODELS = dict(DRIVER_FILES, **{"K2400.PPD": PPD_2400, "K3100C.PPD": PPD_3100})
ALL_COPIED = {name: ARCHIVE for name in TWO_MODELS}
