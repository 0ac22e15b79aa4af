#!/usr/bin/env bash
# The release's page, opened by chromium from the release folder (file://) and
# driven through the walk-through by the page's browser tests, against the
# zvk of the release's Linux archive; its footer shows the version.
#   check_page.sh DIST_DIR VERSION SOURCE_DIR PYTHON
set -euo pipefail
dist=$1 version=$2 source_dir=$3 python=$4
source "$(dirname "$0")/check_common.sh"

linux=$(unpack "$dist/zvkpack-$version-linux-x86_64.tar.gz")
ZVKPACK_PAGE=$dist/zvkpack.html ZVK=$linux/zvk \
  "$python" -m pytest -q -p no:cacheprovider --basetemp="$scratch/pytest" \
  -k "test_readme_walk_through or test_the_footer_shows_the_version" "$source_dir/web/test/browser"
