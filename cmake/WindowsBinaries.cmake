# What the Windows build adds to its DLL and program for developers and
# users: a version resource in each, and the DLL's import libraries.
#
#   tarvesk_version_resource(<target> <file name> <description> <VFT_DLL|VFT_APP>)
#
# The version is the project's; the copyright line is the licence's.
enable_language(RC)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" TARVESK_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9-]+, " "" TARVESK_COPYRIGHT_HOLDER "${TARVESK_COPYRIGHT}")

function(tarvesk_version_resource target file description type)
  set(TARVESK_RESOURCE_FILE "${file}")
  set(TARVESK_RESOURCE_DESCRIPTION "${description}")
  set(TARVESK_RESOURCE_TYPE "${type}")
  get_filename_component(TARVESK_RESOURCE_NAME "${file}" NAME_WE)
  set(rc "${PROJECT_BINARY_DIR}/version-resources/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# Import libraries of Tarvesk.dll, from its .def file, beside the DLL:
#   libTarvesk.dll.a  for MinGW (GNU dlltool)
#   Tarvesk.lib       for MSVC (llvm-dlltool, the short import format that
#                     Microsoft's lib.exe writes)
# Both map the stdcall names a host's compiler refers to (_StartFirst@4) to
# the DLL's undecorated exports. The linker's own import library, which
# knows only the undecorated names, is kept out of the way.
set(TARVESK_DEF_FILE "${PROJECT_SOURCE_DIR}/src/Tarvesk/Tarvesk.def")
find_program(TARVESK_GNU_DLLTOOL NAMES ${TARVESK_MINGW_PREFIX}-dlltool i686-w64-mingw32-dlltool REQUIRED)
find_program(TARVESK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set_target_properties(Tarvesk PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/linker-import")
set(TARVESK_MINGW_IMPORT_LIBRARY "${PROJECT_BINARY_DIR}/libTarvesk.dll.a")
set(TARVESK_MSVC_IMPORT_LIBRARY "${PROJECT_BINARY_DIR}/Tarvesk.lib")
add_custom_command(OUTPUT "${TARVESK_MINGW_IMPORT_LIBRARY}" "${TARVESK_MSVC_IMPORT_LIBRARY}"
  COMMAND ${TARVESK_GNU_DLLTOOL} --input-def "${TARVESK_DEF_FILE}" --dllname Tarvesk.dll --kill-at
          --output-lib "${TARVESK_MINGW_IMPORT_LIBRARY}"
  COMMAND ${TARVESK_LLVM_DLLTOOL} -m i386 -d "${TARVESK_DEF_FILE}" -D Tarvesk.dll -k -l "${TARVESK_MSVC_IMPORT_LIBRARY}"
  DEPENDS "${TARVESK_DEF_FILE}"
  COMMENT "Import libraries of Tarvesk.dll")
add_custom_target(TarveskImportLibraries ALL
  DEPENDS "${TARVESK_MINGW_IMPORT_LIBRARY}" "${TARVESK_MSVC_IMPORT_LIBRARY}")
