# A reach of the user's own: the solve on any reach, its files, the
# calibration, and the commands that run them.
if(NOT TARGET TarveskField)
  return()
endif()
add_executable(field_tests ${CMAKE_CURRENT_LIST_DIR}/ReachSolveTest.cpp)
target_link_libraries(field_tests PRIVATE TarveskField TarveskDesign GTest::gtest GTest::gtest_main)
target_compile_definitions(field_tests PRIVATE TARVESK_FIELD_EXAMPLES="${CMAKE_SOURCE_DIR}/examples/field")
gtest_discover_tests(field_tests DISCOVERY_TIMEOUT 60)

# Every bad input through the program: message, file, line, field, status 2.
if(TARVESK_BUILD_HOST AND EXISTS "${CMAKE_SOURCE_DIR}/host/calibrate/CMakeLists.txt")
  find_program(TARVESK_FIELD_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TARVESK_FIELD_PYTHON)
    add_test(NAME field_bad_input
      COMMAND ${TARVESK_FIELD_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_bad_input.py)
    set_tests_properties(field_bad_input PROPERTIES TIMEOUT 600 ENVIRONMENT
      "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>;TARVESK_FIELD_EXAMPLES=${CMAKE_SOURCE_DIR}/examples/field;PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
