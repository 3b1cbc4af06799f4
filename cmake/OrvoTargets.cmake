# Helpers that give every library, test binary and benchmark the same shape.
#
#   orvo_add_layer(<folder>...)           add each folder that has a CMakeLists.txt
#   orvo_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [PCH ...])
#   orvo_tests(<library> [OPENS_WINDOWS] SOURCES ... [LIBS ...])   one GoogleTest binary per library
#   orvo_benchmark(<name> SOURCES ... [LIBS ...])

function(orvo_add_layer)
  foreach(folder IN LISTS ARGN)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      add_subdirectory("${folder}")
    endif()
  endforeach()
endfunction()

# Warnings and standard settings for code we write (not for third-party code).
function(orvo_target_defaults target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORVO_WARNINGS}>)
endfunction()

# Precompiled header of std and third-party headers only; never project
# headers, or every edit would rebuild the whole library.
set(ORVO_STD_PCH
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstring> <expected>
  <functional> <map> <memory> <optional> <span> <string> <string_view>
  <unordered_map> <utility> <variant> <vector>)

# Project libraries are named after their layer ("ferrobase_noise",
# "framework_log", "orvo_paths"). The layer list in the top CMakeLists adds
# them bottom-up, so a library may only link project libraries that already
# exist when it is defined; a link to one defined later is a layering error.
set(ORVO_PROJECT_LIBRARY_PATTERN "^(ferrule|ferrobase|ferroschema|framework|orvo|testkit)_")

function(orvo_check_layering name)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "${ORVO_PROJECT_LIBRARY_PATTERN}" AND NOT TARGET ${lib})
      message(FATAL_ERROR
        "${name} links ${lib}, which is not defined yet: a library may only "
        "link libraries listed before it in the layer list of CMakeLists.txt")
    endif()
  endforeach()
endfunction()

function(orvo_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PCH" ${ARGN})
  orvo_check_layering(${name} ${ARG_PUBLIC_LIBS} ${ARG_PRIVATE_LIBS})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  orvo_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  list(LENGTH ARG_SOURCES source_count)
  if(source_count GREATER 2)
    target_precompile_headers(${name} PRIVATE ${ORVO_STD_PCH} ${ARG_PCH})
  endif()
endfunction()

function(orvo_tests library)
  if(NOT ORVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OPENS_WINDOWS" "" "SOURCES;LIBS" ${ARGN})
  set(name ${library}_tests)
  add_executable(${name} ${ARG_SOURCES})
  orvo_target_defaults(${name})
  # A test binary of a library links it; one of an executable (named after
  # no target) links only what it lists.
  if(TARGET ${library})
    target_link_libraries(${name} PRIVATE ${library})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock testkit_support_main)
  # Test code itself is compiled for debugging, not speed: -Og keeps it
  # readable in a debugger and cuts its compile time by about a sixth, while
  # the libraries under test keep the build type's optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  # A precompiled header pays off only when several sources share it.
  list(LENGTH ARG_SOURCES source_count)
  if(source_count GREATER 2)
    target_precompile_headers(${name} PRIVATE ${ORVO_STD_PCH} <gtest/gtest.h>)
  endif()
  # Tests find their fixtures next to their sources. The path is relative
  # to the test binary's folder, which the binary's main() enters first: an
  # absolute path here would differ between checkouts and keep the compiler
  # cache from serving a fresh clone.
  file(RELATIVE_PATH test_data_dir "${CMAKE_CURRENT_BINARY_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_compile_definitions(${name} PRIVATE ORVO_TEST_DATA_DIR="${test_data_dir}")
  # Under the sanitizers, allocations that system libraries keep until exit
  # are not ours to report. Tests that open windows load the OpenGL driver,
  # which is unloaded before exit, so its allocations cannot be attributed
  # at all: leak checking is off for them (every other check stays on).
  set(test_env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  if(ARG_OPENS_WINDOWS)
    string(APPEND test_env ":detect_leaks=0")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${library} ENVIRONMENT "${test_env}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

function(orvo_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvo_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
