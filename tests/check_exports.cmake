# Fails unless the dynamic symbol table of LIBRARY defines exactly the
# three entry points StartFirst, StartNext and ExitTask and the Linux
# library's TaskCounts and TaskEndPoint (tarvesk/TaskCounts.h,
# tarvesk/TaskEndPoint.h) and TarveskVersion (tarvesk/TaskRecord.h).
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "ExitTask;StartFirst;StartNext;TarveskVersion;TaskCounts;TaskEndPoint")
  message(FATAL_ERROR "exported symbols are: ${names}")
endif()
message(STATUS "exports: ${names}")
