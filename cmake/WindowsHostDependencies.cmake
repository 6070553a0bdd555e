# The header-only libraries of the tarvesk host for the Windows cross build:
# CLI11, nlohmann-json and fmt (in its header-only mode), taken from the
# build machine's Debian packages. Only their own directories are copied
# into the build tree, so that no other header of the build machine is
# seen by the cross compiler.
set(tarvesk_staged_include "${CMAKE_BINARY_DIR}/host-dependencies/include")
foreach(dependency CLI/CLI.hpp fmt/format-inl.h nlohmann/json.hpp)
  string(MAKE_C_IDENTIFIER "${dependency}" variable)
  find_path(TARVESK_${variable}_DIR ${dependency} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TARVESK_${variable}_DIR)
    message(FATAL_ERROR "${dependency} not found in /usr/include: scripts/install-deps.sh installs it")
  endif()
  get_filename_component(directory "${dependency}" DIRECTORY)
  file(COPY "${TARVESK_${variable}_DIR}/${directory}" DESTINATION "${tarvesk_staged_include}")
endforeach()

add_library(tarvesk_host_headers INTERFACE)
target_include_directories(tarvesk_host_headers SYSTEM INTERFACE "${tarvesk_staged_include}")
target_compile_definitions(tarvesk_host_headers INTERFACE FMT_HEADER_ONLY)
foreach(name fmt::fmt CLI11::CLI11 nlohmann_json::nlohmann_json)
  if(NOT TARGET ${name})
    add_library(${name} ALIAS tarvesk_host_headers)
  endif()
endforeach()
