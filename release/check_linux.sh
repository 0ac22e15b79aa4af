#!/usr/bin/env bash
# The Linux archive of the release, unpacked into a scratch folder and run
# from there as a user would, with no LD_LIBRARY_PATH: the programs find
# nothing but the C library outside their folder, and what they need there
# through a run path of $ORIGIN alone; they carry no path of the machine that
# built them; README.txt's commands work on the shipped examples.
#   check_linux.sh DIST_DIR VERSION SOURCE_DIR BUILD_DIR
set -euo pipefail
dist=$1 version=$2 source_dir=$3 build_dir=$4
source "$(dirname "$0")/check_common.sh"
source "$(dirname "$0")/libraries.sh"

folder=$(unpack "$dist/zvkpack-$version-linux-x86_64.tar.gz")
cmp "$folder/zvkpack.html" "$dist/zvkpack.html" || fail "the archive's page is not the release's"
for program in zvk zvkpack; do
  file=$folder/$program
  [ -x "$file" ] || fail "$program is not in the archive, or not executable"
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p')
  [ "$paths" = 'RPATH $ORIGIN' ] || fail "$program's run path is '$paths', not RPATH \$ORIGIN"
  # Every library: the C library's own from the system, any other one from
  # the folder.
  libraries_beyond "$c_library" "$file" >"$scratch/libraries" || fail "$program's libraries"
  while read -r name path; do
    [ "$(dirname "$path")" = "$folder" ] || fail "$program takes $name from $path, not from its folder"
  done <"$scratch/libraries"
done
for path in "$source_dir" "$build_dir"; do
  ! grep -r -l -F -- "$path" "$folder" || fail "the files above hold the build machine's path $path"
done

[ "$("$folder/zvk" --version)" = "zvk $version" ] || fail "zvk --version: $("$folder/zvk" --version)"
run_readme "$folder"
out=$folder.out
shown=$(grep -A1 '^  zvk find ' "$folder/README.txt" | sed -n '2s/^ *//p')
[ "$(cat "$out/2.out")" = "$shown" ] || fail "zvk find printed '$(cat "$out/2.out")', README.txt shows '$shown'"
cmp "$folder.run/tiles.bin" "$folder/examples/tiles.bin" || fail "zvk unpack did not give the shipped tiles"
"$folder/zvk" unpack "$folder.run/data_000000_enc.bin" 0 --blocks 64 -o "$scratch/again.bin" >/dev/null 2>&1
cmp "$scratch/again.bin" "$folder/examples/tiles.bin" || fail "zvkpack's packed tiles do not unpack to the tiles"
insert_edited_tile "$folder"
# The tiles as a picture and back, through the libraries beside the programs.
(cd "$folder.run" && "$folder/zvk" unpack examples/game_like.bin 0x100 --blocks 64 -o tiles.png &&
  "$folder/zvk" insert examples/game_like.bin 0x100 tiles.png --dry-run) >"$scratch/png.out" 2>&1 ||
  fail "zvk with a PNG sheet: $(cat "$scratch/png.out")"
echo "the Linux archive works from $folder"
