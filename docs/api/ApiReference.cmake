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
tarvesk_doxyfile("${PROJECT_BINARY_DIR}/Doxyfile" "${TARVESK_API_DIR}" NO)
add_custom_command(OUTPUT "${TARVESK_API_DIR}/html/index.html"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TARVESK_API_DIR}"
  COMMAND ${TARVESK_DOXYGEN} "${PROJECT_BINARY_DIR}/Doxyfile"
  DEPENDS ${TARVESK_PUBLIC_HEADERS}
          "${PROJECT_SOURCE_DIR}/docs/api/mainpage.md" "${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in"
          "${PROJECT_SOURCE_DIR}/docs/api/member-comments.sed"
  COMMENT "API reference (Doxygen)")
add_custom_target(TarveskApiReference ALL DEPENDS "${TARVESK_API_DIR}/html/index.html")
