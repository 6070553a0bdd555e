# The hostile host: a libFuzzer target for the sanitizer build with clang,
# and a replay program that runs the seed corpus against the built library
# (and, from tests/windows, against Tarvesk.dll under Wine).
set(TARVESK_FUZZ_CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus")

# The replay program, with dlopen: every corpus input, one line each.
# The unit is linked in as well, for the reference's own failure that the
# host checks messages against.
add_executable(hostile_replay
  ${CMAKE_CURRENT_LIST_DIR}/HostileHost.c
  ${CMAKE_CURRENT_LIST_DIR}/Replay.c
  ${CMAKE_CURRENT_LIST_DIR}/ReferenceOracle.cpp)
target_include_directories(hostile_replay PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(hostile_replay PRIVATE -Wall -Wextra)
target_link_libraries(hostile_replay PRIVATE Units2 ${CMAKE_DL_LIBS})
set_target_properties(hostile_replay PROPERTIES C_STANDARD 11)
add_dependencies(hostile_replay Tarvesk)

file(GLOB hostile_corpus CONFIGURE_DEPENDS ${TARVESK_FUZZ_CORPUS}/*)
list(SORT hostile_corpus)
add_test(NAME hostile_corpus_replays_clean
  COMMAND hostile_replay $<TARGET_FILE:Tarvesk> ${hostile_corpus})
set_tests_properties(hostile_corpus_replays_clean PROPERTIES TIMEOUT 300)

# 10,000 failing tasks in the one loaded library, each on a fresh record that
# is then dropped, each with a text of its own: every one shows its own.
add_test(NAME message_texts_never_run_out
  COMMAND hostile_replay --distinct-failures 10000 $<TARGET_FILE:Tarvesk>)
set_tests_properties(message_texts_never_run_out PROPERTIES TIMEOUT 300)

# The fuzz target, in a tree configured with clang and
# -DTARVESK_SANITIZE=address,undefined,fuzzer-no-link (tests/fuzz/run_fuzz.sh).
if(CMAKE_C_COMPILER_ID STREQUAL "Clang" AND TARVESK_SANITIZE MATCHES "fuzzer-no-link")
  add_executable(tarvesk_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.c
    ${CMAKE_CURRENT_LIST_DIR}/HostileHost.c
    ${CMAKE_CURRENT_LIST_DIR}/ReferenceOracle.cpp
    ${CMAKE_SOURCE_DIR}/src/Tarvesk/Exports.cpp)
  target_include_directories(tarvesk_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(tarvesk_fuzz PRIVATE Units2)
  target_link_options(tarvesk_fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(tarvesk_fuzz PROPERTIES C_STANDARD 11 LINKER_LANGUAGE CXX)
endif()

# Nested JSON against every JSON reader of the tools for a few seconds from
# a fixed seed (scripts/test.sh runs it longer from a fresh one). It starts
# `tarvesk serve` on 127.0.0.1 and stops it.
if(TARVESK_BUILD_HOST AND EXISTS "${CMAKE_SOURCE_DIR}/host/serve/CMakeLists.txt")
  add_test(NAME json_nesting_is_refused_by_every_reader
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/json_nesting_fuzz.py --program $<TARGET_FILE:tarvesk>
            --seconds 5 --seed 1)
  set_tests_properties(json_nesting_is_refused_by_every_reader PROPERTIES TIMEOUT 300)
endif()
