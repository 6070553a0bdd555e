# Run by `cmake --install`: writes lib/pkgconfig/tarvesk.pc naming the
# prefix the install goes to. The prefix is written out, not derived from
# ${pcfiledir}, whose expansion pkgconf escapes (a space becomes "\ ") even
# where a host reads a variable such as the library's path. A space stays
# as it is in the variables; the flags quote the paths, so that pkgconf
# prints each as one shell word.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
string(REGEX REPLACE "/+$" "" TARVESK_PC_PREFIX "${prefix}")  # no "//" after it
set(pc_file "$ENV{DESTDIR}${TARVESK_PC_PREFIX}/${TARVESK_PC_DIR}/tarvesk.pc")
configure_file("${TARVESK_PC_TEMPLATE}" "${pc_file}" @ONLY)
message(STATUS "Installing: ${pc_file}")
