# Shared by the release's checks (sourced): a scratch folder removed at the
# end, archives unpacked into it, and the commands README.txt shows, run.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset LD_LIBRARY_PATH

fail() {
  echo "release check: $*" >&2
  exit 1
}

# unpack ARCHIVE: unpacks into the scratch folder; prints the folder it holds.
unpack() {
  local archive=$1 name
  name=$(basename "$archive")
  name=${name%.tar.gz}
  name=${name%.zip}
  python3 -c 'import shutil, sys; shutil.unpack_archive(sys.argv[1], sys.argv[2])' "$archive" "$scratch"
  [ -d "$scratch/$name" ] || fail "$archive does not hold the folder $name"
  echo "$scratch/$name"
}

# readme_commands FOLDER: the zvk and zvkpack commands of FOLDER/README.txt,
# one a line, with the names of the programs as in the README.
readme_commands() {
  sed -n 's/^  \(zvk\(pack\)\? .*\)$/\1/p' "$1/README.txt" | sed 's/ \{3,\}.*$//'
}

# run_readme FOLDER RUNNER...: runs README.txt's commands in a copy of FOLDER
# (the examples as shipped), each program through RUNNER (its path given
# last), and keeps what each command printed in FOLDER.out/.
run_readme() {
  local folder=$1 n=0 command program args
  shift
  rm -rf "$folder.run" "$folder.out"
  cp -r "$folder" "$folder.run"
  mkdir "$folder.out"
  while IFS= read -r command; do
    n=$((n + 1))
    read -r program args <<<"$command"
    # The README's own words: no quoting needed in any of its commands.
    # shellcheck disable=SC2086
    (cd "$folder.run" && "$@" "$folder/$(program_file "$folder" "$program")" $args) \
      >"$folder.out/$n.out" 2>"$folder.out/$n.err" </dev/null ||
      fail "'$command' from README.txt failed in $folder: $(cat "$folder.out/$n.err")"
  done < <(readme_commands "$folder")
  [ "$n" -ge 6 ] || fail "README.txt shows only $n commands"
}

program_file() { # FOLDER NAME: NAME, or NAME.exe where that is what the folder holds
  if [ -e "$1/$2.exe" ]; then echo "$2.exe"; else echo "$2"; fi
}

# insert_edited_tile FOLDER RUNNER...: in FOLDER.run, after README.txt's
# commands, tile 2 of the unpacked tiles made solid and inserted into the
# game, which must then unpack to the edited tiles.
insert_edited_tile() {
  local folder=$1 zvk
  shift
  zvk=$folder/$(program_file "$folder" zvk)
  (
    cd "$folder.run"
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[64:96] = b"\xbb" * 32
open("edited.bin", "wb").write(d)' tiles.bin
    cp examples/game_like.bin game.bin
    "$@" "$zvk" insert game.bin 0x100 edited.bin --fill 0 >"$folder.out/insert.out" 2>&1
    "$@" "$zvk" unpack game.bin 0x100 --blocks 64 -o again.bin >/dev/null 2>&1
    cmp -s again.bin edited.bin
  ) || fail "an edited tile inserted with $zvk did not unpack again: $(cat "$folder.out/insert.out")"
}
