# Configures (once) and builds the 32-bit Windows cross build tree:
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTOOLCHAIN=... -P cross_build.cmake
if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the Windows cross build failed (${rc}): are the MinGW-w64 i686 compilers installed?")
  endif()
endif()
include(ProcessorCount)
ProcessorCount(jobs)
if(jobs LESS 1)
  set(jobs 2)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j${jobs} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the Windows cross build failed (${rc})")
endif()
foreach(artifact Tarvesk.dll record_dump_host.exe hostile_replay.exe version_probe.exe tarvesk.exe
                 libTarvesk.dll.a Tarvesk.lib)
  if(NOT EXISTS "${BUILD_DIR}/${artifact}")
    message(FATAL_ERROR "the Windows cross build made no ${artifact}")
  endif()
endforeach()
