# Writes OUTPUT: every macro name that the headers of generated code define, as C++ string
# literals, one a line, sorted. Run with cmake -P and the variables COMPILER, INCLUDES_HEADER
# (the header holding the quoted include list), RUNTIME_INCLUDE and OUTPUT.
# The flags are those the compile driver compiles generated code with: they decide which
# macros exist (-fopenmp defines _OPENMP, the GNU mode defines linux and unix).
file(READ "${INCLUDES_HEADER}" header_text)
string(REGEX MATCHALL "\"<[^>\"]+>\"" quoted "${header_text}")
if(NOT quoted)
  message(FATAL_ERROR "No include found in ${INCLUDES_HEADER}")
endif()
set(probe_text "")
foreach(entry IN LISTS quoted)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" header "${entry}")
  string(APPEND probe_text "#include ${header}\n")
endforeach()
set(probe "${OUTPUT}.probe.cpp")
file(WRITE "${probe}" "${probe_text}")
execute_process(
  COMMAND "${COMPILER}" -x c++ -fPIC -O3 -march=native -mtune=native -funroll-loops -fopenmp
          "-I${RUNTIME_INCLUDE}" -E -dM "${probe}"
  OUTPUT_VARIABLE definitions
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the macros of generated code failed: ${errors}")
endif()
string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" lines "${definitions}")
set(names "")
foreach(line IN LISTS lines)
  string(SUBSTRING "${line}" 8 -1 name)
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count LESS 100)
  message(FATAL_ERROR "Only ${count} macros found in the headers of generated code")
endif()
set(text "// Generated from the headers of generated code; do not edit.\n")
foreach(name IN LISTS names)
  string(APPEND text "\"${name}\",\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
# Unchanged content keeps its timestamp, so the library is not rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new" "${probe}")
