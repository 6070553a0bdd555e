# The exact derivatives of the flow solve beside the forward mode: the
# gradient by reverse mode and the Jacobian with packed tangents, on every
# named curve.
if(NOT TARGET TarveskDesign OR NOT TARVESK_BUILD_HOST OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/CMakeLists.txt")
  return()
endif()
add_executable(derivative_tests ${CMAKE_CURRENT_LIST_DIR}/DerivativesTest.cpp)
target_link_libraries(derivative_tests PRIVATE TarveskDesign TarveskHost GTest::gtest GTest::gtest_main)
target_include_directories(derivative_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
gtest_discover_tests(derivative_tests DISCOVERY_TIMEOUT 60)
