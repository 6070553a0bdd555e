# A reach of the user's own: the solve on any reach, its files, the
# calibration, and the commands that run them.
if(NOT TARGET TarveskField)
  return()
endif()
add_executable(field_tests ${CMAKE_CURRENT_LIST_DIR}/ReachSolveTest.cpp)
target_link_libraries(field_tests PRIVATE TarveskField TarveskDesign GTest::gtest GTest::gtest_main)
target_compile_definitions(field_tests PRIVATE TARVESK_FIELD_EXAMPLES="${CMAKE_SOURCE_DIR}/examples/field"
                                              TARVESK_FIELD_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(field_tests DISCOVERY_TIMEOUT 60)

# The program: every bad input (message, file, line, field, status 2), and
# what simulate and calibrate write.
if(TARVESK_BUILD_HOST AND EXISTS "${CMAKE_SOURCE_DIR}/host/calibrate/CMakeLists.txt")
  find_program(TARVESK_FIELD_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TARVESK_FIELD_PYTHON)
    foreach(name bad_input commands)
      add_test(NAME field_${name}
        COMMAND ${TARVESK_FIELD_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_${name}.py)
      set_tests_properties(field_${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
        "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>;TARVESK_FIELD_EXAMPLES=${CMAKE_SOURCE_DIR}/examples/field;PYTHONDONTWRITEBYTECODE=1")
    endforeach()
  endif()
endif()
