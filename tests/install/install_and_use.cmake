# Installs the build tree into a fresh prefix whose name has a space and a
# non-ASCII letter, and uses it as a host developer does, by the README's
# recipes:
#   1. the example host (C89) from the install, compiled with the flags
#      pkg-config gives, loading the library that pkg-config names; the
#      linked example host, linked with pkg-config's --libs;
#   2. the installed example project, configured with find_package (the
#      same two hosts);
#   3. the installed tarvesk program, which must find the installed library;
#   4. the version: the library's SONAME libTarvesk.so.1, and the header's
#      macros, the linked library's TarveskVersion and the program's
#      --version all VERSION.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DVERSION=... -P install_and_use.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what expected)
  string(STRIP "${last_output}" got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${what} printed\n  ${got}\nnot\n  ${expected}")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/example_output.cmake)

set(prefix "${WORK_DIR}/pré fix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(doc "share/doc/Tarvesk")
file(GLOB public_headers RELATIVE "${SOURCE_DIR}/include" "${SOURCE_DIR}/include/tarvesk/*.h")
foreach(file ${public_headers})
  if(NOT EXISTS "${prefix}/include/${file}")
    message(FATAL_ERROR "the install holds no include/${file}, a public header")
  endif()
endforeach()
foreach(file include/tarvesk/TaskRecord.h lib/libTarvesk.so lib/libTarvesk.so.1
             lib/libTarvesk.so.${VERSION} bin/tarvesk lib/pkgconfig/tarvesk.pc
             lib/cmake/Tarvesk/TarveskConfig.cmake lib/cmake/Tarvesk/TarveskConfigVersion.cmake
             ${doc}/README.md ${doc}/LICENSE ${doc}/CHANGELOG.md ${doc}/api/index.html ${doc}/docs/results.md
             ${doc}/example/host.c ${doc}/example/linked_host.c ${doc}/example/CMakeLists.txt)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "the install holds no ${file}")
  endif()
endforeach()
set(example "${prefix}/${doc}/example")

# 1. pkg-config
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run("pkg-config --variable=library" pkg-config --variable=library tarvesk)
string(STRIP "${last_output}" library)
if(NOT library STREQUAL "${prefix}/lib/libTarvesk.so")
  message(FATAL_ERROR "pkg-config names the library\n  ${library}\nnot\n  ${prefix}/lib/libTarvesk.so")
endif()
run("pkg-config --cflags --libs" pkg-config --cflags --libs tarvesk)
string(STRIP "${last_output}" flags)
if(flags MATCHES "//")
  message(FATAL_ERROR "pkg-config's paths hold a \"//\": ${flags}")
endif()
# The flags as a shell reads them (pkgconf escapes the space and the é).
separate_arguments(flags_list UNIX_COMMAND "${flags}")
set(expected_flags "-I${prefix}/include;-L${prefix}/lib;-lTarvesk")
if(NOT flags_list STREQUAL expected_flags)
  message(FATAL_ERROR "pkg-config's flags read as\n  ${flags_list}\nnot\n  ${expected_flags}")
endif()
list(GET flags_list 0 include_flag)
run("compiling the example host with pkg-config's flags" ${C_COMPILER} -std=c89 -pedantic -Wall -Wextra -Werror
    ${include_flag} "${example}/host.c" -o "${WORK_DIR}/pkg_config_host" -ldl)
run("the pkg-config host" "${WORK_DIR}/pkg_config_host" "${library}")
expect_output("the pkg-config host" "${expected_task}")
run("linking the linked example host with pkg-config's flags" ${C_COMPILER} -std=c89 -pedantic -Wall -Wextra -Werror
    "${example}/linked_host.c" ${flags_list} -o "${WORK_DIR}/pkg_config_linked_host")
# A linked host needs the library on the loader's path.
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib")
run("the pkg-config linked host" "${WORK_DIR}/pkg_config_linked_host")
expect_output("the pkg-config linked host" "${expected_first_record}")
unset(ENV{LD_LIBRARY_PATH})

# 2. find_package, on the installed example project
run("configuring the example project" ${CMAKE_COMMAND} -S "${example}" -B "${WORK_DIR}/example"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_C_COMPILER=${C_COMPILER})
run("building the example project" ${CMAKE_COMMAND} --build "${WORK_DIR}/example")
run("the find_package host" "${WORK_DIR}/example/host")
expect_output("the find_package host" "${expected_task}")
run("the find_package linked host" "${WORK_DIR}/example/linked_host")
expect_output("the find_package linked host" "${expected_first_record}")

# 3. the installed program and its library
execute_process(COMMAND "${prefix}/bin/tarvesk" run --method 1 --max-calls 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE last_output ERROR_VARIABLE err)
if(NOT rc EQUAL 3)  # the call limit: the task ran
  message(FATAL_ERROR "the installed tarvesk exited with ${rc}:\n${last_output}\n${err}")
endif()
file(REAL_PATH "${prefix}/lib/libTarvesk.so" installed_real)
if(NOT last_output MATCHES "library ${installed_real}\n")
  message(FATAL_ERROR "the installed tarvesk did not load ${installed_real}:\n${last_output}")
endif()
# 4. one version everywhere, and the SONAME of its major part
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
execute_process(COMMAND readelf -d "${prefix}/lib/libTarvesk.so" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libTarvesk\\.so\\.${major}\\]")
  message(FATAL_ERROR "the installed library's SONAME is not libTarvesk.so.${major}:\n${dynamic}")
endif()
run("linking the version probe with pkg-config's flags" ${C_COMPILER} -std=c89 -pedantic -Wall -Wextra -Werror
    "${CMAKE_CURRENT_LIST_DIR}/version_probe.c" ${flags_list} -o "${WORK_DIR}/version_probe")
execute_process(COMMAND readelf -d "${WORK_DIR}/version_probe" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libTarvesk\\.so\\.${major}\\]")
  message(FATAL_ERROR "a host linked with -lTarvesk does not need libTarvesk.so.${major}:\n${dynamic}")
endif()
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib")
run("the version probe" "${WORK_DIR}/version_probe")
unset(ENV{LD_LIBRARY_PATH})
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 v_major)
list(GET parts 1 v_minor)
list(GET parts 2 v_patch)
math(EXPR number "${v_major} * 10000 + ${v_minor} * 100 + ${v_patch}")
expect_output("the version probe" "header ${VERSION} (${VERSION}, ${number}), library ${VERSION}")
run("the installed tarvesk --version" "${prefix}/bin/tarvesk" --version)
expect_output("the installed tarvesk --version" "tarvesk ${VERSION}")
message(STATUS "pkg-config and find_package hosts under \"${prefix}\": ${expected_task}")
