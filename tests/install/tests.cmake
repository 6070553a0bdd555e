# The kit for host developers: the public header's helpers, the header in
# every dialect a host may compile it with, and the installed tree used by
# a small C host as a host developer uses it.

add_executable(header_tests ${CMAKE_CURRENT_LIST_DIR}/HeaderConversionsTest.cpp)
target_include_directories(header_tests PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(header_tests PRIVATE ${TARVESK_FP_FLAGS} -Wall -Wextra)
target_link_libraries(header_tests PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(header_tests TEST_PREFIX "header." DISCOVERY_TIMEOUT 60)

# The header compiles without a warning as C89, C99 and C11, and as C++98.
foreach(dialect c89 c99 c11)
  add_test(NAME header_compiles_as_${dialect}
    COMMAND ${CMAKE_C_COMPILER} -std=${dialect} -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
            -I${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/HeaderLanguages.c)
endforeach()
add_test(NAME header_compiles_as_cxx98
  COMMAND ${CMAKE_CXX_COMPILER} -x c++ -std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
          -I${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/HeaderLanguages.c)

# The API reference from the header: every Doxygen warning (a declaration
# without documentation, a broken command) fails the test.
set(api_test_dir "${CMAKE_CURRENT_BINARY_DIR}/api-reference")
tarvesk_doxyfile("${api_test_dir}/Doxyfile" "${api_test_dir}" FAIL_ON_WARNINGS)
add_test(NAME api_reference_has_no_warnings
  COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${TARVESK_DOXYGEN} -DDOXYFILE=${api_test_dir}/Doxyfile -DOUTPUT=${api_test_dir}
          -P ${CMAKE_CURRENT_LIST_DIR}/api_reference.cmake)

# The installed tree, under a prefix with a space and a non-ASCII letter,
# used by host projects through pkg-config and through find_package(Tarvesk)
# with the example hosts it installs; the installed program is part of it.
if(NOT TARVESK_BUILD_HOST)
  return()
endif()
add_test(NAME install_tree_serves_pkg_config_and_find_package_hosts
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
          -DC_COMPILER=${CMAKE_C_COMPILER} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/install_and_use.cmake)
set_tests_properties(install_tree_serves_pkg_config_and_find_package_hosts PROPERTIES TIMEOUT 300)

# The header as a 32-bit Windows host compiles it (stdcall entry points).
find_program(TARVESK_MINGW_GCC NAMES i686-w64-mingw32-gcc-win32 i686-w64-mingw32-gcc)
if(TARVESK_MINGW_GCC)
  add_test(NAME header_compiles_for_win32_as_c89
    COMMAND ${TARVESK_MINGW_GCC} -std=c89 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
            -I${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/HeaderLanguages.c)
endif()
