# What `cmake --install` puts under the prefix, for host developers:
#
#   lib/libTarvesk.so                 the task library
#   include/tarvesk/TaskRecord.h      the public header
#   bin/tarvesk                       the command-line host
#   lib/pkgconfig/tarvesk.pc          pkg-config
#   lib/cmake/Tarvesk/                find_package(Tarvesk)
#   share/doc/Tarvesk/README.md
#
# and on Windows bin/Tarvesk.dll, bin/tarvesk.exe, the header and README.txt,
# which the package target zips.
#
# Every path in the pkg-config and CMake files is relative to where they
# are installed, so the tree works under any --prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TARVESK_LIBRARY_FILE "Tarvesk.dll")
  set(tarvesk_library_dir "${CMAKE_INSTALL_BINDIR}")
else()
  set(TARVESK_LIBRARY_FILE "libTarvesk.so")
  set(tarvesk_library_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
set(TARVESK_INSTALLED_LIBRARY "${tarvesk_library_dir}/${TARVESK_LIBRARY_FILE}")

if(WIN32)
  install(TARGETS Tarvesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/tarvesk/TaskRecord.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvesk)
else()
  install(TARGETS Tarvesk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/tarvesk/TaskRecord.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvesk)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(tarvesk_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Tarvesk")
  configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TarveskConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/TarveskConfig.cmake
    INSTALL_DESTINATION ${tarvesk_cmake_dir}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR TARVESK_INSTALLED_LIBRARY)
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarveskConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarveskConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TarveskConfigVersion.cmake
    DESTINATION ${tarvesk_cmake_dir})

  # From lib/pkgconfig back to the prefix: one ".." per directory level.
  set(tarvesk_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH TARVESK_PC_TO_PREFIX "/prefix/${tarvesk_pc_dir}" "/prefix")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/tarvesk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tarvesk.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarvesk.pc DESTINATION ${tarvesk_pc_dir})
endif()

# The Windows package: `cmake --build build-win32 --target package` makes
# Tarvesk-<version>-win32.zip with the DLL, the program, the header and a
# README for Windows users.
if(WIN32)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/README-Windows.txt DESTINATION . RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Tarvesk)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME "Tarvesk-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
