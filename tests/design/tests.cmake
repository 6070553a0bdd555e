# The linear algebra of observation design, wherever the model builds.
if(TARGET TarveskDesign)
  add_executable(design_tests ${CMAKE_CURRENT_LIST_DIR}/DesignMathTest.cpp)
  target_link_libraries(design_tests PRIVATE TarveskDesign GTest::gtest GTest::gtest_main)
  gtest_discover_tests(design_tests DISCOVERY_TIMEOUT 60)
endif()

# The least-squares history through the model C API.
if(TARGET TarveskModel)
  add_executable(least_squares_history_tests ${CMAKE_CURRENT_LIST_DIR}/LeastSquaresHistoryTest.cpp)
  target_include_directories(least_squares_history_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(least_squares_history_tests PRIVATE TarveskModel GTest::gtest GTest::gtest_main)
  gtest_discover_tests(least_squares_history_tests DISCOVERY_TIMEOUT 60)
endif()

# tarvesk design: the identifiability table, the least-squares solve and the
# plots, for the system's two end gauges and for gauges at every node.
if(NOT TARGET TarveskDesign OR NOT TARVESK_BUILD_HOST OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/CMakeLists.txt")
  return()
endif()

# The fourth field: whether the posterior band at 1 cm reaches beyond the
# roughness range and is drawn clipped (two end gauges: sd up to 0.07).
foreach(case "ends;700;900;1" "all;20;60;0")
  list(GET case 0 gauges)
  list(GET case 1 lowest)
  list(GET case 2 highest)
  list(GET case 3 clipped)
  add_test(NAME design_command_${gauges}_gauges
    COMMAND ${CMAKE_COMMAND} -DTARVESK=$<TARGET_FILE:tarvesk> -DGAUGES=${gauges}
            -DLOWEST_CONDITION=${lowest} -DHIGHEST_CONDITION=${highest} -DCLIPPED=${clipped}
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/design-${gauges}
            -P ${CMAKE_CURRENT_LIST_DIR}/run_design.cmake)
endforeach()
