# Installs the build tree into a fresh prefix and uses it as a host
# developer does:
#   1. a C89 host compiled with the flags pkg-config gives, loading the
#      library that pkg-config names;
#   2. a CMake project that finds the installed package with find_package
#      (the same host, and one linked to the library);
#   3. the installed tarvesk program, which must find the installed library.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCONSUMER=<dir> -P install_and_use.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The task every host runs: method 1 on the default curve stops, converged,
# after 90 calls with this error norm and functional.
set(expected_task "converged after 90 calls, iteration count 90, error norm 0.068466, functional 2.115354e-03, point 7 at X 100.92")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file include/tarvesk/TaskRecord.h lib/libTarvesk.so bin/tarvesk lib/pkgconfig/tarvesk.pc
             lib/cmake/Tarvesk/TarveskConfig.cmake lib/cmake/Tarvesk/TarveskConfigVersion.cmake
             share/doc/Tarvesk/README.md)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "the install holds no ${file}")
  endif()
endforeach()

# 1. pkg-config
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run("pkg-config --cflags" pkg-config --cflags tarvesk)
string(STRIP "${last_output}" cflags)
run("pkg-config --variable=library" pkg-config --variable=library tarvesk)
string(STRIP "${last_output}" library)
file(REAL_PATH "${library}" library_real)
file(REAL_PATH "${prefix}/lib/libTarvesk.so" installed_real)
if(NOT library_real STREQUAL installed_real)
  message(FATAL_ERROR "pkg-config names ${library}, not the installed ${prefix}/lib/libTarvesk.so")
endif()
separate_arguments(cflags_list UNIX_COMMAND "${cflags}")
run("compiling the pkg-config host" ${C_COMPILER} -std=c89 -pedantic -Wall -Wextra -Werror ${cflags_list}
    "${CONSUMER}/host.c" -o "${WORK_DIR}/pkg_config_host" -ldl)
run("the pkg-config host" "${WORK_DIR}/pkg_config_host" "${library}")
string(STRIP "${last_output}" got)
if(NOT got STREQUAL expected_task)
  message(FATAL_ERROR "the pkg-config host printed\n  ${got}\nnot\n  ${expected_task}")
endif()

# 2. find_package
run("configuring the find_package host" ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK_DIR}/consumer"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run("building the find_package host" ${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run("the find_package host" "${WORK_DIR}/consumer/host")
string(STRIP "${last_output}" got)
if(NOT got STREQUAL expected_task)
  message(FATAL_ERROR "the find_package host printed\n  ${got}\nnot\n  ${expected_task}")
endif()
run("the linked host" "${WORK_DIR}/consumer/linked_host")
if(NOT last_output MATCHES "^iteration count 1, points 7, Y1 177.9993")
  message(FATAL_ERROR "the linked host printed ${last_output}")
endif()

# 3. the installed program and its library
execute_process(COMMAND "${prefix}/bin/tarvesk" run --method 1 --max-calls 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE last_output ERROR_VARIABLE err)
if(NOT rc EQUAL 3)  # the call limit: the task ran
  message(FATAL_ERROR "the installed tarvesk exited with ${rc}:\n${last_output}\n${err}")
endif()
if(NOT last_output MATCHES "library ${installed_real}\n")
  message(FATAL_ERROR "the installed tarvesk did not load ${installed_real}:\n${last_output}")
endif()
message(STATUS "pkg-config and find_package hosts: ${got}")
