# Included by the top-level CMakeLists.txt in the cross build for 32-bit
# Windows: the record dump host, a Windows program that loads Tarvesk.dll
# with LoadLibrary and GetProcAddress. It lands beside Tarvesk.dll, where
# LoadLibrary finds it first, and links its runtime statically so that it
# needs no DLL but Windows' own.
add_executable(record_dump_host
  ${CMAKE_CURRENT_LIST_DIR}/host/RecordDump.c
  ${CMAKE_CURRENT_LIST_DIR}/host/LoadLibraryHost.c)
target_include_directories(record_dump_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(record_dump_host PRIVATE -Wall -Wextra)
target_link_options(record_dump_host PRIVATE -static -static-libgcc)
set_target_properties(record_dump_host PROPERTIES
  C_STANDARD 11
  RUNTIME_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:Tarvesk>")
add_dependencies(record_dump_host Tarvesk)

# The hostile host's replay program: the seed corpus of the fuzz tests
# against Tarvesk.dll.
add_executable(hostile_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/HostileHost.c
  ${CMAKE_SOURCE_DIR}/tests/fuzz/Replay.c)
target_include_directories(hostile_replay PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(hostile_replay PRIVATE -Wall -Wextra)
target_link_options(hostile_replay PRIVATE -static -static-libgcc)
set_target_properties(hostile_replay PROPERTIES
  C_STANDARD 11
  RUNTIME_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:Tarvesk>")
add_dependencies(hostile_replay Tarvesk)
