# `cpack -G DEB` in the build tree makes a Debian package of what `cmake --install` puts under
# /usr (the plug-in in lib/<multiarch>/orva, so no ldconfig call). Its dependencies are the runtime
# packages of the libraries the plug-in and the tool link, as dpkg-shlibdeps finds them; lintian
# finds no error and no warning in it (tests/install/debian_package.sh).
set(CPACK_PACKAGE_NAME orva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orva maintainers")
set(CPACK_PACKAGE_CONTACT "${ORVA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QuickTime movie plug-in for host programs")
# The extended description after the summary, in lines under 80 columns; CPack indents them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "orva_quicktime.so, loaded by a host program with dlopen, reads QuickTime
movies (RGB pictures, 16-bit 44.1 kHz sound) and writes them (MPEG-4 video,
IMA 4:1 or QDesign Music 2 sound).

With its C header, pkg-config and CMake files, the orva tool and a Python
binding.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python binding needs numpy; the plug-in and the tool do not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy")
include(CPack)
