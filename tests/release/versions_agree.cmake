# The version is kept in project() alone; the files that cannot take it from
# there must say the same: the page's npm package and its lockfile, and the
# newest release in CHANGELOG.md.
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<checkout> -P versions_agree.cmake
set(failures)
function(expect what found)
  if(NOT found STREQUAL VERSION)
    set(failures "${failures}\n  ${what} says '${found}'" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${SOURCE_DIR}/web/package.json" package)
string(JSON found GET "${package}" version)
expect("web/package.json" "${found}")
file(READ "${SOURCE_DIR}/web/package-lock.json" lock)
string(JSON found GET "${lock}" version)
expect("web/package-lock.json" "${found}")
string(JSON found GET "${lock}" packages "" version)
expect("web/package-lock.json's own package" "${found}")

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" found "${newest}")
expect("the newest release in CHANGELOG.md" "${found}")

if(failures)
  message(FATAL_ERROR "the project's version is ${VERSION}, but${failures}")
endif()
