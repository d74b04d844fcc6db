# How every tessel library is built, exported and installed. A library calls
#   tessel_add_library(tessel_<name> EXPORT_NAME <name> SOURCES src/...)
# (or HEADER_ONLY) with its public headers in include/<namespace>/ and gets:
#   - the alias tessel::<name> and that name in the installed package;
#   - -fvisibility=hidden: only what its public headers declare between
#     TESSEL_PUBLIC_BEGIN and TESSEL_PUBLIC_END is exported ("tessel/export.hpp");
#   - position-independent code, so its static library links into a
#     consumer's shared library, and VERSION/SOVERSION for the shared one;
#   - install rules in the `library` component, headers under include/tessel/,
#     and a place in tessel.pc's Libs;
#   - a build check that each public header opens and closes the public
#     block (and marks its fmt::formatter specialisations TESSEL_EXPORT) and,
#     when tests are built, compiles on its own (twice included).
# A library that is not installed (workload, the checks, test support) does
# not use this helper and links the installed ones normally.

include(GNUInstallDirs)

# Installed headers live in one folder, include/tessel/, which the package
# config and tessel.pc put on the consumer's include path; the include names
# stay those of the source tree (<tessel_runtime/runtime.hpp>).
set(TESSEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tessel)

function(tessel_add_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HEADER_ONLY" "EXPORT_NAME" "SOURCES")
  if(NOT arg_EXPORT_NAME)
    message(FATAL_ERROR "tessel_add_library(${target}): EXPORT_NAME is required")
  endif()
  if(arg_HEADER_ONLY)
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${target} ${arg_SOURCES})
    set(scope PUBLIC)
    set_property(GLOBAL APPEND PROPERTY TESSEL_INSTALLED_LIBRARIES ${target})
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      POSITION_INDEPENDENT_CODE ON
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      # An installed shared library finds the others beside it in any prefix.
      INSTALL_RPATH "$ORIGIN")
  endif()
  add_library(tessel::${arg_EXPORT_NAME} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${arg_EXPORT_NAME})
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${TESSEL_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} ${scope} cxx_std_20)
  if(NOT BUILD_SHARED_LIBS)
    target_compile_definitions(${target} ${scope} TESSEL_STATIC)
  endif()
  install(TARGETS ${target} EXPORT tesselTargets
    RUNTIME COMPONENT library
    LIBRARY COMPONENT library NAMELINK_COMPONENT library
    ARCHIVE COMPONENT library)
  install(DIRECTORY include/ DESTINATION ${TESSEL_INSTALL_INCLUDEDIR} COMPONENT library)
  tessel_check_public_headers(${target})
endfunction()

# Fails the configure when a public header of `target` that declares anything
# lacks the public block, and (with tests) compiles each header alone in an
# object library that is part of the default build.
function(tessel_check_public_headers target)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/include
    ${CMAKE_CURRENT_SOURCE_DIR}/include/*.hpp)
  set(sources)
  foreach(header IN LISTS headers)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/include/${header} text)
    if(NOT header STREQUAL "tessel/export.hpp" AND text MATCHES "namespace|#define" AND NOT text MATCHES "\nTESSEL_PUBLIC_BEGIN\n.*\nTESSEL_PUBLIC_END\n")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/include/${header}: a public header puts its declarations, "
        "after its includes, between lines TESSEL_PUBLIC_BEGIN and TESSEL_PUBLIC_END (see tessel/export.hpp)")
    endif()
    if(text MATCHES "struct fmt::formatter<")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/include/${header}: write "
        "`struct TESSEL_EXPORT fmt::formatter<...>` so that the formatter is exported (see tessel/export.hpp)")
    endif()
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include <${header}>\n#include <${header}>\n")
    list(APPEND sources ${source})
  endforeach()
  if(TESSEL_BUILD_TESTS AND sources)
    add_library(${target}_header_check OBJECT ${sources})
    target_link_libraries(${target}_header_check PRIVATE ${target})
    # Each header in a translation unit of its own, even in unity builds:
    # that is the point of the check.
    set_target_properties(${target}_header_check PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()
