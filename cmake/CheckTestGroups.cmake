# cmake -DPROGRAM=<QtTest program> -DGROUPS_FILE=<file> -P CheckTestGroups.cmake
#
# CTest runs one QtTest program as several groups of functions and rows.
# Fails when a row (or a function without rows) belongs to no group, to two
# groups, or when a group names something the program does not have: a new
# scenario must never be silently left out of the suite.
#
# GROUPS_FILE: one selector a line, as the groups pass them to the program
# ("function" or "function:row").
file(STRINGS "${GROUPS_FILE}" selectors)
execute_process(COMMAND "${PROGRAM}" -datatags
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -datatags failed (${rc}): ${errors}")
endif()

# "-datatags" prints "<class> <function>[ <row>]" a line; rows may hold spaces.
string(REPLACE "\n" ";" lines "${listing}")
set(rows "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[A-Za-z_][A-Za-z0-9_]* ([A-Za-z_][A-Za-z0-9_]*)( (.*))?$")
    if(CMAKE_MATCH_3 STREQUAL "")
      list(APPEND rows "${CMAKE_MATCH_1}")
    else()
      list(APPEND rows "${CMAKE_MATCH_1}:${CMAKE_MATCH_3}")
    endif()
  endif()
endforeach()
if(NOT rows)
  message(FATAL_ERROR "${PROGRAM} -datatags listed no rows:\n${listing}")
endif()

set(problems "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE ":.*" "" function "${row}")
  set(count 0)
  foreach(selector IN LISTS selectors)
    if(selector STREQUAL row OR selector STREQUAL function)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    string(APPEND problems "  in no group: \"${row}\"\n")
  elseif(count GREATER 1)
    string(APPEND problems "  in ${count} groups: \"${row}\"\n")
  endif()
endforeach()
foreach(selector IN LISTS selectors)
  set(found FALSE)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE ":.*" "" function "${row}")
    if(selector STREQUAL row OR selector STREQUAL function)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    string(APPEND problems "  names no row of the program: \"${selector}\"\n")
  endif()
endforeach()
list(LENGTH rows row_count)
if(problems)
  message(FATAL_ERROR "test groups of ${PROGRAM} do not cover its ${row_count} rows once each:\n${problems}")
endif()
message(STATUS "every one of the ${row_count} rows is in exactly one group")
