# Run by `cmake --install` in the Windows build (and so by the package
# target): gives every text file of the installed tree Windows' CRLF line
# ends, so that Notepad and every Windows editor show its lines.
set(tarvesk_text_patterns *.txt *.md *.h *.c *.def *.cmake *.html *.css *.js *.svg)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(files "")
foreach(pattern ${tarvesk_text_patterns})
  file(GLOB_RECURSE found "${root}/${pattern}")
  list(APPEND files ${found})
endforeach()
foreach(file ${files})
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${file}" "${text}")
endforeach()
list(LENGTH files count)
message(STATUS "CRLF line ends in ${count} text files under ${root}")
