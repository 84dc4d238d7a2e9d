# What `cmake --install` puts under the prefix, for the authors of host programs:
#   lib/orva/orva_quicktime.so        the plug-in, where hosts look for plug-ins
#   include/orva.h                    the interface
#   lib/pkgconfig/orva.pc             cflags for orva.h, the variable plugindir
#   lib/cmake/orva/                   find_package(orva): orva::headers, orva::quicktime
#   bin/orva                          the host tool (finds the plug-in next to itself or in lib/orva)
#   lib/python3/dist-packages/orva/   the Python binding (ctypes over the plug-in)
# The layers' static libraries stay in the build tree.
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
set(ORVA_VERSION 1.0.0)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/orvaConfigVersion.cmake
  VERSION ${ORVA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/orvaConfig.cmake ${CMAKE_BINARY_DIR}/cmake/orvaConfigVersion.cmake
  DESTINATION ${ORVA_INSTALL_CMAKEDIR} COMPONENT runtime)

# orva.pc names the prefix given to `cmake --install` (or CPack's), so it is written at install
# time, into a file of the build tree of its own for each prefix, and installed from there.
install(CODE "
  set(ORVA_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ORVA_VERSION \"${ORVA_VERSION}\")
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
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/cmake/installed/_installed.py
  DESTINATION ${ORVA_INSTALL_PYTHONDIR}/orva COMPONENT runtime)
