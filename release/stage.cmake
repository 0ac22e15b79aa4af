# Lays out one folder of the release afresh: programs and files side by side,
# examples in examples/, and with BUNDLE=ON every shared library the programs
# need that is not part of the C library, copied beside them (their run path,
# $ORIGIN, finds it there).
#   cmake -DDIR=<folder> -DPROGRAMS=a|b -DFILES=c|d [-DEXAMPLES=e|f] [-DBUNDLE=ON] -P stage.cmake
# A file given as <path>=<name> is copied under that name.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/examples")

function(copy_as source target)
  file(REAL_PATH "${source}" real)
  file(COPY_FILE "${real}" "${target}")
endfunction()

function(copy_each destination list)
  string(REPLACE "|" ";" items "${list}")
  set(copied)
  foreach(item IN LISTS items)
    if(item MATCHES "^(.*)=([^=/]+)$")
      set(source "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
    else()
      set(source "${item}")
      get_filename_component(name "${item}" NAME)
    endif()
    copy_as("${source}" "${destination}/${name}")
    list(APPEND copied "${source}")
  endforeach()
  set(copied "${copied}" PARENT_SCOPE)
endfunction()

copy_each("${DIR}" "${PROGRAMS}")
set(programs "${copied}")
copy_each("${DIR}" "${FILES}")
copy_each("${DIR}/examples" "${EXAMPLES}")

if(BUNDLE)
  # The C library's own parts come with every Linux system (the names of
  # c_library in libraries.sh); anything else, even what Debian ships
  # everywhere, travels with the programs.
  set(system_libraries "^(linux-vdso|ld-linux[^.]*|libc|libm|libmvec|libpthread|libdl|librt|libresolv|libutil)\\.so")
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${programs}
       RESOLVED_DEPENDENCIES_VAR libraries UNRESOLVED_DEPENDENCIES_VAR missing
       CONFLICTING_DEPENDENCIES_PREFIX conflicting
       PRE_EXCLUDE_REGEXES "${system_libraries}")
  if(missing OR conflicting_FILENAMES)
    message(FATAL_ERROR "the programs need libraries that are not found: ${missing} ${conflicting_FILENAMES}")
  endif()
  foreach(library IN LISTS libraries)
    get_filename_component(name "${library}" NAME)
    copy_as("${library}" "${DIR}/${name}")
    message(STATUS "bundled ${name} (${library})")
    # Its licence travels with it: the copyright file of its Debian package.
    execute_process(COMMAND bash -c "source \"$0\" && debian_licence \"$1\""
                            "${CMAKE_CURRENT_LIST_DIR}/libraries.sh" "${library}"
                    OUTPUT_VARIABLE licence OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "no licence found for ${library}")
    endif()
    file(MAKE_DIRECTORY "${DIR}/licences")
    copy_as("${licence}" "${DIR}/licences/${name}.txt")
  endforeach()
endif()
