# Run by `cmake --install` (install(CODE) in the top CMakeLists.txt): writes
# the documents that name installed files (the manual pages, the sysop's
# guide, the systemd units and the examples) for the prefix given at install
# time, which is the one they land under: make-deb.sh passes --prefix /usr
# only then. Their sources name the Debian package's places (/usr/bin/kestiv,
# /usr/share/doc/kestiv, /usr/lib/systemd/system), and here each
# becomes the place GNUInstallDirs gives under this prefix. Only names of
# kestiv's own are rewritten, so PATH=/usr/bin:/bin stays as it is.
#
# Set before it: KESTIV_SOURCE, KESTIV_BINDIR, KESTIV_DOCDIR, KESTIV_UNITDIR
# (each relative to the prefix, or absolute) and KESTIV_DOCUMENTS, a list of
# SOURCE_FILE|DESTINATION_DIR pairs (the source relative to KESTIV_SOURCE).
function(kestiv_place dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
kestiv_place("${KESTIV_BINDIR}" bindir)
kestiv_place("${KESTIV_DOCDIR}" docdir)
kestiv_place("${KESTIV_UNITDIR}" unitdir)

foreach(pair IN LISTS KESTIV_DOCUMENTS)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 destination)
  kestiv_place("${destination}" destination)
  get_filename_component(name "${source}" NAME)
  file(READ "${KESTIV_SOURCE}/${source}" text)
  string(REPLACE "/usr/bin/kestiv" "${bindir}/kestiv" text "${text}")
  string(REPLACE "/usr/share/doc/kestiv" "${docdir}" text "${text}")
  string(REPLACE "/usr/lib/systemd/system" "${unitdir}" text "${text}")
  set(target "$ENV{DESTDIR}${destination}/${name}")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()
