# The table of task inputs as every surface takes it: each input's edge values accepted and
# refused alike by the command line, serve's API, sweep plans and Python,
# and one start record from C and from Python.
if(NOT TARVESK_BUILD_HOST OR WIN32 OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/serve/CMakeLists.txt")
  return()
endif()

add_executable(start_record_probe ${CMAKE_CURRENT_LIST_DIR}/start_record_probe.c)
target_include_directories(start_record_probe PRIVATE ${CMAKE_SOURCE_DIR}/include)

find_program(TARVESK_INPUTS_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
foreach(name test_docs_inputs test_input_edges test_input_names test_list_forms test_start_record)
  if(TARVESK_INPUTS_PYTHON)
    add_test(NAME inputs_${name}
      COMMAND ${TARVESK_INPUTS_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/${name}.py
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(inputs_${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "TARVESK_PROGRAM=$<TARGET_FILE:tarvesk>;START_RECORD_PROBE=$<TARGET_FILE:start_record_probe>;PYTHONPATH=${CMAKE_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1;TARVESK_LIBRARY=$<TARGET_FILE:Tarvesk>")
  else()
    add_test(NAME inputs_${name} COMMAND sh -c "echo 'python3 not found'; exit 77")
    set_tests_properties(inputs_${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()

# The outcome vocabulary, the result keys and the table's checks.
add_executable(vocabulary_tests ${CMAKE_CURRENT_LIST_DIR}/VocabularyTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TaskParametersTest.cpp)
target_link_libraries(vocabulary_tests PRIVATE TarveskHost GTest::gtest GTest::gtest_main)
gtest_discover_tests(vocabulary_tests TEST_PREFIX "vocabulary." DISCOVERY_TIMEOUT 60)
