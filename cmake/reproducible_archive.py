#!/usr/bin/env python3
"""Writes a .tar.gz or .zip package again from its staged tree, so that two
builds of one commit give the same bytes: entries sorted by name, owner and
group root (0), every time the given epoch, modes 0755 for directories and
executables and 0644 for the rest, and no compressor time stamp or name.

usage: reproducible_archive.py ARCHIVE STAGED_DIR EPOCH

The archive's entries lie under one top directory named after STAGED_DIR.
"""
import gzip
import os
import sys
import tarfile
import time
import zipfile


def staged_entries(staged_dir):
    """(path inside the archive, path on disk) of the top directory and all
    below it, sorted by the archive path."""
    top = os.path.basename(os.path.normpath(staged_dir))
    entries = [(top, staged_dir)]
    for root, dirs, files in os.walk(staged_dir):
        for name in dirs + files:
            disk = os.path.join(root, name)
            inside = os.path.join(top, os.path.relpath(disk, staged_dir))
            entries.append((inside.replace(os.sep, "/"), disk))
    return sorted(entries)


def entry_mode(disk):
    if os.path.isdir(disk) or os.stat(disk).st_mode & 0o111:
        return 0o755
    return 0o644


def write_tar_gz(archive, entries, epoch):
    with open(archive, "wb") as raw, \
         gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as packed, \
         tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for inside, disk in entries:
            info = tar.gettarinfo(disk, arcname=inside)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            info.mode = entry_mode(disk)
            if info.isfile():
                with open(disk, "rb") as data:
                    tar.addfile(info, data)
            else:
                tar.addfile(info)


def write_zip(archive, entries, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's times start in 1980
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as packed:
        for inside, disk in entries:
            is_dir = os.path.isdir(disk)
            info = zipfile.ZipInfo(inside + "/" if is_dir else inside, stamp)
            info.create_system = 3  # the modes below are Unix modes
            info.external_attr = ((0o40000 if is_dir else 0o100000) | entry_mode(disk)) << 16
            if is_dir:
                info.external_attr |= 0x10  # and the directory bit of MS-DOS
                packed.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(disk, "rb") as data:
                    packed.writestr(info, data.read())


def main():
    archive, staged_dir, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    entries = staged_entries(staged_dir)
    if archive.endswith(".tar.gz"):
        write_tar_gz(archive, entries, epoch)
    elif archive.endswith(".zip"):
        write_zip(archive, entries, epoch)
    else:
        sys.exit(f"{archive}: neither .tar.gz nor .zip")


if __name__ == "__main__":
    main()
