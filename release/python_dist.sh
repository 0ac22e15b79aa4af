#!/usr/bin/env bash
# The Python package of the release: the source distribution, made again
# with fixed times, owners and order, and the wheel built from it alone, in a
# folder whose path is left out of the extension, at the release's time.
#   python_dist.sh PYTHON SOURCE_DIR WORK_DIR EPOCH_FILE OUT_DIR
set -euo pipefail
python=$1 source_dir=$2 work=$3 epoch_file=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/libraries.sh"
umask 022
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(cat "$epoch_file")

rm -rf "$work"
mkdir -p "$work/sdist" "$work/wheel"
"$python" -m build --sdist --no-isolation --outdir "$work/sdist" "$source_dir" >"$work/sdist.log" 2>&1 ||
  { tail -n 40 "$work/sdist.log"; exit 1; }
sdists=("$work"/sdist/zvkpack-*.tar.gz)
sdist_name=$(basename "${sdists[0]}")
"$python" "$here/dist_files.py" retar "$epoch_file" "${sdists[0]}" "$work/$sdist_name"

# The wheel from the source distribution, as pip would build it.
tar -xzf "$work/$sdist_name" -C "$work/wheel"
tree=("$work"/wheel/zvkpack-*/)
tree=${tree[0]%/}
CXXFLAGS="${CXXFLAGS:-} -ffile-prefix-map=$tree/=" \
  "$python" -m build --wheel --no-isolation --outdir "$work/wheel" "$tree" >"$work/wheel.log" 2>&1 ||
  { tail -n 40 "$work/wheel.log"; exit 1; }

wheels=("$work"/wheel/zvkpack-*.whl)
wheel=${wheels[0]}

# Libraries the extension needs beyond the C library and the C++ runtime
# (which every Python comes with) go into the wheel beside it, found there
# through a run path of $ORIGIN, as in the Linux archive; with their licences.
"$python" -m wheel unpack --dest "$work/repair" "$wheel" >/dev/null
package=("$work"/repair/zvkpack-*/zvkpack)
extension=("${package[0]}"/_zvkpack*.so)
libraries_beyond "$c_library|$cxx_runtime" "${extension[0]}" >"$work/libraries"
bundled=0
while read -r name path; do
  cp "$(readlink -f "$path")" "${package[0]}/$name"
  mkdir -p "${package[0]}/licences"
  cp "$(debian_licence "$path")" "${package[0]}/licences/$name.txt"
  bundled=$((bundled + 1))
done <"$work/libraries"
if [ "$bundled" -gt 0 ]; then
  patchelf --force-rpath --set-rpath '$ORIGIN' "${extension[0]}"
  rm "$wheel"
  "$python" -m wheel pack --dest-dir "$work/wheel" "${package[0]%/zvkpack}" >/dev/null
fi

mkdir -p "$out"
rm -f "$out"/zvkpack-*.whl "$out/$sdist_name"
cp "$work/$sdist_name" "$work"/wheel/zvkpack-*.whl "$out/"
