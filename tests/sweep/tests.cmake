# Tests of tarvesk sweep: the program run as a user runs it (plan, workers,
# resume, shards, bad input, report), and the Python sweep on a Dask
# LocalCluster. Both need Debian's python3 with pytest (and dask and
# distributed for the second).
if(NOT TARVESK_BUILD_HOST OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/sweep/CMakeLists.txt")
  return()
endif()

set(SWEEP_PYTHON /usr/bin/python3)
if(NOT EXISTS ${SWEEP_PYTHON})
  find_package(Python3 COMPONENTS Interpreter)
  set(SWEEP_PYTHON ${Python3_EXECUTABLE})
endif()

add_test(NAME sweep_program
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_sweep_cli.py)
add_test(NAME sweep_python
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/tests/python/test_sweep.py)
set_tests_properties(sweep_program sweep_python PROPERTIES
  ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>"
  TIMEOUT 600
  # Each runs several worker processes of its own.
  PROCESSORS 3)
