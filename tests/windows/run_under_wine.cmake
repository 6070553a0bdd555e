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
# MODE package:       unpacks the ZIP (PACKAGE) into OUTPUT_DIR and runs the
#                     program it holds under Wine, from the package alone.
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
  file(REMOVE_RECURSE "${OUTPUT_DIR}")
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${OUTPUT_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${PACKAGE}")
  endif()
  get_filename_component(top "${PACKAGE}" NAME_WE)
  string(REGEX REPLACE "\\.zip$" "" top "${top}")
  file(GLOB top_dirs LIST_DIRECTORIES true "${OUTPUT_DIR}/*")
  list(LENGTH top_dirs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the package holds ${count} top-level entries, not one folder: ${top_dirs}")
  endif()
  foreach(file README.txt bin/Tarvesk.dll bin/tarvesk.exe include/tarvesk/TaskRecord.h)
    if(NOT EXISTS "${top_dirs}/${file}")
      message(FATAL_ERROR "the package holds no ${file}")
    endif()
  endforeach()
  set(ENV{LC_ALL} "C.UTF-8")
  set(WINDOWS_HOST "${top_dirs}/bin/tarvesk.exe")
  run_windows_host("${OUTPUT_DIR}/run.json" run --json --method 5)
  file(STRINGS "${OUTPUT_DIR}/run.json" lines)
  list(GET lines -1 result)
  if(NOT result MATCHES "^{\"result\":{\"success\":true,\"status\":\"converged\",\"message\":\"\",\"nit\":50,\"nfev\":130,")
    message(FATAL_ERROR "the packaged tarvesk.exe did not converge as method 5 does:\n${result}")
  endif()
  run_windows_host("${OUTPUT_DIR}/compare.txt" compare --methods 0,5 --max-calls 400 --out plots)
  foreach(file error-norm.svg functional.svg roughness.svg summary.csv history.csv)
    if(NOT EXISTS "${top_dirs}/bin/plots/${file}")
      message(FATAL_ERROR "the packaged tarvesk.exe compare wrote no ${file}")
    endif()
  endforeach()
  message(STATUS "the packaged tarvesk.exe: ${result}")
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
