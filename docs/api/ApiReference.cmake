# The API reference of include/tarvesk/ (TaskRecord.h, TaskCounts.h) with
# its main page (docs/api/mainpage.md), made by Doxygen into
# <build>/api/html and installed with the header. The test
# api_reference_has_no_warnings makes it again with every warning an error.
find_program(TARVESK_DOXYGEN NAMES doxygen REQUIRED)

function(tarvesk_doxyfile doxyfile output warn_as_error)
  set(TARVESK_API_OUTPUT "${output}")
  set(TARVESK_API_WARN_AS_ERROR "${warn_as_error}")
  configure_file("${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in" "${doxyfile}" @ONLY)
endfunction()

# Every public header is in the reference, and installed (cmake/Install.cmake).
file(GLOB TARVESK_PUBLIC_HEADERS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/tarvesk/*.h")
set(TARVESK_API_DIR "${PROJECT_BINARY_DIR}/api")

# The page of the task inputs, written at build time by the program from
# the unit's parameter schema (tarvesk inputs --page), where the program is
# built and runs here.
set(TARVESK_API_PAGES "")
set(TARVESK_API_PAGE_DEPENDS "")
if(TARVESK_BUILD_HOST AND NOT CMAKE_CROSSCOMPILING)
  set(TARVESK_API_PAGES "${TARVESK_API_DIR}/task_inputs.md")
  add_custom_command(OUTPUT "${TARVESK_API_PAGES}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TARVESK_API_DIR}"
    COMMAND "$<TARGET_FILE:tarvesk>" inputs --page --out "${TARVESK_API_PAGES}"
    DEPENDS tarvesk
    COMMENT "Page of the task inputs for the API reference")
  add_custom_target(TarveskInputsPage DEPENDS "${TARVESK_API_PAGES}")
  set(TARVESK_API_PAGE_DEPENDS "${TARVESK_API_PAGES}")
endif()
tarvesk_doxyfile("${PROJECT_BINARY_DIR}/Doxyfile" "${TARVESK_API_DIR}" NO)
add_custom_command(OUTPUT "${TARVESK_API_DIR}/html/index.html"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TARVESK_API_DIR}"
  COMMAND ${TARVESK_DOXYGEN} "${PROJECT_BINARY_DIR}/Doxyfile"
  DEPENDS ${TARVESK_PUBLIC_HEADERS} ${TARVESK_API_PAGE_DEPENDS}
          "${PROJECT_SOURCE_DIR}/docs/api/mainpage.md" "${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in"
          "${PROJECT_SOURCE_DIR}/docs/api/member-comments.sed"
  COMMENT "API reference (Doxygen)")
add_custom_target(TarveskApiReference ALL DEPENDS "${TARVESK_API_DIR}/html/index.html")
