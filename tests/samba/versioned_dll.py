"""A driver file as Windows builds one, small: a 64-bit DLL image holding nothing but a version
resource (VS_VERSIONINFO), laid out as the PE format is publicly described. Samba reads that
version when a registration would replace a driver file, and keeps the copy of the higher one
(measured on 4.17: a 9.0 copy stayed under a 1.0 upload dated 200 seconds later). Two of these
that differ only in their version have the same size and other bytes."""

import struct

FILE_ALIGN = 0x200
RSRC_RVA = 0x1000


def _version_info(major, minor):
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, (major << 16), minor,
                        (major << 16), minor, 0x3F, 0, 0x00040004, 2, 0, 0, 0)
    head = 6 + len(key)
    pad = (-head) % 4
    length = head + pad + len(fixed)
    return struct.pack("<3H", length, len(fixed), 0) + key + b"\0" * pad + fixed


def _resources(major, minor):
    data = _version_info(major, minor)
    # Three directory levels (type 16 = version, id 1, language 0x409), each one id entry, then
    # the data entry and the data.
    def directory(entry_id, offset, leaf):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack(
            "<II", entry_id, offset | (0 if leaf else 0x80000000))
    level = 16 + 8
    data_entry_at = 3 * level
    data_at = data_entry_at + 16
    tree = (directory(16, level, False) + directory(1, 2 * level, False) +
            directory(0x409, data_entry_at, True) +
            struct.pack("<IIII", RSRC_RVA + data_at, len(data), 0, 0))
    return tree + data


def driver_dll(major, minor):
    """The image's bytes, file version major.minor."""
    rsrc = _resources(major, minor)
    raw_size = len(rsrc) + (-len(rsrc)) % FILE_ALIGN
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 0xF0, 0x2022)
    optional = bytearray(0xF0)
    struct.pack_into("<HBB", optional, 0, 0x20B, 1, 0)
    struct.pack_into("<I", optional, 16, 0)          # entry point: none
    struct.pack_into("<Q", optional, 24, 0x180000000) # image base
    struct.pack_into("<II", optional, 32, 0x1000, FILE_ALIGN)
    struct.pack_into("<HH", optional, 48, 6, 0)       # subsystem version
    struct.pack_into("<II", optional, 56, RSRC_RVA + 0x1000, FILE_ALIGN)  # image, headers
    struct.pack_into("<HH", optional, 68, 2, 0x160)   # subsystem GUI, DLL characteristics
    struct.pack_into("<I", optional, 108, 16)         # data directories
    struct.pack_into("<II", optional, 112 + 2 * 8, RSRC_RVA, len(rsrc))
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), RSRC_RVA, raw_size, FILE_ALIGN,
                          0, 0, 0, 0, 0x40000040)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    headers += b"\0" * (FILE_ALIGN - len(headers))
    return headers + rsrc + b"\0" * (raw_size - len(rsrc))
