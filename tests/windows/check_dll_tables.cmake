# Reads the PE headers of the Windows DLL with the MinGW objdump and fails
# unless:
#   - it is a 32-bit (PE32, i386) DLL;
#   - its export table names exactly StartFirst, StartNext and ExitTask,
#     undecorated, each with code in the DLL (no forwarders, no exports by
#     ordinal only);
#   - it imports from Windows' own KERNEL32.dll and msvcrt.dll only (the
#     C++ runtime, libgcc and the thread library linked in) and has no
#     delay-loaded imports.
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=Tarvesk.dll -P check_dll_tables.cmake
if(NOT OBJDUMP)
  message(FATAL_ERROR "i686-w64-mingw32-objdump was not found (package binutils-mingw-w64-i686)")
endif()
if(NOT EXISTS "${DLL}")
  message(FATAL_ERROR "no DLL at ${DLL}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed (${rc}): ${errors}")
endif()

set(faults "")  # one line per fault

if(NOT headers MATCHES "file format pei-i386")
  string(APPEND faults "\n  " "not an i386 PE image")
endif()
if(NOT headers MATCHES "\nMagic[ \t]+010b[ \t]+\\(PE32\\)")
  string(APPEND faults "\n  " "not a PE32 (32-bit) image")
endif()
if(NOT headers MATCHES "Characteristics 0x[0-9a-fA-F]+\n([ \t]+[^\n]+\n)*[ \t]+DLL\n")
  string(APPEND faults "\n  " "the image is not marked as a DLL")
endif()

# Exports: the name table, and the address table whose entries must all be
# code in the DLL.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*" name_table "${headers}")
string(REGEX MATCHALL "\n[ \t]+\\[ *[0-9]+\\] [^\n]+" name_lines "${name_table}")
set(exports "")
foreach(line ${name_lines})
  string(REGEX REPLACE "^\n[ \t]+\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
list(JOIN exports " " export_text)
if(NOT exports STREQUAL "ExitTask;StartFirst;StartNext")
  string(APPEND faults "\n  " "the exported names are [${export_text}], not [ExitTask StartFirst StartNext]")
endif()
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n([ \t]+\\[[^\n]*\n)*" address_table "${headers}")
string(REGEX MATCHALL "\n[ \t]+\\[[^\n]*" address_lines "${address_table}")
list(LENGTH address_lines address_count)
string(REGEX MATCHALL "Export RVA" code_entries "${address_table}")
list(LENGTH code_entries code_count)
if(NOT address_count EQUAL 3 OR NOT code_count EQUAL 3)
  string(APPEND faults "\n  " "the export address table has ${address_count} entries, ${code_count} of them code in the DLL; 3 and 3 expected")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${headers}")
set(imports "")
foreach(line ${import_lines})
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    string(APPEND faults "\n  " "imports ${name}, which is not one of Windows' own DLLs (KERNEL32.dll, msvcrt.dll)")
  endif()
endforeach()
if(NOT imports)
  string(APPEND faults "\n  " "no import table found")
endif()
if(NOT headers MATCHES "\nEntry d 00000000 00000000 Delay Import Directory")
  string(APPEND faults "\n  " "the DLL has delay-loaded imports")
endif()

if(faults)
  message(FATAL_ERROR "${DLL}:${faults}")
endif()
message(STATUS "exports: ${exports}; imports: ${imports}")
