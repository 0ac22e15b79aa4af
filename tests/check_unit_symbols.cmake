# cmake -DNM=nm -DISA=avx512 -DOBJECTS="a.o;b.o" -P check_unit_symbols.cmake
# Fails when an object defines an external (global or weak) symbol other than
# an entry point of the ISA's variant, zvkpack::detail::<name>_<ISA>(...).
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only --extern-only --demangle ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    # Sanitizer instrumentation defines symbols of its own.
    if(name MATCHES "^_*(asan|ubsan|sancov|odr_asan)")
      continue()
    endif()
    if(NOT name MATCHES "^zvkpack::detail::[a-z_]+_${ISA}\\(")
      list(APPEND foreign "${line}")
    endif()
  endforeach()
endforeach()
if(foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "symbols shared with other units, built for ${ISA}:\n  ${foreign}")
endif()
message(STATUS "only ${ISA} entry points defined")
