# Record traces: the hash of every record a host sees, for a table of tasks
# over every method code, must equal the hashes kept in
# record-traces.sha256. A change that alters a record shows here, by case.
add_executable(record_trace ${CMAKE_CURRENT_LIST_DIR}/RecordTrace.cpp)
target_include_directories(record_trace PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(record_trace PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(record_trace Tarvesk)

add_test(NAME record_traces_are_unchanged
  COMMAND ${CMAKE_COMMAND} -DTRACE=$<TARGET_FILE:record_trace> -DLIBRARY=$<TARGET_FILE:Tarvesk>
          -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/record-traces.sha256 -DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/record-traces.sha256
          -P ${CMAKE_CURRENT_LIST_DIR}/compare_traces.cmake)
set_tests_properties(record_traces_are_unchanged PROPERTIES TIMEOUT 600)
