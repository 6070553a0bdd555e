# Fails when the Python package's task_inputs.json differs from the table
# that `tarvesk inputs --json` prints; the message says how to renew it.
execute_process(COMMAND ${HOST} inputs --json OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tarvesk inputs --json failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COPY} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COPY} differs from the table of inputs; write it again with: tarvesk inputs --json > ${COPY}")
endif()
