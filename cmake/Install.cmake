# What `cmake --install` puts under the prefix, for host developers:
#
#   lib/libTarvesk.so.1.2.0           the task library, SONAME libTarvesk.so.1,
#   lib/libTarvesk.so.1, .so          with its two links
#   include/tarvesk/                  the public headers: TaskRecord.h and
#                                     the Linux library's TaskCounts.h and
#                                     TaskEndPoint.h
#   bin/tarvesk                       the command-line host
#   lib/pkgconfig/tarvesk.pc          pkg-config
#   lib/cmake/Tarvesk/                find_package(Tarvesk)
#   share/doc/Tarvesk/                README.md, LICENSE, CHANGELOG.md, the
#                                     manual (docs/), the example hosts
#                                     (example/) and the API reference
#                                     (api/index.html)
#
# and on Windows the tree that the package target zips:
#
#   bin/Tarvesk.dll, bin/tarvesk.exe, include/tarvesk/TaskRecord.h,
#   lib/libTarvesk.dll.a (MinGW), lib/Tarvesk.lib (MSVC), lib/Tarvesk.def,
#   lib/cmake/Tarvesk/, example/, doc/api/, README.txt, LICENSE.txt,
#   CHANGELOG.md
#
# with every text file in Windows' CRLF line ends.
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

include(${PROJECT_SOURCE_DIR}/docs/api/ApiReference.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/include/tarvesk/TaskRecord.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvesk)
set(tarvesk_example_sources ${PROJECT_SOURCE_DIR}/example/host.c ${PROJECT_SOURCE_DIR}/example/linked_host.c)

if(WIN32)
  install(TARGETS Tarvesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${TARVESK_MINGW_IMPORT_LIBRARY}" "${TARVESK_MSVC_IMPORT_LIBRARY}" "${TARVESK_DEF_FILE}"
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${tarvesk_example_sources} ${PROJECT_SOURCE_DIR}/example/CMakeLists.txt DESTINATION example)
  install(DIRECTORY "${TARVESK_API_DIR}/html/" DESTINATION doc/api)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/README-Windows.txt DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
else()
  install(TARGETS Tarvesk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Every public header; the Windows package carries TaskRecord.h only,
  # since the others declare exports of the Linux library.
  install(FILES ${TARVESK_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvesk)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The manual the README links to, beside it as in the source tree.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "api" EXCLUDE PATTERN "notebooks" EXCLUDE)
  install(FILES ${tarvesk_example_sources} ${PROJECT_SOURCE_DIR}/example/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)
  install(DIRECTORY "${TARVESK_API_DIR}/html/" DESTINATION ${CMAKE_INSTALL_DOCDIR}/api)

  # pkg-config's file names the prefix the install goes to, written when
  # the install runs (cmake --install --prefix included).
  install(CODE "
    set(TARVESK_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/tarvesk.pc.in\")
    set(TARVESK_PC_DIR \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(TARVESK_LIBRARY_FILE \"${TARVESK_LIBRARY_FILE}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake\")")
endif()

# The CMake package's paths are relative to where it is installed, so that
# tree may be moved.
get_filename_component(tarvesk_mingw_import_name "${TARVESK_MINGW_IMPORT_LIBRARY}" NAME)
get_filename_component(tarvesk_msvc_import_name "${TARVESK_MSVC_IMPORT_LIBRARY}" NAME)
set(TARVESK_INSTALLED_MINGW_IMPORT_LIBRARY "${CMAKE_INSTALL_LIBDIR}/${tarvesk_mingw_import_name}")
set(TARVESK_INSTALLED_MSVC_IMPORT_LIBRARY "${CMAKE_INSTALL_LIBDIR}/${tarvesk_msvc_import_name}")
set(tarvesk_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Tarvesk")
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarveskConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarveskConfig.cmake
  INSTALL_DESTINATION ${tarvesk_cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TARVESK_INSTALLED_LIBRARY
            TARVESK_INSTALLED_MINGW_IMPORT_LIBRARY TARVESK_INSTALLED_MSVC_IMPORT_LIBRARY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarveskConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarveskConfig.cmake ${PROJECT_BINARY_DIR}/TarveskConfigVersion.cmake
  DESTINATION ${tarvesk_cmake_dir})

# The Windows package: `cmake --build build-win32 --target package` makes
# Tarvesk-<version>-win32.zip of the tree above.
if(WIN32)
  install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsLineEnds.cmake\")")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Tarvesk)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME "Tarvesk-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
