#!/usr/bin/env bash
# The Windows archive of the release, unpacked into a scratch folder: zvk.exe
# and zvkpack.exe need no DLL beyond Windows' own and carry no link time;
# under wine, README.txt's commands work on the shipped examples and make
# the same files and say the same as the Linux archive's programs.
#   check_windows.sh DIST_DIR VERSION
set -euo pipefail
dist=$1 version=$2
source "$(dirname "$0")/check_common.sh"

folder=$(unpack "$dist/zvkpack-$version-windows-x86_64.zip")
linux=$(unpack "$dist/zvkpack-$version-linux-x86_64.tar.gz")
cmp "$folder/zvkpack.html" "$dist/zvkpack.html" || fail "the archive's page is not the release's"
for name in zvk-manual.html zvkpack-manual.html; do
  grep -q "<h1[^>]*>NAME</h1>" "$folder/$name" || fail "$name is not the manual"
done
for program in zvk.exe zvkpack.exe; do
  python3 - "$folder/$program" <<'PY' || fail "$program"
import struct, sys
data = open(sys.argv[1], "rb").read()
(pe,) = struct.unpack_from("<I", data, 0x3C)
assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
(stamp,) = struct.unpack_from("<I", data, pe + 8)
assert stamp == 0, f"the link time {stamp} is in the header"
PY
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | advapi32.dll | bcrypt.dll | user32.dll | shell32.dll | ws2_32.dll | api-ms-win-*) ;;
      *) fail "$program needs $dll, which Windows does not have" ;;
    esac
  done
done

wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all
"$wine" wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

[ "$("$wine" "$folder/zvk.exe" --version | tr -d '\r')" = "zvk $version" ] || fail "zvk.exe --version"
run_readme "$folder" "$wine"
insert_edited_tile "$folder" "$wine"
run_readme "$linux"
insert_edited_tile "$linux"
for f in "$linux.out"/*; do
  diff <(tr -d '\r' <"$folder.out/$(basename "$f")") "$f" >&2 || fail "zvk.exe and zvk said different things"
done
diff -r "$folder.run" "$linux.run" -x '*.exe' -x '*-manual.html' -x zvk -x zvkpack -x '*.1' -x 'lib*.so*' -x licences >&2 ||
  fail "the programs of the two archives made different files"
echo "the Windows archive works from $folder under wine, as the Linux one does"
