# The 32-bit Windows DLL, tested from the Linux tree.
#
# The cross build (TARVESK_WIN32_BUILD_DIR, configured with
# cmake/mingw-i686.toolchain.cmake) is brought up to date by a fixture
# test, so these tests never look at a stale DLL. Its record dump host loads
# Tarvesk.dll under Wine; the same host logic built here loads
# libTarvesk.so; the two must print the same bytes. Without the MinGW tools
# or Wine these tests fail: they are never skipped.

set(TARVESK_WIN32_BUILD_DIR "${CMAKE_BINARY_DIR}/win32" CACHE PATH
    "Build tree of the 32-bit Windows cross build")
find_program(TARVESK_WINE_PROGRAM NAMES wine)
find_program(TARVESK_WINESERVER_PROGRAM NAMES wineserver)
find_program(TARVESK_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump)
foreach(tool TARVESK_WINE_PROGRAM TARVESK_WINESERVER_PROGRAM TARVESK_MINGW_OBJDUMP)
  if(NOT ${tool})
    message(WARNING "${tool} not found: the Windows DLL tests will fail (scripts/install-deps.sh installs it)")
  endif()
endforeach()

set(win32_dll "${TARVESK_WIN32_BUILD_DIR}/Tarvesk.dll")
set(win32_host "${TARVESK_WIN32_BUILD_DIR}/record_dump_host.exe")
set(wine_prefix "${CMAKE_CURRENT_BINARY_DIR}/windows/wineprefix")
set(wine_output "${CMAKE_CURRENT_BINARY_DIR}/windows")

# The same host logic for Linux, loading libTarvesk.so with dlopen.
add_executable(record_dump_host
  ${CMAKE_CURRENT_LIST_DIR}/host/RecordDump.c
  ${CMAKE_CURRENT_LIST_DIR}/host/DlopenHost.c)
