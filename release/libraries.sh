# Shared by the release's scripts (sourced): which shared libraries a Linux
# program or extension takes from the system. The C library's own parts come
# with every Linux system (stage.cmake leaves out the same names); the C++
# runtime comes with every Python, so an extension may take it too.

c_library='^(linux-vdso|ld-linux-x86-64|libc|libm|libmvec|libpthread|libdl|librt|libresolv|libutil)\.so'
cxx_runtime='^(libstdc\+\+|libgcc_s)\.so'

# libraries_beyond PATTERN FILE: "NAME PATH" of each library FILE needs (its
# own dependencies' too) whose name PATTERN does not match; fails where one
# is found nowhere.
libraries_beyond() {
  local pattern=$1 file=$2 listing name arrow path
  listing=$(ldd "$file") || { echo "ldd $file: $listing" >&2; return 1; }
  while read -r name arrow path _; do
    [ "$arrow" = "=>" ] || continue
    [[ "$name" =~ $pattern ]] && continue
    [ "$path" != "not" ] || { echo "$file needs $name, which is found nowhere" >&2; return 1; }
    echo "$name $path"
  done <<<"$listing"
}

# debian_licence PATH: the copyright file of the Debian package that owns the
# library at PATH (known by the path its package gave, under /lib or /usr/lib).
debian_licence() {
  local path=$1 real owner
  real=$(readlink -f "$path")
  owner=$(dpkg-query -S "$real" "${real#/usr}" "$path" "/usr${path#/usr}" 2>/dev/null | head -n 1) || true
  [ -n "$owner" ] && [ -f "/usr/share/doc/${owner%%[:,]*}/copyright" ] ||
    { echo "no Debian package owns $real: no licence for it" >&2; return 1; }
  echo "/usr/share/doc/${owner%%[:,]*}/copyright"
}
