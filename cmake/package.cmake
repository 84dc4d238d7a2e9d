# `cpack -G DEB` in the build tree makes a Debian package of what `cmake --install` puts under
# /usr. Its dependencies are the runtime packages of the libraries the plug-in and the tool link,
# as dpkg-shlibdeps finds them.
set(CPACK_PACKAGE_NAME orva)
set(CPACK_PACKAGE_VERSION ${ORVA_VERSION})
set(CPACK_PACKAGE_VENDOR "orva developers")
set(CPACK_PACKAGE_CONTACT "orva developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QuickTime movie plug-in for host programs")
set(CPACK_PACKAGE_DESCRIPTION "orva_quicktime.so, loaded by a host with dlopen, reads QuickTime \
movies (RGB frames, 16-bit 44.1 kHz sound) and writes them (MPEG-4 video, IMA 4:1 or QDesign Music 2 \
sound). With its C header, pkg-config and CMake files, the orva tool and a Python binding.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python binding needs numpy; the plug-in and the tool do not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy")
include(CPack)
