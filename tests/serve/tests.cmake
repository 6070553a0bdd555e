# Tests of tarvesk serve: its API and server spoken to over 127.0.0.1, and
# the page driven by a headless Chromium.
if(NOT TARVESK_BUILD_HOST OR NOT EXISTS "${CMAKE_SOURCE_DIR}/host/serve/CMakeLists.txt")
  return()
endif()

# Debian's interpreter first: it is the one that sees python3-selenium.
find_program(TARVESK_SERVE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARVESK_SERVE_PYTHON)
  find_program(TARVESK_SERVE_PYTHON NAMES python3)
endif()

set(SERVE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(serve_unit_tests ${CMAKE_CURRENT_LIST_DIR}/HttpWireTest.cpp)
target_link_libraries(serve_unit_tests PRIVATE TarveskServe GTest::gtest GTest::gtest_main)
gtest_discover_tests(serve_unit_tests TEST_PREFIX "serve." DISCOVERY_TIMEOUT 60)
set(SERVE_API_GROUPS BodyValidation HeadersAndLimits SlowClients Neighbours Isolation Restarts GaugesSee Streams Load)
foreach(group ${SERVE_API_GROUPS})
  if(TARVESK_SERVE_PYTHON)
    add_test(NAME serve_api.${group}
      COMMAND ${TARVESK_SERVE_PYTHON} ${SERVE_TESTS_DIR}/api_test.py $<TARGET_FILE:tarvesk> ${group})
  else()
    add_test(NAME serve_api.${group} COMMAND sh -c "echo 'SKIPPED: python3 not found'; exit 77")
  endif()
  set_tests_properties(serve_api.${group} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # The least-squares history of the page is checked against the model C API's.
  if(TARGET TarveskModel)
    set_tests_properties(serve_api.${group} PROPERTIES ENVIRONMENT "TARVESK_MODEL_LIBRARY=$<TARGET_FILE:TarveskModel>")
  endif()
endforeach()

# The browser test skips (status 77, with a line saying why) where no
# Chromium, chromedriver or python3-selenium can be found. It leaves its
# screenshots in the build tree; docs/serve.png is one of them.
if(TARVESK_SERVE_PYTHON)
  add_test(NAME serve_browser
    COMMAND ${TARVESK_SERVE_PYTHON} ${SERVE_TESTS_DIR}/browser_test.py $<TARGET_FILE:tarvesk>
            ${CMAKE_CURRENT_BINARY_DIR}/serve-screenshots)
else()
  add_test(NAME serve_browser COMMAND sh -c "echo 'SKIPPED: python3 not found'; exit 77")
endif()
set_tests_properties(serve_browser PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
