#!/usr/bin/python3
"""Writes a .zip again so that its bytes depend on what it holds alone: the
entries in name order, each with one time (SOURCE_DATE_EPOCH as UTC, when
given), fixed permissions, and no owner, other times or extra fields.
    reproducible-zip.py ZIP [SOURCE_DATE_EPOCH]"""
import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01, the first time a zip entry can hold
UNIX = 3  # the system that made the entry, so that its modes count
MSDOS_DIRECTORY = 0x10


def main():
    path = sys.argv[1]
    stamp = None
    if len(sys.argv) > 2 and sys.argv[2]:
        stamp = time.gmtime(max(int(sys.argv[2]), ZIP_EPOCH))[:6]
    with zipfile.ZipFile(path) as old:
        entries = sorted(((info.filename, info, old.read(info))
                          for info in old.infolist()), key=lambda e: e[0])
    written = path + ".reproducible"
    with zipfile.ZipFile(written, "w") as new:
        for name, info, data in entries:
            fresh = zipfile.ZipInfo(name, stamp or info.date_time)
            fresh.create_system = UNIX
            if info.is_dir():
                fresh.external_attr = 0o40755 << 16 | MSDOS_DIRECTORY
            else:
                executable = (info.external_attr >> 16) & 0o111
                mode = 0o100755 if executable else 0o100644
                fresh.external_attr = mode << 16
                fresh.compress_type = zipfile.ZIP_DEFLATED
            new.writestr(fresh, data)
    os.replace(written, path)


if __name__ == "__main__":
    main()
