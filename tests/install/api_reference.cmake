# Makes the API reference with a Doxyfile whose warnings are errors and
# fails on any warning or when no reference of the header comes out.
#
#   cmake -DDOXYGEN=... -DDOXYFILE=... -DOUTPUT=<its output directory> -P api_reference.cmake
file(REMOVE_RECURSE "${OUTPUT}/html")
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "doxygen failed (${rc}) or warned:\n${err}${out}")
endif()
foreach(page index.html TaskRecord_8h.html structTaskRecord.html)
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
message(STATUS "API reference without warnings in ${OUTPUT}/html")
