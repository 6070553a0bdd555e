# Tests of the tarvesk command-line host: the program is run as a user runs
# it and its output is checked against the library driven directly.
if(NOT TARVESK_BUILD_HOST OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/CMakeLists.txt")
  return()
endif()

find_package(nlohmann_json REQUIRED)

add_executable(host_tests ${CMAKE_CURRENT_LIST_DIR}/HostTest.cpp)
target_link_libraries(host_tests PRIVATE Units2 nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main
                      ${CMAKE_DL_LIBS})
target_include_directories(host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/host/lib/generated)
target_compile_definitions(host_tests PRIVATE
  TARVESK_HOST_PATH="$<TARGET_FILE:tarvesk>"
  TARVESK_LIBRARY_PATH="$<TARGET_FILE:Tarvesk>")
add_dependencies(host_tests tarvesk Tarvesk)
if(TARGET TarveskDesign)
  target_compile_definitions(host_tests PRIVATE TARVESK_HOST_HAS_DESIGN)
endif()
gtest_discover_tests(host_tests TEST_PREFIX "host." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The library's TaskCounts against the counting twin, on the host library.
add_executable(host_task_counts_tests ${CMAKE_CURRENT_LIST_DIR}/TaskCountsTest.cpp)
target_link_libraries(host_task_counts_tests PRIVATE TarveskHost GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(host_task_counts_tests PRIVATE TARVESK_LIBRARY_PATH="$<TARGET_FILE:Tarvesk>")
add_dependencies(host_task_counts_tests Tarvesk)
gtest_discover_tests(host_task_counts_tests TEST_PREFIX "host." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The plots of a compare run parse as SVG and hold a series per method.
set(HOST_PLOTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/host-plots)
add_test(NAME host_compare_writes_plots
  COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:tarvesk> -DOUT=${HOST_PLOTS_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/run_compare.cmake)
set_tests_properties(host_compare_writes_plots PROPERTIES FIXTURES_SETUP host_plots TIMEOUT 300)

# The least-squares row beside the seven methods, where the design builds.
if(TARGET TarveskDesign)
  add_test(NAME host_compare_least_squares_row
    COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:tarvesk> -DCURVE=varied -DTIED_ERROR_NORM_PERMILLE=441
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/compare-least-squares
            -P ${CMAKE_CURRENT_LIST_DIR}/run_compare_least_squares.cmake)
  set_tests_properties(host_compare_least_squares_row PROPERTIES TIMEOUT 300)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME host_plots_parse_as_svg
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_plots.py ${HOST_PLOTS_DIR})
else()
  # Registered all the same, so that a machine without python3 shows the
  # check as skipped rather than dropping it silently.
  add_test(NAME host_plots_parse_as_svg COMMAND sh -c "echo 'python3 not found'; exit 77")
  set_tests_properties(host_plots_parse_as_svg PROPERTIES SKIP_RETURN_CODE 77)
endif()
set_tests_properties(host_plots_parse_as_svg PROPERTIES FIXTURES_REQUIRED host_plots)

find_program(XMLLINT xmllint)
if(XMLLINT)
  add_test(NAME host_plots_are_well_formed_xml
    COMMAND ${XMLLINT} --noout ${HOST_PLOTS_DIR}/error-norm.svg ${HOST_PLOTS_DIR}/functional.svg
            ${HOST_PLOTS_DIR}/roughness.svg)
  set_tests_properties(host_plots_are_well_formed_xml PROPERTIES FIXTURES_REQUIRED host_plots)
endif()
