# A reach of the user's own: the solve on any reach, its files, the
# calibration, and the commands that run them.
if(NOT TARGET TarveskField)
  return()
endif()
add_executable(field_tests ${CMAKE_CURRENT_LIST_DIR}/ReachSolveTest.cpp)
target_link_libraries(field_tests PRIVATE TarveskField TarveskDesign GTest::gtest GTest::gtest_main)
target_compile_definitions(field_tests PRIVATE TARVESK_FIELD_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
gtest_discover_tests(field_tests DISCOVERY_TIMEOUT 60)
