# In the sanitized builds (asan, fuzz), a test that every object compiled from
# this project's sources holds the sanitizer's symbols, and in the fuzzing
# build the coverage instrumentation's too: a target built without
# zvkpack_target_options is otherwise tested and fuzzed blind, as the codec
# once was. The list of objects is made from the targets themselves, so a new
# target is checked without being named here.
#
# Left out on purpose, each with the reason (a regular expression of target
# names, then why):
set(zvkpack_uninstrumented_targets
    # tests/CMakeLists.txt: the x86-64 units compiled at -O0 only so that
    # check_unit_symbols.cmake reads the helpers optimisation would inline;
    # never linked or run, so there is nothing for a sanitizer to watch.
    "^[a-z]+_[a-z0-9]+_unoptimised$")

set(zvkpack_instrumentation_symbols __asan_)
if(ZVKPACK_BUILD_FUZZ)
  list(APPEND zvkpack_instrumentation_symbols __sanitizer_cov)
endif()

function(zvkpack_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zvkpack_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

zvkpack_targets_below(${PROJECT_SOURCE_DIR} zvkpack_all_targets)
set(zvkpack_object_lines "")
foreach(target IN LISTS zvkpack_all_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    continue()
  endif()
  set(left_out FALSE)
  foreach(pattern IN LISTS zvkpack_uninstrumented_targets)
    if(target MATCHES "${pattern}")
      set(left_out TRUE)
    endif()
  endforeach()
  if(NOT left_out)
    string(APPEND zvkpack_object_lines "${target}|$<JOIN:$<TARGET_OBJECTS:${target}>,|>\n")
  endif()
endforeach()
set(zvkpack_object_list ${PROJECT_BINARY_DIR}/instrumented_objects.txt)
file(GENERATE OUTPUT ${zvkpack_object_list} CONTENT "${zvkpack_object_lines}")

add_test(NAME build_objects_are_instrumented
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIST=${zvkpack_object_list}
                 "-DSYMBOLS=${zvkpack_instrumentation_symbols}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_instrumented.cmake)
