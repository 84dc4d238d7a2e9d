# What `cmake --install` puts under the prefix, for the authors of host programs:
#   lib/orva/orva_quicktime.so        the plug-in, where hosts look for plug-ins
#   include/orva.h                    the interface
#   lib/pkgconfig/orva.pc             cflags for orva.h, the variable plugindir
#   lib/cmake/orva/                   find_package(orva): orva::headers, orva::quicktime
#   bin/orva                          the host tool (finds the plug-in next to itself or in lib/orva)
#   lib/python3/dist-packages/orva/   the Python binding (ctypes over the plug-in)
#   share/man/man1/orva.1.gz          the tool's manual page, written from its --help
#   share/doc/orva/                   copyright, changelog.gz, CHANGELOG.md
# On a multiarch system (Debian and its derivatives) lib is lib/<multiarch> for every prefix, as
# Debian's linker, pkg-config and CMake search it under /usr and /usr/local alike; Python's folder
# stays lib/python3.
# The layers' static libraries stay in the build tree.
# Chosen once per build tree: a LIBDIR given on the first configure, or set later, is kept.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT ORVA_LIBDIR_CHOSEN
   AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)" FORCE)
  # The plug-in's folder follows, also in a build tree configured before.
  if(ORVA_INSTALL_PLUGINDIR STREQUAL "lib/orva")
    unset(ORVA_INSTALL_PLUGINDIR CACHE)
  endif()
endif()
set(ORVA_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was given its default")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVA_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/orva" CACHE STRING
  "Where the plug-in is installed, relative to the prefix")
# Not under a multiarch libdir: Debian's python3 looks in prefix/lib/python3/dist-packages.
set(ORVA_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Where the Python binding is installed, relative to the prefix")
set(ORVA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orva")
foreach(dir ORVA_INSTALL_PLUGINDIR ORVA_INSTALL_PYTHONDIR CMAKE_INSTALL_BINDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    # Everything is found relative to everything else, so that any --prefix works.
    message(FATAL_ERROR "${dir} must be relative to the prefix: ${${dir}}")
  endif()
endforeach()

# The tool and the Python binding find the installed plug-in relative to themselves.
file(RELATIVE_PATH ORVA_PLUGINDIR_FROM_BINDIR
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${ORVA_INSTALL_PLUGINDIR})
target_compile_definitions(orva PRIVATE ORVA_PLUGINDIR_FROM_BINDIR="${ORVA_PLUGINDIR_FROM_BINDIR}")
file(RELATIVE_PATH ORVA_PLUGINDIR_FROM_PYTHON
  /prefix/${ORVA_INSTALL_PYTHONDIR}/orva /prefix/${ORVA_INSTALL_PLUGINDIR})

install(TARGETS orva_quicktime EXPORT orvaTargets
  LIBRARY DESTINATION ${ORVA_INSTALL_PLUGINDIR} COMPONENT runtime)
install(TARGETS orva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/orva.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT runtime)

# The interface for hosts that build with CMake: the header (and dlopen's library) as
# orva::headers, the plug-in as the imported module orva::quicktime ($<TARGET_FILE:...> is its path).
add_library(orva_headers INTERFACE)
set_target_properties(orva_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(orva_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(orva_headers INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(orva_quicktime PROPERTIES EXPORT_NAME quicktime)
install(TARGETS orva_headers EXPORT orvaTargets COMPONENT runtime)
install(EXPORT orvaTargets NAMESPACE orva:: DESTINATION ${ORVA_INSTALL_CMAKEDIR} COMPONENT runtime)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/orvaConfig.cmake
  INSTALL_DESTINATION ${ORVA_INSTALL_CMAKEDIR}
  PATH_VARS ORVA_INSTALL_PLUGINDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/orvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/orvaConfig.cmake ${CMAKE_BINARY_DIR}/cmake/orvaConfigVersion.cmake
  DESTINATION ${ORVA_INSTALL_CMAKEDIR} COMPONENT runtime)

# orva.pc names the prefix given to `cmake --install` (or CPack's), so it is written at install
# time, into a file of the build tree of its own for each prefix, and installed from there.
install(CODE "
  set(ORVA_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ORVA_VERSION \"${PROJECT_VERSION}\")
  set(ORVA_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ORVA_INSTALL_PLUGINDIR \"${ORVA_INSTALL_PLUGINDIR}\")
  set(ORVA_DL_LIBS \"${CMAKE_DL_LIBS}\")
  if(ORVA_DL_LIBS)
    set(ORVA_DL_LIBS \"-l\${ORVA_DL_LIBS}\")
  endif()
  string(MD5 ORVA_PREFIX_KEY \"\$ENV{DESTDIR}\${ORVA_PREFIX}\")
  set(ORVA_PC \"${CMAKE_BINARY_DIR}/cmake/installed/\${ORVA_PREFIX_KEY}/orva.pc\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/orva.pc.in\" \"\${ORVA_PC}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES \"\${ORVA_PC}\")
" COMPONENT runtime)

# The Python binding, with the plug-in's place relative to the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/installed_location.py.in
  ${CMAKE_BINARY_DIR}/cmake/installed/_installed.py @ONLY)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/orva DESTINATION ${ORVA_INSTALL_PYTHONDIR} COMPONENT runtime
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/cmake/installed/_installed.py
  DESTINATION ${ORVA_INSTALL_PYTHONDIR}/orva COMPONENT runtime)

# The tool's manual page, written from its --help at every build of the tool, and the documents
# Debian looks for in share/doc/orva: the copyright, the changelog in Debian's format, the
# project's own changelog. Dated by the release in CHANGELOG.md, which must be this version's.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ORVA_RELEASE_LINE REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT ORVA_RELEASE_LINE MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md begins with '${ORVA_RELEASE_LINE}', not '## ${PROJECT_VERSION} - YYYY-MM-DD'")
endif()
set(ORVA_RELEASE_DATE "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
set(ORVA_MAINTAINER "orva maintainers <maintainers@users.noreply.c-seed-b0ba73c6.example>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
set(ORVA_MANUAL_PAGE ${CMAKE_BINARY_DIR}/orva.1)
add_custom_command(OUTPUT ${ORVA_MANUAL_PAGE} ${ORVA_MANUAL_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:orva> -DTEMPLATE=${CMAKE_SOURCE_DIR}/man/orva.1.in
    -DOUTPUT=${ORVA_MANUAL_PAGE} -DVERSION=${PROJECT_VERSION} -DDATE=${ORVA_RELEASE_DATE}
    -P ${CMAKE_SOURCE_DIR}/cmake/manual_page.cmake
  DEPENDS orva ${CMAKE_SOURCE_DIR}/man/orva.1.in ${CMAKE_SOURCE_DIR}/cmake/manual_page.cmake
  COMMENT "Writing the manual page orva(1) from orva --help" VERBATIM)
add_custom_target(orva_manual_page ALL DEPENDS ${ORVA_MANUAL_PAGE} ${ORVA_MANUAL_PAGE}.gz)
install(FILES ${ORVA_MANUAL_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

include(${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake)
orva_debian_changelog(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/debian/changelog)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/debian/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz RESULT_VARIABLE ORVA_GZIP_STATUS)
if(NOT ORVA_GZIP_STATUS EQUAL 0)
  message(FATAL_ERROR "gzip failed: ${ORVA_GZIP_STATUS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