target_include_directories(record_dump_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(record_dump_host PRIVATE -Wall -Wextra)
target_link_libraries(record_dump_host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(record_dump_host PROPERTIES C_STANDARD 11)
add_dependencies(record_dump_host Tarvesk)

add_test(NAME win32_cross_build
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DBUILD_DIR=${TARVESK_WIN32_BUILD_DIR}
    -DTOOLCHAIN=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.toolchain.cmake
    -P ${CMAKE_CURRENT_LIST_DIR}/cross_build.cmake)
set_tests_properties(win32_cross_build PROPERTIES
  FIXTURES_SETUP win32_build TIMEOUT 600 RESOURCE_LOCK win32_build_tree)

add_test(NAME win32_dll_exports_and_imports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TARVESK_MINGW_OBJDUMP} -DDLL=${win32_dll}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_tables.cmake)
set_tests_properties(win32_dll_exports_and_imports PROPERTIES FIXTURES_REQUIRED win32_build)

set(wine_arguments
  -DWINE=${TARVESK_WINE_PROGRAM}
  -DWINESERVER=${TARVESK_WINESERVER_PROGRAM}
  -DPREFIX=${wine_prefix})

add_test(NAME win32_wine_prefix
  COMMAND ${CMAKE_COMMAND} ${wine_arguments} -DMODE=prefix -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
set_tests_properties(win32_wine_prefix PROPERTIES
  FIXTURES_SETUP wine_prefix TIMEOUT 300 RESOURCE_LOCK wine_prefix)

set(compare_arguments ${wine_arguments}
  -DWINDOWS_HOST=${win32_host}
  -DLINUX_HOST=$<TARGET_FILE:record_dump_host>
  -DLINUX_LIBRARY=$<TARGET_FILE:Tarvesk>
  -DOUTPUT_DIR=${wine_output})

add_test(NAME win32_records_match_linux
  COMMAND ${CMAKE_COMMAND} ${compare_arguments} -DMODE=records -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
add_test(NAME win32_decimal_separator_from_regional_settings
  COMMAND ${CMAKE_COMMAND} ${compare_arguments} -DMODE=decimal-comma -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
set_tests_properties(win32_records_match_linux win32_decimal_separator_from_regional_settings PROPERTIES
  FIXTURES_REQUIRED "win32_build;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)

# The Windows host program: its `run --json` equals the Linux program's,
# and the ZIP the package target makes runs under Wine on its own.
if(TARVESK_BUILD_HOST AND EXISTS "${CMAKE_SOURCE_DIR}/host/CMakeLists.txt")
  add_test(NAME win32_tarvesk_json_matches_linux
    COMMAND ${CMAKE_COMMAND} ${wine_arguments}
      -DWINDOWS_TARVESK=${TARVESK_WIN32_BUILD_DIR}/tarvesk.exe
      -DLINUX_TARVESK=$<TARGET_FILE:tarvesk>
      "-DCASES=--method:0;--method:2:--history:3;--method:3:--forcing:0.4;--method:6:--inner:4;--method:1:--curve:too-rough;--method:4:--max-calls:7"
      -DOUTPUT_DIR=${wine_output}
      -DMODE=host-json -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
  set_tests_properties(win32_tarvesk_json_matches_linux PROPERTIES
    FIXTURES_REQUIRED "win32_build;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)

  add_test(NAME win32_package_zip
    COMMAND ${CMAKE_COMMAND} --build ${TARVESK_WIN32_BUILD_DIR} --target package)
  set_tests_properties(win32_package_zip PROPERTIES
    FIXTURES_REQUIRED win32_build FIXTURES_SETUP win32_package TIMEOUT 600 RESOURCE_LOCK win32_build_tree)
  add_test(NAME win32_package_runs_under_wine
    COMMAND ${CMAKE_COMMAND} ${wine_arguments}
      -DPACKAGE=${TARVESK_WIN32_BUILD_DIR}/Tarvesk-${PROJECT_VERSION}-win32.zip
      -DOUTPUT_DIR=${wine_output}/package
      -DMODE=package -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
  set_tests_properties(win32_package_runs_under_wine PROPERTIES
    FIXTURES_REQUIRED "win32_package;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)

  # The packaged program's messages, true on Windows.
  add_test(NAME win32_package_texts_are_true_on_windows
    COMMAND ${CMAKE_COMMAND} ${wine_arguments}
      -DPACKAGE=${TARVESK_WIN32_BUILD_DIR}/Tarvesk-${PROJECT_VERSION}-win32.zip
      -DOUTPUT_DIR=${wine_output}/package-texts
      -DMODE=package-texts -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
  # The package's example hosts built by its README's recipes, linked
  # through both import libraries, and the version resources.
  find_program(TARVESK_MINGW_C_COMPILER NAMES i686-w64-mingw32-gcc-win32 i686-w64-mingw32-gcc)
  add_test(NAME win32_package_links_hosts_and_carries_versions
    COMMAND ${CMAKE_COMMAND} ${wine_arguments}
      -DPACKAGE=${TARVESK_WIN32_BUILD_DIR}/Tarvesk-${PROJECT_VERSION}-win32.zip
      -DOUTPUT_DIR=${wine_output}/package-link
      -DMINGW_GCC=${TARVESK_MINGW_C_COMPILER}
      -DVERSION_PROBE=${TARVESK_WIN32_BUILD_DIR}/version_probe.exe
      -DVERSION=${PROJECT_VERSION}
      -DTOOLCHAIN=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.toolchain.cmake
      -DMODE=package-link -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
  set_tests_properties(win32_package_texts_are_true_on_windows win32_package_links_hosts_and_carries_versions
    PROPERTIES FIXTURES_REQUIRED "win32_package;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)
endif()

# The fuzz tests' seed corpus, replayed against Tarvesk.dll under Wine and
# against libTarvesk.so: no input may show a fault, and both builds must
# give the same records for every input.
add_test(NAME win32_hostile_corpus_matches_linux
  COMMAND ${CMAKE_COMMAND} ${wine_arguments}
    -DWINDOWS_HOST=${TARVESK_WIN32_BUILD_DIR}/hostile_replay.exe
    -DLINUX_HOST=$<TARGET_FILE:hostile_replay>
    -DLINUX_LIBRARY=$<TARGET_FILE:Tarvesk>
    -DOUTPUT_DIR=${wine_output}
    -DCORPUS_DIR=${CMAKE_SOURCE_DIR}/tests/fuzz/corpus
    -DMODE=replay -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
set_tests_properties(win32_hostile_corpus_matches_linux PROPERTIES
  FIXTURES_REQUIRED "win32_build;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)

# The DLL's message texts under Wine: 10,000 failing tasks with texts of
# their own in one loaded instance, each showing its own, as on Linux.
add_test(NAME win32_message_texts_never_run_out
  COMMAND ${CMAKE_COMMAND} ${wine_arguments}
    -DWINDOWS_HOST=${TARVESK_WIN32_BUILD_DIR}/hostile_replay.exe
    -DLINUX_HOST=$<TARGET_FILE:hostile_replay>
    -DLINUX_LIBRARY=$<TARGET_FILE:Tarvesk>
    -DOUTPUT_DIR=${wine_output}
    -DMODE=distinct-failures -P ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.cmake)
set_tests_properties(win32_message_texts_never_run_out PROPERTIES
  FIXTURES_REQUIRED "win32_build;wine_prefix" TIMEOUT 600 RESOURCE_LOCK wine_prefix)
