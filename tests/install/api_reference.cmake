# Makes the API reference with a Doxyfile whose warnings are errors and
# fails on any warning or when no reference of the header comes out.
#
#   cmake -DDOXYGEN=... -DDOXYFILE=... -DOUTPUT=<its output directory> -P api_reference.cmake
file(REMOVE_RECURSE "${OUTPUT}/html")
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "doxygen failed (${rc}) or warned:\n${err}${out}")
endif()
foreach(page index.html TaskRecord_8h.html TaskCounts_8h.html TaskEndPoint_8h.html structTaskRecord.html
             structTarveskTaskCounts.html structTarveskTaskEndPoint.html)
  if(NOT EXISTS "${OUTPUT}/html/${page}")
    message(FATAL_ERROR "the API reference has no ${page}")
  endif()
endforeach()
# Each field of the record is documented by its offset comment.
file(READ "${OUTPUT}/html/structTaskRecord.html" page)
foreach(text "1744, out" "24, in" "0: not read or written")
  if(NOT page MATCHES "${text}")
    message(FATAL_ERROR "the API reference of TaskRecord lacks \"${text}\"")
  endif()
endforeach()
# The main page is the host developer's guide, not an empty title page.
file(READ "${OUTPUT}/html/index.html" page)
foreach(text "A task from start to stop" "ExitTask" "TARVESK_VERSION_STRING" "TarveskVersion" "LC_NUMERIC"
             "pkg-config --libs tarvesk" "--kill-at")
  string(FIND "${page}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the API reference's main page lacks \"${text}\"")
  endif()
endforeach()
# A command line copied from the reference works: no option's "--" became
# an en dash.
file(GLOB pages "${OUTPUT}/html/*.html")
foreach(file ${pages})
  file(READ "${file}" page)
  if(page MATCHES "&ndash;|–")
    message(FATAL_ERROR "${file} holds an en dash, a \"--\" that Doxygen turned into one")
  endif()
endforeach()
message(STATUS "API reference without warnings in ${OUTPUT}/html")
