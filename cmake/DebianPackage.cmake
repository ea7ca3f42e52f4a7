# `cpack -G DEB` in a build directory makes a Debian package of what
# `cmake --install` puts in place, under /usr: the program, the nightly-job
# wrapper, the manual page, the copyright file and the examples.
set(CPACK_PACKAGE_NAME kestiv)
set(CPACK_PACKAGE_VENDOR "the kestiv developers")
set(CPACK_PACKAGE_CONTACT "the kestiv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library packages the program links against, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kestiv reads a bulletin board's ACTIVITY.LOG in the board's directory, counts\nfourteen kinds of event and appends a boxed statistics bulletin to KESTIV.BBS\n(code page 437) and KESTIV.SCR (ANSI colour). It is meant to run unattended\nfrom the board's nightly job.")
include(CPack)
