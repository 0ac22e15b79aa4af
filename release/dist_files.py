"""The release's archives and checksums, the same bytes from every build of
the same commit: members in sorted order, owned by root (0:0, no names),
dated SOURCE_DATE_EPOCH, modes 0755 for folders and programs and 0644 for
everything else, and a gzip header without a time or a name.

    dist_files.py tar EPOCH_FILE FOLDER OUT.tar.gz    FOLDER/ as FOLDER's name/...
    dist_files.py zip EPOCH_FILE FOLDER OUT.zip
    dist_files.py retar EPOCH_FILE IN.tar.gz OUT.tar.gz  the same members, made as above
    dist_files.py sums FOLDER                      FOLDER/SHA256SUMS of every other file in it
"""
import gzip
import hashlib
import io
import os
import pathlib
import sys
import tarfile
import time
import zipfile


def read_epoch(path):
    return int(pathlib.Path(path).read_text().strip())


def mode_of(path):
    return 0o755 if path.is_dir() or os.access(path, os.X_OK) else 0o644


def members(folder):
    """(name in the archive, path) of FOLDER and everything in it, sorted."""
    folder = pathlib.Path(folder)
    found = [(folder.name, folder)]
    for path in folder.rglob("*"):
        if path.is_symlink() or not (path.is_dir() or path.is_file()):
            sys.exit(f"dist_files: {path} is not a plain file or folder")
        found.append((f"{folder.name}/{path.relative_to(folder).as_posix()}", path))
    return sorted(found)


def tar_info(name, mode, epoch, size=0, directory=False):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE if directory else tarfile.REGTYPE
    info.mode, info.mtime, info.size = mode, epoch, size
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write_tar_gz(out, epoch, entries):
    """entries: (name, mode, bytes or None for a folder), in the order given;
    a folder's name gets its slash here."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, mode, data in entries:
            if data is None:
                tar.addfile(tar_info(name, mode, epoch, directory=True))
            else:
                tar.addfile(tar_info(name, mode, epoch, len(data)), io.BytesIO(data))
    with open(out, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=epoch,
                                             compresslevel=9) as z:
        z.write(raw.getvalue())


def folder_entries(folder):
    for name, path in members(folder):
        yield (name, 0o755, None) if path.is_dir() else (name, mode_of(path), path.read_bytes())


def make_tar(epoch, folder, out):
    write_tar_gz(out, epoch, folder_entries(folder))


def make_zip(epoch, folder, out):
    # Zip times are local times without a zone, to 2 s; 1980 at the earliest.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w") as z:
        for name, mode, data in folder_entries(folder):
            info = zipfile.ZipInfo(name + "/" if data is None else name, stamp)
            info.create_system = 3  # Unix, so that the modes are read
            info.external_attr = ((0o040000 if data is None else 0o100000) | mode) << 16
            if data is None:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data, compresslevel=9)


def retar(epoch, source, out):
    """A tar.gz made by another tool (the Python sdist), made again as ours."""
    entries = []
    with tarfile.open(source, "r:gz") as tar:
        for m in tar.getmembers():
            if m.isdir():
                entries.append((m.name, 0o755, None))
            elif m.isfile():
                entries.append((m.name, 0o755 if m.mode & 0o111 else 0o644, tar.extractfile(m).read()))
            else:
                sys.exit(f"dist_files: {source}: {m.name} is not a plain file or folder")
    write_tar_gz(out, epoch, sorted(entries))


def write_sums(folder):
    folder = pathlib.Path(folder)
    lines = []
    for path in sorted(folder.iterdir()):
        if path.name == "SHA256SUMS":
            continue
        if not path.is_file():
            sys.exit(f"dist_files: {path} is not a file; the release folder holds files only")
        lines.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {path.name}\n")
    (folder / "SHA256SUMS").write_text("".join(lines))


def main(argv):
    command, *rest = argv
    if command == "tar" and len(rest) == 3:
        make_tar(read_epoch(rest[0]), rest[1], rest[2])
    elif command == "zip" and len(rest) == 3:
        make_zip(read_epoch(rest[0]), rest[1], rest[2])
    elif command == "retar" and len(rest) == 3:
        retar(read_epoch(rest[0]), rest[1], rest[2])
    elif command == "sums" and len(rest) == 1:
        write_sums(rest[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
