# Included by the top-level CMakeLists.txt in the cross build for 32-bit
# Windows: the Windows programs that load Tarvesk.dll with LoadLibrary and
# GetProcAddress. Each lands beside Tarvesk.dll, where LoadLibrary finds it
# first, and links its runtime statically so that it needs no DLL but
# Windows' own.
function(add_windows_host target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_options(${target} PRIVATE -static -static-libgcc)
  set_target_properties(${target} PROPERTIES
    C_STANDARD 11
    RUNTIME_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:Tarvesk>")
  add_dependencies(${target} Tarvesk)
endfunction()

# The record dump host.
add_windows_host(record_dump_host
  ${CMAKE_CURRENT_LIST_DIR}/host/RecordDump.c
  ${CMAKE_CURRENT_LIST_DIR}/host/LoadLibraryHost.c)

# The hostile host's replay program: the seed corpus of the fuzz tests
# against Tarvesk.dll.
add_windows_host(hostile_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/HostileHost.c
  ${CMAKE_SOURCE_DIR}/tests/fuzz/Replay.c)

# Reads the version resources of the packaged DLL and program.
add_windows_host(version_probe ${CMAKE_CURRENT_LIST_DIR}/host/VersionProbe.c)
target_link_libraries(version_probe PRIVATE version)
