# The Debian package through CPack: `cpack` in a build tree configured with the "package" preset
# (scripts/package). The version is the project's.

set(PELWIN_PACKAGE_MAINTAINER "Pelwin developers <pelwin@quarn.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelwin)
set(CPACK_PACKAGE_VENDOR Quarn)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PELWIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELWIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries come from dpkg-shlibdeps. What is loaded at run time is named here: the
# Japanese font the window falls back to, the SVG image plugin that draws its icon, Qt's own
# translations for the standard buttons and dialogs, and the SQLite driver of --db; the
# PostgreSQL driver only a line with a server needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, libqt6svg6, qt6-translations-l10n, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
# The summary is the project's description; CPack indents the paragraphs and marks the empty line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pelwin writes a program, given as a Motorola S-record file, into the on-chip
flash memory of an H8/300H, H8S, H8SX or SH microcontroller over a serial
line, by talking to the chip's serial boot program. Every step is logged with
a time stamp, and the first failure ends the write with a line that says what
went wrong.

The package holds three programs on one engine: pelwin, the desktop window;
pelwin-cli, the same write from a terminal, a script or a production line;
and pelwin-sim, a simulated board on a pseudo-terminal to try Pelwin without
hardware.")

include(CPack)
