# Cross-build for 32-bit Windows (i686) with Debian's MinGW-w64 compilers.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.toolchain.cmake
#
# The "win32" thread-model compilers are preferred: the library starts no
# thread, and with them the DLL needs no pthread emulation DLL at all. The
# plain names (whichever variant the alternatives system selects) are the
# fallback.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARVESK_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")

find_program(TARVESK_MINGW_CC NAMES ${TARVESK_MINGW_PREFIX}-gcc-win32 ${TARVESK_MINGW_PREFIX}-gcc REQUIRED)
find_program(TARVESK_MINGW_CXX NAMES ${TARVESK_MINGW_PREFIX}-g++-win32 ${TARVESK_MINGW_PREFIX}-g++ REQUIRED)
find_program(TARVESK_MINGW_RC NAMES ${TARVESK_MINGW_PREFIX}-windres)

set(CMAKE_C_COMPILER ${TARVESK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TARVESK_MINGW_CXX})
if(TARVESK_MINGW_RC)
  set(CMAKE_RC_COMPILER ${TARVESK_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TARVESK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages both in the MinGW root and where CMAKE_PREFIX_PATH (or
# <Package>_DIR) says, as an unpacked Tarvesk-<version>-win32 folder given
# by -DCMAKE_PREFIX_PATH=DIR.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs built in this tree run under Wine on the build machine.
find_program(TARVESK_WINE NAMES wine)
if(TARVESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVESK_WINE})
endif()
