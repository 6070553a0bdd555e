# Runs the Windows record dump host under Wine.
#
#   cmake -DWINE=... -DWINESERVER=... -DPREFIX=<wine prefix> -DMODE=<mode>
#         [-DWINDOWS_HOST=record_dump_host.exe -DLINUX_HOST=record_dump_host
#          -DLINUX_LIBRARY=libTarvesk.so -DOUTPUT_DIR=<dir>] -P run_under_wine.cmake
#
# MODE prefix:        creates the Wine prefix (the first start of Wine).
# MODE records:       runs the Windows host on Tarvesk.dll and the Linux host
#                     on libTarvesk.so and fails unless both print the same
#                     bytes and both exit with 0.
# MODE host-json:     runs `tarvesk.exe run --json` (WINDOWS_TARVESK) under
#                     Wine and the Linux tarvesk (LINUX_TARVESK) for each
#                     method of METHODS and fails unless both print the same
#                     bytes, the result's wall time and version aside.
# MODE package:       unpacks the ZIP (PACKAGE) into a folder named with Ü, é
#                     and 水 in OUTPUT_DIR, checks what it holds and its
#                     CRLF line ends, and runs the program it holds under
#                     Wine, from the package alone, with --out of such a name.
# MODE package-texts: the packaged program's messages: only the commands it
#                     has, its default library, the DLL it could not load.
# MODE package-link:  builds the package's example hosts with MINGW_GCC (one
#                     loading the DLL, one linked through each import
#                     library) and through its CMake package with TOOLCHAIN,
#                     runs them, and reads the version resources (VERSION)
#                     with VERSION_PROBE.
# MODE replay:       runs the hostile host's replay program on every file of
#                     CORPUS_DIR, on Tarvesk.dll and on libTarvesk.so, and
#                     fails unless both print the same lines and exit with 0.
# MODE distinct-failures: runs the replay program's 10,000 failing tasks
#                     with texts of their own on Tarvesk.dll and on
#                     libTarvesk.so, and fails unless both print the same
#                     line and exit with 0.
# MODE decimal-comma: runs the task whose flow fails under German regional
#                     settings and fails unless the message carries a decimal
#                     comma where the Linux library, in the C locale, writes
#                     a point.
#
# Every start of Wine is bounded in time, and the Wine server is waited for
# before the script ends, so that nothing of Wine outlives the test.

if(NOT WINE OR NOT EXISTS "${WINE}")
  message(FATAL_ERROR "Wine is not installed (packages wine and wine32:i386; scripts/install-deps.sh installs them)")
endif()
if(NOT WINESERVER OR NOT EXISTS "${WINESERVER}")
  message(FATAL_ERROR "wineserver is not installed (package wine)")
endif()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEARCH} "win32")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko installer at the first start: it would wait for an answer.
set(ENV{WINEDLLOVERRIDES} "mscoree=;mshtml=")
# No window of any kind, whatever display the caller has.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

set(kFirstStartSeconds 240)
set(kRunSeconds 480)

