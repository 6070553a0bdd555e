# The model library's C API: what each kind of failure inside a call
# becomes at the C boundary, and what the data determine of an estimate.
if(NOT TARGET TarveskModel)
  return()
endif()
add_executable(model_api_tests ${CMAKE_CURRENT_LIST_DIR}/ApiGuardTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DeterminationTest.cpp)
target_include_directories(model_api_tests PRIVATE ${CMAKE_SOURCE_DIR}/model ${CMAKE_SOURCE_DIR}/model/include)
target_link_libraries(model_api_tests PRIVATE TarveskModelApi TarveskField Units2 GTest::gtest GTest::gtest_main)
gtest_discover_tests(model_api_tests DISCOVERY_TIMEOUT 60)
