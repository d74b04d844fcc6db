# The installed package: CMake config, pkg-config file, and the Debian
# packages that `cpack` (./dev.sh package) builds from the install components
#   library    libraries, headers (include/tessel/), CMake config, tessel.pc,
#              the JSON Schemas of the documents (share/tessel/schemas/)
#   tool       the `tessel` command line (bin/tessel)
#   selfcheck  the tessel_selfcheck executable
#   python     the Python package (lib/python3/dist-packages/tessel/), when built
# ./dev.sh install PREFIX installs library, tool and python.

include(CMakePackageConfigHelpers)
set(TESSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessel)
install(EXPORT tesselTargets NAMESPACE tessel:: DESTINATION ${TESSEL_CMAKE_DIR} COMPONENT library)
configure_package_config_file(cmake/tesselConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/tesselConfig.cmake
  INSTALL_DESTINATION ${TESSEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tesselConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tesselConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tesselConfigVersion.cmake
  DESTINATION ${TESSEL_CMAKE_DIR} COMPONENT library)

# tessel.pc locates its prefix from its own folder, so an unpacked package
# or a copied prefix works as well as /usr.
set(TESSEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TESSEL_PKGCONFIG_TO_PREFIX /prefix/${TESSEL_PKGCONFIG_DIR} /prefix)
if(BUILD_SHARED_LIBS)
  set(TESSEL_PKGCONFIG_CFLAGS "")
else()
  set(TESSEL_PKGCONFIG_CFLAGS " -DTESSEL_STATIC")
endif()
# Every installed library, those that use others first (they were declared
# after them).
get_property(libraries GLOBAL PROPERTY TESSEL_INSTALLED_LIBRARIES)
list(REVERSE libraries)
list(TRANSFORM libraries PREPEND "-l")
list(JOIN libraries " " TESSEL_PKGCONFIG_LIBS)
configure_file(cmake/tessel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tessel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessel.pc DESTINATION ${TESSEL_PKGCONFIG_DIR} COMPONENT library)

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "tessel developers <tessel@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library)
if(TESSEL_BUILD_SELFCHECK)
  list(APPEND CPACK_COMPONENTS_ALL selfcheck)
endif()
if(TESSEL_BUILD_TOOL)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TESSEL_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtessel-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libfmt-dev (>= ${TESSEL_FMT_MINIMUM_VERSION}), libsimdjson-dev, libstdc++6, libc6")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "tessel libraries, headers, CMake package config and pkg-config file\n${PROJECT_DESCRIPTION}.")
set(CPACK_DEBIAN_SELFCHECK_PACKAGE_NAME tessel-selfcheck)
set(CPACK_DEBIAN_SELFCHECK_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SELFCHECK_PACKAGE_DEPENDS "libtessel-dev (= ${PROJECT_VERSION}), libstdc++6, libc6")
set(CPACK_COMPONENT_SELFCHECK_DESCRIPTION "tessel_selfcheck, which runs tessel's registry of named checks")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tessel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtessel-dev (= ${PROJECT_VERSION}), libstdc++6, libc6")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "the tessel command line: generate, validate, place, decode and f143 over JSON files")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tessel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "libtessel-dev (= ${PROJECT_VERSION}), python3 (>= 3.11), python3 (<< 3.12), python3-numpy, libstdc++6, libc6")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "tessel for Python: records, documents, checks, columns and f143 on numpy (import tessel)")
include(CPack)
