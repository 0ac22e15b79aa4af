#!/usr/bin/env bash
# The release folder: the files a release holds and nothing else, each named
# for the version, each as SHA256SUMS says; the archives' members in sorted
# order, owned by root, all dated the release's time (the last commit's).
#   check_folder.sh DIST_DIR VERSION EPOCH_FILE
set -euo pipefail
dist=$1 version=$2 epoch_file=$3
source "$(dirname "$0")/check_common.sh"

(cd "$dist" && sha256sum --strict --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
python3 - "$dist" "$version" "$(cat "$epoch_file")" <<'PY' || fail "the release folder"
import pathlib, re, sys, tarfile, time, zipfile
dist, version, epoch = pathlib.Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
v = re.escape(version)
expected = [r"SHA256SUMS", rf"zvkpack-{v}-cp3\d+-cp3\d+-linux_x86_64\.whl", rf"zvkpack-{v}-linux-x86_64\.tar\.gz",
            rf"zvkpack-{v}-windows-x86_64\.zip", rf"zvkpack-{v}\.tar\.gz", r"zvkpack\.html"]
names = sorted(p.name for p in dist.iterdir())
assert len(names) == len(expected) and all(re.fullmatch(e, n) for e, n in zip(expected, names)), names
listed = sorted(line.split("  ", 1)[1] for line in (dist / "SHA256SUMS").read_text().splitlines())
assert listed == [n for n in names if n != "SHA256SUMS"], listed

for name in (f"zvkpack-{version}-linux-x86_64.tar.gz", f"zvkpack-{version}.tar.gz"):
    with tarfile.open(dist / name) as tar:
        members = tar.getmembers()
    assert [m.name for m in members] == sorted(m.name for m in members), f"{name}: not in order"
    for m in members:
        assert (m.uid, m.gid, m.uname, m.gname, m.mtime) == (0, 0, "", "", epoch), (name, m.name)
with zipfile.ZipFile(dist / f"zvkpack-{version}-windows-x86_64.zip") as z:
    infos = z.infolist()
assert [i.filename for i in infos] == sorted((i.filename for i in infos), key=lambda n: n.rstrip("/")), "the zip: not in order"
stamp = time.gmtime(epoch)[:6]
for i in infos:
    assert i.date_time == stamp[:5] + (stamp[5] // 2 * 2,), (i.filename, i.date_time)
PY
echo "the release folder $dist holds its files, as SHA256SUMS says"
