# Tests of tarvesk sweep: the program run as a user runs it (plan, workers,
# resume, shards, bad input, report). They need Debian's python3 with
# pytest. The Python sweep on a Dask LocalCluster runs with the package's
# tests (tests/python/test_sweep.py).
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
set_tests_properties(sweep_program PROPERTIES
  ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>"
  TIMEOUT 600
  # Each runs several worker processes of its own.
  PROCESSORS 3)

# The Slurm script, its submission and its array tasks, without Slurm.
add_test(NAME sweep_slurm_script
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_slurm_script.py)
set_tests_properties(sweep_slurm_script PROPERTIES ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>" TIMEOUT 300)

# The order a sweep starts its tasks in (its --dry-run list).
add_test(NAME sweep_dispatch_order
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_dispatch_order.py)
set_tests_properties(sweep_dispatch_order PROPERTIES ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>" TIMEOUT 300)

# The warnings of results that went wrong, in run, compare and sweep lines.
add_test(NAME sweep_run_warnings
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_run_warnings.py)
set_tests_properties(sweep_run_warnings PROPERTIES ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>" TIMEOUT 300)

# Failures of a sweep counted, named and retried, with a stand-in library
# built by the tests themselves.
add_test(NAME sweep_failures
  COMMAND ${SWEEP_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_sweep_failures.py)
set_tests_properties(sweep_failures PROPERTIES
  ENVIRONMENT "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>;TARVESK_LIBRARY=$<TARGET_FILE:Tarvesk>;TARVESK_CC=${CMAKE_C_COMPILER};TARVESK_INCLUDE=${CMAKE_SOURCE_DIR}/include"
  TIMEOUT 600
  PROCESSORS 2)
