# Tests of the Python package (python/tarvesk), one ctest test per pytest
# file, run by Debian's interpreter: the python3 first on PATH may be
# another one that does not see Debian's numpy, scipy and pytest.
if(NOT TARVESK_BUILD_MODEL OR TARVESK_SANITIZE)
  return()
endif()

find_program(TARVESK_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(python_ready FALSE)
if(TARVESK_PYTHON)
  execute_process(COMMAND ${TARVESK_PYTHON} -c "import numpy, scipy, matplotlib, pytest, dask, distributed"
                  RESULT_VARIABLE python_missing OUTPUT_QUIET ERROR_QUIET)
  if(python_missing EQUAL 0)
    set(python_ready TRUE)
  endif()
endif()

file(GLOB PYTHON_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(file ${PYTHON_TEST_FILES})
  get_filename_component(name ${file} NAME_WE)
  if(python_ready)
    add_test(NAME python_${name}
      COMMAND ${TARVESK_PYTHON} -m pytest -q -p no:cacheprovider ${file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(environment
      "TARVESK_LIBRARY=$<TARGET_FILE:Tarvesk>"
      "TARVESK_MODEL_LIBRARY=$<TARGET_FILE:TarveskModel>"
      "PYTHONPATH=${CMAKE_SOURCE_DIR}/python"
      "PYTHONDONTWRITEBYTECODE=1"
      "MPLBACKEND=Agg"
      # The notebook's kernel: no debugger notice about frozen modules.
      "PYDEVD_DISABLE_FILE_VALIDATION=1")
    if(TARGET tarvesk)
      list(APPEND environment "TARVESK_HOST=$<TARGET_FILE:tarvesk>" "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>")
    endif()
    set_tests_properties(python_${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
  else()
    # Registered all the same, so that a machine without Debian's python3
    # packages shows the tests as skipped rather than dropping them.
    add_test(NAME python_${name} COMMAND sh -c "echo '/usr/bin/python3 with numpy, scipy, matplotlib, pytest, dask and distributed not found'; exit 77")
    set_tests_properties(python_${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()