function(wait_for_wineserver)
  execute_process(COMMAND ${WINESERVER} -w TIMEOUT 60 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    execute_process(COMMAND ${WINESERVER} -k TIMEOUT 30)
  endif()
endfunction()

function(ensure_prefix)
  if(EXISTS "${PREFIX}/system.reg")
    return()
  endif()
  file(MAKE_DIRECTORY "${PREFIX}")
  string(TIMESTAMP started "%s")
  execute_process(COMMAND ${WINE} wineboot -i
    INPUT_FILE /dev/null
    OUTPUT_FILE "${PREFIX}.wineboot.log" ERROR_FILE "${PREFIX}.wineboot.log"
    TIMEOUT ${kFirstStartSeconds} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    execute_process(COMMAND ${WINESERVER} -k TIMEOUT 30)
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "wineboot -i failed or took longer than ${kFirstStartSeconds} s (${rc}); see ${PREFIX}.wineboot.log")
  endif()
  # The registry reaches the disk when the server ends.
  wait_for_wineserver()
  string(TIMESTAMP finished "%s")
  math(EXPR seconds "${finished} - ${started}")
  if(NOT EXISTS "${PREFIX}/system.reg")
    file(REMOVE_RECURSE "${PREFIX}")
    message(FATAL_ERROR "wineboot -i left no registry in ${PREFIX}")
  endif()
  message(STATUS "Wine prefix created in ${seconds} s: ${PREFIX}")
endfunction()

# Runs the Windows host with the given arguments; its output goes to out.
function(run_windows_host out)
  get_filename_component(host_dir "${WINDOWS_HOST}" DIRECTORY)
  if(NOT EXISTS "${WINDOWS_HOST}" OR NOT EXISTS "${host_dir}/Tarvesk.dll")
    message(FATAL_ERROR "no ${WINDOWS_HOST} beside a Tarvesk.dll: build the Windows cross build first")
  endif()
  string(TIMESTAMP started "%s")
  execute_process(COMMAND ${WINE} ${WINDOWS_HOST} ${ARGN}
    WORKING_DIRECTORY "${host_dir}"
    INPUT_FILE /dev/null OUTPUT_FILE "${out}" ERROR_FILE "${out}.stderr"
    TIMEOUT ${kRunSeconds} RESULT_VARIABLE rc)
  string(TIMESTAMP finished "%s")
  wait_for_wineserver()
  math(EXPR seconds "${finished} - ${started}")
  file(READ "${out}.stderr" errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Windows host under Wine failed (${rc}) after ${seconds} s:\n${errors}\nsee ${out}")
  endif()
  message(STATUS "Windows host under Wine: ${seconds} s")
endfunction()

function(run_linux_host out)
  execute_process(COMMAND ${LINUX_HOST} ${LINUX_LIBRARY} ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE "${out}" ERROR_VARIABLE errors
    TIMEOUT ${kRunSeconds} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Linux host failed (${rc}):\n${errors}\nsee ${out}")
  endif()
endfunction()

# Fails, naming the first line that differs, unless the files are the same
# byte for byte.
function(compare_outputs linux windows)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${linux}" "${windows}" RESULT_VARIABLE differ)
  file(SIZE "${linux}" linux_size)
  file(SIZE "${windows}" windows_size)
  if(differ EQUAL 0 AND linux_size GREATER 0)
    file(STRINGS "${linux}" lines)
    list(LENGTH lines count)
    message(STATUS "${count} lines, ${linux_size} bytes, the same from both hosts")
    return()
  endif()
  file(STRINGS "${linux}" linux_lines)
  file(STRINGS "${windows}" windows_lines)
  list(LENGTH linux_lines linux_count)
  list(LENGTH windows_lines windows_count)
  set(first "")
  set(i 0)
  while(i LESS linux_count AND i LESS windows_count)
    list(GET linux_lines ${i} a)
    list(GET windows_lines ${i} b)
    if(NOT a STREQUAL b)
      math(EXPR first "${i} + 1")
      break()
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  if(first)
    message(FATAL_ERROR "the hosts differ from line ${first} on:\n  Linux:   ${a}\n  Windows: ${b}\n(${linux} and ${windows})")
  endif()
  message(FATAL_ERROR "the hosts differ: Linux printed ${linux_count} lines (${linux_size} bytes), "
                      "Windows ${windows_count} lines (${windows_size} bytes); line ends or a missing tail "
                      "(${linux} and ${windows})")
endfunction()

# The JSON of one run with the two fields that may differ between runs
# (the wall time and the program's version) replaced by fixed text.
function(normalise_result file)
  file(READ "${file}" text)
  string(REGEX REPLACE "\"wall_time\":[-+.0-9eE]+" "\"wall_time\":\"(time)\"" text "${text}")
  string(REGEX REPLACE "\"version\":\"[^\"]*\"" "\"version\":\"(version)\"" text "${text}")
  file(WRITE "${file}" "${text}")
endfunction()

# A folder name with a Latin letter of the code page (Ü, é) and one of no
# single-byte code page (水): where the package is unpacked, and the --out.
set(kUnicodeFolder "Frisch Ünzip é 水")
set(kUnicodeOut "résultats Ω 水")

# Unpacks PACKAGE into OUTPUT_DIR/<kUnicodeFolder>; top is its one folder.
macro(unpack_package)
  set(unpack_dir "${OUTPUT_DIR}/${kUnicodeFolder}")
  file(REMOVE_RECURSE "${OUTPUT_DIR}")
  file(MAKE_DIRECTORY "${unpack_dir}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${unpack_dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${PACKAGE}")
  endif()
  file(GLOB top LIST_DIRECTORIES true "${unpack_dir}/*")
  list(LENGTH top count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the package holds ${count} top-level entries, not one folder: ${top}")
  endif()
endmacro()

# Runs a Windows program under Wine from its folder; its exit status, output
# and errors go to the named variables.
# The folder it runs in is the program's, or working_dir when that is set.
function(run_windows_program program rc_var out_var err_var)
  get_filename_component(dir "${program}" DIRECTORY)
  if(DEFINED working_dir)
    set(dir "${working_dir}")
  endif()
  execute_process(COMMAND ${WINE} "${program}" ${ARGN}
    WORKING_DIRECTORY "${dir}" INPUT_FILE /dev/null
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${kRunSeconds} RESULT_VARIABLE rc)
  wait_for_wineserver()
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

# After run_windows_program: fails unless it exited with status and its
# errors are the one line "tarvesk: <text>".
function(expect_failure what status text)
  if(NOT rc EQUAL status OR NOT err STREQUAL "tarvesk: ${text}\n")
    message(FATAL_ERROR "${what} exited with ${rc} and said\n  ${err}not ${status} and\n  tarvesk: ${text}")
  endif()
endfunction()

# After run_windows_program: fails unless it exited with 0 and printed text.
function(expect_success what text)
  string(REPLACE "\r\n" "\n" printed "${out}")
  string(STRIP "${printed}" printed)
  if(NOT rc EQUAL 0 OR NOT printed STREQUAL text)
    message(FATAL_ERROR "${what} exited with ${rc} and printed\n  ${printed}\nnot 0 and\n  ${text}\n${err}")
  endif()
endfunction()

function(run_build what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${what} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# Every file of the tree but the binaries must be text with CRLF line ends
# only: no line end without its CR.
function(check_crlf_text_files root)
  file(GLOB_RECURSE files "${root}/*")
  set(checked 0)
  foreach(file ${files})
    if(file MATCHES "\\.(dll|exe|a|lib|png)$")
      continue()
    endif()
    # Byte by byte, as "23,0d,0a,": file(READ) as text drops the CRs.
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1," bytes "${hex}")
    string(REPLACE "0d,0a," "" bare ",${bytes}")
    if(bare MATCHES ",0a," OR NOT bytes MATCHES "0d,0a,")
      message(FATAL_ERROR "${file} has line ends without a CR")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
  message(STATUS "${checked} text files with CRLF line ends")
endfunction()

if(MODE STREQUAL "prefix")
  ensure_prefix()
elseif(MODE STREQUAL "records")
  ensure_prefix()
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  # The C locale on both sides: a point as the decimal separator.
  set(ENV{LC_ALL} "C.UTF-8")
  run_linux_host("${OUTPUT_DIR}/records.linux.txt")
  run_windows_host("${OUTPUT_DIR}/records.windows.txt")
  compare_outputs("${OUTPUT_DIR}/records.linux.txt" "${OUTPUT_DIR}/records.windows.txt")
elseif(MODE STREQUAL "host-json")
  ensure_prefix()
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  set(ENV{LC_ALL} "C.UTF-8")
  set(WINDOWS_HOST "${WINDOWS_TARVESK}")
  foreach(case ${CASES})
    string(REPLACE ":" ";" arguments "${case}")
    string(MAKE_C_IDENTIFIER "${case}" name)
    set(linux "${OUTPUT_DIR}/tarvesk-${name}.linux.json")
    set(windows "${OUTPUT_DIR}/tarvesk-${name}.windows.json")
    # Both exit with the task's status (1 for a task that fails); the
    # outputs must agree whatever it is.
    execute_process(COMMAND ${LINUX_TARVESK} run --json ${arguments}
      INPUT_FILE /dev/null OUTPUT_FILE "${linux}" ERROR_VARIABLE errors TIMEOUT ${kRunSeconds} RESULT_VARIABLE linux_rc)
    get_filename_component(host_dir "${WINDOWS_HOST}" DIRECTORY)
    execute_process(COMMAND ${WINE} ${WINDOWS_HOST} run --json ${arguments}
      WORKING_DIRECTORY "${host_dir}" INPUT_FILE /dev/null OUTPUT_FILE "${windows}" ERROR_VARIABLE errors
      TIMEOUT ${kRunSeconds} RESULT_VARIABLE windows_rc)
    wait_for_wineserver()
    if(NOT linux_rc STREQUAL windows_rc)
      message(FATAL_ERROR "run ${arguments}: Linux exited with ${linux_rc}, Windows with ${windows_rc}:\n${errors}")
    endif()
    normalise_result("${linux}")
    normalise_result("${windows}")
    compare_outputs("${linux}" "${windows}")
  endforeach()
elseif(MODE STREQUAL "package")
  ensure_prefix()
  unpack_package()
  set(ENV{LC_ALL} "C.UTF-8")
  foreach(file README.txt LICENSE.txt CHANGELOG.md bin/Tarvesk.dll bin/tarvesk.exe include/tarvesk/TaskRecord.h
               lib/libTarvesk.dll.a lib/Tarvesk.lib lib/Tarvesk.def lib/cmake/Tarvesk/TarveskConfig.cmake
               lib/cmake/Tarvesk/TarveskConfigVersion.cmake example/host.c example/linked_host.c
               example/CMakeLists.txt doc/api/index.html)
    if(NOT EXISTS "${top}/${file}")
      message(FATAL_ERROR "the package holds no ${file}")
    endif()
  endforeach()
  check_crlf_text_files("${top}")
  # From the folder of its own name, the program finds its DLL beside it.
  set(WINDOWS_HOST "${top}/bin/tarvesk.exe")
  file(GLOB bin_before RELATIVE "${top}/bin" "${top}/bin/*")
  run_windows_host("${OUTPUT_DIR}/run.json" run --json --method 5)
  file(STRINGS "${OUTPUT_DIR}/run.json" lines)
  list(GET lines -1 result)
  if(NOT result MATCHES "^{\"result\":{\"status\":\"converged\",\"success\":true,\"message\":\"\",\"problem\":\"tied\",\"nit\":50,\"calls\":51,\"nfev\":130,\"njev\":130,\"solve_equivalents\":")
    message(FATAL_ERROR "the packaged tarvesk.exe did not converge as method 5 does:\n${result}")
  endif()
  # --out with the same letters: the files land in a folder of exactly
  # that name, and no other folder appears.
  run_windows_host("${OUTPUT_DIR}/compare.txt" compare --methods 0,5 --max-calls 400 --out "${kUnicodeOut}")
  foreach(file error-norm.svg functional.svg roughness.svg summary.csv history.csv)
    if(NOT EXISTS "${top}/bin/${kUnicodeOut}/${file}")
      message(FATAL_ERROR "the packaged tarvesk.exe compare wrote no ${kUnicodeOut}/${file}")
    endif()
  endforeach()
  file(GLOB bin_after RELATIVE "${top}/bin" "${top}/bin/*")
  list(REMOVE_ITEM bin_after ${bin_before} "${kUnicodeOut}")
  if(bin_after)
    message(FATAL_ERROR "the packaged tarvesk.exe wrote into ${bin_after}, not only into ${kUnicodeOut}")
  endif()
  message(STATUS "the packaged tarvesk.exe in \"${top}\": ${result}")
elseif(MODE STREQUAL "package-texts")
  ensure_prefix()
  unpack_package()
  set(ENV{LC_ALL} "C.UTF-8")
  set(exe "${top}/bin/tarvesk.exe")
  # Only the commands the Windows build has are offered.
  run_windows_program("${exe}" rc out err serve)
  expect_failure("tarvesk.exe serve" 2 "'serve' runs its tasks in worker processes and is in the Linux build only: use run, compare, gradcheck or inputs (see tarvesk --help)")
  run_windows_program("${exe}" rc out err design)
  expect_failure("tarvesk.exe design" 2 "'design' uses the model library and is in the Linux build only: use run, compare, gradcheck or inputs (see tarvesk --help)")
  run_windows_program("${exe}" rc out err bogus)
  expect_failure("tarvesk.exe bogus" 2 "unknown command 'bogus': use run, compare, gradcheck or inputs (see tarvesk --help)")
  run_windows_program("${exe}" rc out err --help)
  if(NOT rc EQUAL 0 OR out MATCHES "sweep|serve" OR NOT out MATCHES "gradcheck")
    message(FATAL_ERROR "tarvesk.exe --help (${rc}) offers commands the Windows build lacks:\n${out}")
  endif()
  # Every command README.txt shows with an option is one the program has.
  file(STRINGS "${top}/README.txt" readme_lines REGEX "tarvesk\\.exe [a-z]+ --")
  set(readme_commands "")
  foreach(line ${readme_lines})
    string(REGEX MATCHALL "tarvesk\\.exe [a-z]+ --" uses "${line}")
    foreach(use ${uses})
      string(REGEX REPLACE "^tarvesk\\.exe ([a-z]+) --$" "\\1" command "${use}")
      list(APPEND readme_commands "${command}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES readme_commands)
  if(NOT readme_commands)
    message(FATAL_ERROR "README.txt shows no tarvesk.exe command")
  endif()
  foreach(command ${readme_commands})
    run_windows_program("${exe}" rc out err ${command} --help)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "README.txt shows tarvesk.exe ${command}, which the program refuses (${rc}):\n${err}")
    endif()
  endforeach()
  # The default library named for the platform.
  run_windows_program("${exe}" rc out err run --help)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "default: Tarvesk.dll" OR out MATCHES "libTarvesk")
    message(FATAL_ERROR "tarvesk.exe run --help (${rc}) does not name Tarvesk.dll as the default library:\n${out}")
  endif()
  # Without its DLL, the program names the place it looked, normalised.
  # (Outside the package, whose bin\Tarvesk.dll it would find one folder up.)
  set(alone "${unpack_dir}/alone ${kUnicodeFolder}")
  file(MAKE_DIRECTORY "${alone}")
  file(COPY "${exe}" DESTINATION "${alone}")
  run_windows_program("${alone}/tarvesk.exe" rc out err run)
  string(REPLACE "/" "\\" expected "${alone}/Tarvesk.dll")  # as Wine's drive Z: shows it
  expect_failure("tarvesk.exe without its DLL" 2 "cannot read the task library Z:${expected}: No such file or directory")
  # A file that is no DLL: the system's reason with its insert filled.
  file(WRITE "${top}/bin/junk.dll" "not a DLL\n")
  run_windows_program("${exe}" rc out err run --library junk.dll)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^tarvesk: cannot load the task library junk.dll: [^\n]*junk.dll" OR err MATCHES "%[0-9]")
    message(FATAL_ERROR "tarvesk.exe on a junk DLL (${rc}) does not name it in the system's reason:\n${err}")
  endif()
  message(STATUS "the Windows texts: ${err}")
elseif(MODE STREQUAL "package-link")
  include(${CMAKE_CURRENT_LIST_DIR}/../install/example_output.cmake)
  ensure_prefix()
  unpack_package()
  set(ENV{LC_ALL} "C.UTF-8")
  # The README's recipes, from the package alone: the example host that
  # loads the DLL, and the linked one through each import library.
  set(flags -std=c89 -pedantic -Wall -Wextra -Werror "-I${top}/include")
  run_build("the example host" ${MINGW_GCC} ${flags} "${top}/example/host.c" -o "${top}/bin/host.exe")
  set(working_dir "${top}")
  run_windows_program("${top}/bin/host.exe" rc out err "bin\\Tarvesk.dll")
  unset(working_dir)
  expect_success("the example host" "${expected_task}")
  foreach(library libTarvesk.dll.a Tarvesk.lib)
    string(MAKE_C_IDENTIFIER "${library}" name)
    run_build("the linked host with ${library}" ${MINGW_GCC} ${flags} "${top}/example/linked_host.c"
              "${top}/lib/${library}" -o "${top}/bin/linked_${name}.exe")
    run_windows_program("${top}/bin/linked_${name}.exe" rc out err)
    expect_success("the host linked with ${library}" "${expected_first_record}")
  endforeach()
  # The example project through find_package, with the MinGW toolchain,
  # finding the package where CMAKE_PREFIX_PATH says.
  set(example_build "${unpack_dir}/example build")
  run_build("the example project (configure)" ${CMAKE_COMMAND} -S "${top}/example" -B "${example_build}"
            "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_PREFIX_PATH=${top}")
  run_build("the example project" ${CMAKE_COMMAND} --build "${example_build}")
  foreach(program host linked_host)
    file(COPY "${example_build}/${program}.exe" DESTINATION "${top}/bin/cmake")
  endforeach()
  file(COPY "${top}/bin/Tarvesk.dll" DESTINATION "${top}/bin/cmake")
  run_windows_program("${top}/bin/cmake/host.exe" rc out err)
  expect_success("the find_package host" "${expected_task}")
  run_windows_program("${top}/bin/cmake/linked_host.exe" rc out err)
  expect_success("the find_package linked host" "${expected_first_record}")
  # The version resources, as Windows reads them.
  file(COPY "${VERSION_PROBE}" DESTINATION "${top}/bin")
  get_filename_component(probe_name "${VERSION_PROBE}" NAME)
  run_windows_program("${top}/bin/${probe_name}" rc out err Tarvesk.dll tarvesk.exe)
  set(v "${VERSION}")
  expect_success("the version resources"
    "Tarvesk.dll: FileVersion ${v}, ProductVersion ${v}, fixed ${v}.0, OriginalFilename Tarvesk.dll\ntarvesk.exe: FileVersion ${v}, ProductVersion ${v}, fixed ${v}.0, OriginalFilename tarvesk.exe")
  message(STATUS "import libraries, example host and version resources: ${out}")
elseif(MODE STREQUAL "replay")
  ensure_prefix()
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  set(ENV{LC_ALL} "C.UTF-8")
  file(GLOB corpus "${CORPUS_DIR}/*")
  list(SORT corpus)
  # Wine's drive Z: is the Unix root.
  set(windows_corpus "")
  foreach(f ${corpus})
    list(APPEND windows_corpus "Z:${f}")
  endforeach()
  run_linux_host("${OUTPUT_DIR}/replay.linux.txt" ${corpus})
  run_windows_host("${OUTPUT_DIR}/replay.windows.txt" Tarvesk.dll ${windows_corpus})
  compare_outputs("${OUTPUT_DIR}/replay.linux.txt" "${OUTPUT_DIR}/replay.windows.txt")
elseif(MODE STREQUAL "distinct-failures")
  ensure_prefix()
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  set(ENV{LC_ALL} "C.UTF-8")
  execute_process(COMMAND ${LINUX_HOST} --distinct-failures 10000 ${LINUX_LIBRARY}
    INPUT_FILE /dev/null OUTPUT_FILE "${OUTPUT_DIR}/distinct.linux.txt" ERROR_VARIABLE errors
    TIMEOUT ${kRunSeconds} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Linux host failed (${rc}):\n${errors}")
  endif()
  run_windows_host("${OUTPUT_DIR}/distinct.windows.txt" --distinct-failures 10000 Tarvesk.dll)
  compare_outputs("${OUTPUT_DIR}/distinct.linux.txt" "${OUTPUT_DIR}/distinct.windows.txt")
elseif(MODE STREQUAL "decimal-comma")
  ensure_prefix()
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  set(ENV{LC_ALL} "C.UTF-8")
  run_linux_host("${OUTPUT_DIR}/message.linux.txt" --negative-depth-message)
  file(READ "${OUTPUT_DIR}/message.linux.txt" linux_message)
  if(NOT linux_message MATCHES "x=3\\.333 km\\.\"\n$")
    message(FATAL_ERROR "the Linux library's message in the C locale is not at x=3.333 km: ${linux_message}")
  endif()
  string(REPLACE "x=3.333 km." "x=3,333 km." expected "${linux_message}")
  # Wine takes the Windows user locale, German here, from the Unix one.
  set(ENV{LC_ALL} "de_DE.UTF-8")
  run_windows_host("${OUTPUT_DIR}/message.windows.txt" --negative-depth-message)
  file(READ "${OUTPUT_DIR}/message.windows.txt" windows_message)
  if(NOT windows_message STREQUAL expected)
    message(FATAL_ERROR "under German regional settings the message is\n  ${windows_message}not\n  ${expected}")
  endif()
  message(STATUS "German regional settings: ${windows_message}")
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
