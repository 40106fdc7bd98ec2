# What `cmake --install` puts where, the CMake package and pkg-config file that
# describe it, and the packages cpack makes of it: a Debian package of the Linux
# build, a zip of the Windows build.
include(CMakePackageConfigHelpers)

# Three components, one for each Debian package:
#   runtime      the shared library (libtvbase0)
#   development  header, unversioned .so link, pkg-config and CMake files, the
#                API reference (libtvbase-dev)
#   tools        the programs, their man pages, share/tvbase (sample
#                configuration and other data, see cmake/data.cmake), the
#                systemd units (tvbase-tools)
set(tvbase_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tvbase)

install(TARGETS tvbase EXPORT tvbaseTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/tvbase.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES docs/api.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
# The Debian packages carry the licence in their copyright files instead.
option(TVBASE_INSTALL_LICENSE "Install LICENSE into the documentation directory" ON)
if(TVBASE_INSTALL_LICENSE)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
if(WIN32)
  # The names and ordinals, for callers that make an import library of their own
  # (or bind by ordinal).
  install(FILES src/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME tvbase.def
          COMPONENT development)
  # The declarations for the Windows callers in C# and Visual Basic.
  install(FILES bindings/dotnet/Tvbase.cs DESTINATION ${CMAKE_INSTALL_DATADIR}/tvbase/bindings/dotnet
          COMPONENT development)
  install(FILES bindings/vb6/tvbase.bas DESTINATION ${CMAKE_INSTALL_DATADIR}/tvbase/bindings/vb6
          COMPONENT development)
  # The reference server is Linux only; its sample configuration documents the
  # server a Windows client talks to.
  install(FILES tools/server/sample-config.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tvbase
          COMPONENT development)
endif()
foreach(program tvbase-cli tvbase-server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
# The guides the man pages point to: the server's limits, and the console's
# pages and JSON API. The Debian build puts them in tvbase-tools' own
# documentation directory (debian/rules), where its manual pages look.
set(TVBASE_TOOLS_DOCDIR ${CMAKE_INSTALL_DOCDIR} CACHE STRING
    "Where the guides of the programs install; a relative path is taken under the prefix")
if(TARGET tvbase-server)
  install(FILES docs/server-configuration.md DESTINATION ${TVBASE_TOOLS_DOCDIR} COMPONENT tools)
endif()
if(TARGET tvbase-web)
  install(FILES docs/web.md docs/openapi.json DESTINATION ${TVBASE_TOOLS_DOCDIR} COMPONENT tools)
endif()

install(EXPORT tvbaseTargets NAMESPACE tvbase:: DESTINATION ${tvbase_cmake_dir}
        COMPONENT development)
configure_package_config_file(cmake/tvbaseConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tvbaseConfig.cmake
                              INSTALL_DESTINATION ${tvbase_cmake_dir})
# Within one major version the exports and records do not change.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvbaseConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvbaseConfig.cmake
              ${PROJECT_BINARY_DIR}/tvbaseConfigVersion.cmake
        DESTINATION ${tvbase_cmake_dir} COMPONENT development)

# tvbase.pc names its directories relative to its own place (${pcfiledir}), so
# an installed tree can be moved, or unpacked somewhere else, and still be found.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_prefix_from_pcdir "")
  set(pc_libdir ${CMAKE_INSTALL_FULL_LIBDIR})
  set(pc_includedir ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH pc_prefix_from_pcdir /root/${pc_dir} /root)
  string(REGEX REPLACE "/$" "" pc_prefix_from_pcdir "${pc_prefix_from_pcdir}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/tvbase.pc.in ${PROJECT_BINARY_DIR}/tvbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tvbase.pc DESTINATION ${pc_dir} COMPONENT development)

# ---- cpack: the zip of the Windows build ---------------------------------------
# The Debian packages are made by debian/ (dpkg-buildpackage), not by cpack.
if(WIN32)
  set(CPACK_PACKAGE_NAME tvbase)
  set(CPACK_PACKAGE_VENDOR "The tvbase developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library of the job-management server")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tvbase-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()
