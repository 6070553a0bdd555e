# Runs `tarvesk compare` into a clean directory and expects status 0.
#   cmake -DHOST=... -DOUT=... -P run_compare.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${HOST}" compare --out "${OUT}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tarvesk compare exited with ${status}:\n${err}")
endif()
foreach(file error-norm.svg functional.svg roughness.svg summary.csv history.csv)
  if(NOT EXISTS "${OUT}/${file}")
    message(FATAL_ERROR "tarvesk compare wrote no ${file}")
  endif()
endforeach()
