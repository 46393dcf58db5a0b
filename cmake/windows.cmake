# The Windows build of the downloader, cross-compiled with mingw-w64: Dravik.exe
# and the tests of its Win32 backends, which run under Wine. The downloader's
# folders build their libraries as on Linux; their Linux tests are left out.

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>
  # GCC 12's flow-based checks misfire inside the standard library's inline code.
  -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)

# The platform's min and max macros would rename the standard library's; the lean
# platform header is enough (what else is needed is included by name) and quicker.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

include(cmake/project.cmake)

# The shared folders' tests need Linux; on Windows only the tests of the Win32
# backends are built (wine_test below).
function(project_test)
endfunction()

# GoogleTest from Debian's sources, built with the cross compiler.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Unoptimised: the tests need no speed, and an optimised GoogleTest takes minutes.
  target_compile_options(gtest PRIVATE -O0)
  target_compile_options(gtest_main PRIVATE -O0)
  set(WINDOWS_TESTS ON)
else()
  message(STATUS "No GoogleTest sources in ${GOOGLETEST_SOURCE_DIR}: the Wine tests are not built")
  set(WINDOWS_TESTS OFF)
endif()

enable_testing()

# wine_test(NAME SOURCES... DEPS ...): a GoogleTest program for Windows, run as one
# test through the emulator (Wine).
function(wine_test name)
  if(NOT WINDOWS_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gtest gtest_main project_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine)
endfunction()

add_subdirectory(downloader)
