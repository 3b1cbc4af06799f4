# Helpers that give every library, test binary and benchmark the same shape.
#
#   orvo_add_layer(<folder>...)           add each folder that has a CMakeLists.txt
#   orvo_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [PCH ...])
#   orvo_tests(<library> [OPENS_WINDOWS] SOURCES ... [LIBS ...])   one GoogleTest binary per library
#   orvo_benchmark(<name> SOURCES ... [LIBS ...])
#   orvo_unity_build(<target>)            compile a test binary's sources in batches
#   orvo_test_code(<target>)              compile a target as test code (-Og)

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

# Shared precompiled headers: every library and test binary reuses one of
# four headers compiled once per build, instead of parsing the same standard,
# fmt, Asio and GoogleTest headers in each of its units (or compiling a
# header of its own). They hold std and third-party headers only, never
# project headers, or every edit would rebuild everything; the one file of
# the project they hold, cmake/pch/fmt_instantiations.h, is build
# configuration (it keeps fmt's formatting engine out of every unit that
# logs). The "proto" kinds also
# hold the generated message schema, which costs as much to parse as a large
# unit: they serve the targets that use it.
#   lib, lib_proto     libraries (the build type's optimisation and debug info)
#   test, test_proto   test code (orvo_test_code's flags), with GoogleTest
# A precompiled header is only valid for units compiled with the same debug
# level and the same macros it was built with, so the hosts take the
# project-wide flags only; a unit that cannot use it fails under
# -Winvalid-pch (an error with warnings as errors).
set(ORVO_STD_PCH
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstring> <expected>
  <functional> <map> <memory> <optional> <span> <string> <string_view>
  <unordered_map> <utility> <variant> <vector>
  [["cmake/pch/fmt_instantiations.h"]])
set(ORVO_ASYNC_PCH <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>)
set(ORVO_TEST_PCH <boost/asio/io_context.hpp> <gtest/gtest.h> <gmock/gmock.h>)
set(ORVO_PROTO_PCH [["ferrule/ferroschema/proto/message.pb.h"]])

function(orvo_pch_host name)
  cmake_parse_arguments(ARG "TEST_CODE" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} STATIC "${PROJECT_SOURCE_DIR}/cmake/pch/pch_host.cpp")
  target_link_libraries(${name} PRIVATE Boost::headers ${ARG_LIBS})
  if(ARG_TEST_CODE)
    orvo_test_code(${name})
  endif()
  target_precompile_headers(${name} PRIVATE ${ORVO_STD_PCH} ${ORVO_ASYNC_PCH} ${ARG_HEADERS})
endfunction()

# Defines the four hosts; called once from the top-level CMakeLists.txt.
function(orvo_pch_hosts)
  orvo_pch_host(orvo_pch_lib)
  orvo_pch_host(orvo_pch_lib_proto HEADERS ${ORVO_PROTO_PCH} LIBS ferroschema_generated)
  if(ORVO_BUILD_TESTS)
    orvo_pch_host(orvo_pch_test TEST_CODE HEADERS ${ORVO_TEST_PCH} LIBS GTest::gmock)
    orvo_pch_host(orvo_pch_test_proto TEST_CODE HEADERS ${ORVO_TEST_PCH} ${ORVO_PROTO_PCH}
      LIBS GTest::gmock ferroschema_generated)
  endif()
endfunction()

# Whether the sources of `target`, or the headers beside them, include the
# generated message schema. Reads the sources as listed before batching.
function(orvo_uses_message_schema target out)
  get_target_property(sources ${target} ORVO_LISTED_SOURCES)
  if(NOT sources)
    get_target_property(sources ${target} SOURCES)
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  set(folders)
  foreach(source IN LISTS sources)
    get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_filename_component(folder "${absolute}" DIRECTORY)
    list(APPEND files "${absolute}")
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB headers "${folder}/*.h")
    list(APPEND files ${headers})
  endforeach()
  foreach(file IN LISTS files)
    if(file MATCHES "\\.(cpp|h)$" AND EXISTS "${file}")
      file(STRINGS "${file}" hits REGEX "proto/message\\.pb\\.h" LIMIT_COUNT 1)
      if(hits)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Gives `target` the shared precompiled header of its kind. Call it after
# the target's sources are final (after batching).
function(orvo_shared_pch target)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  get_target_property(test_code ${target} ORVO_TEST_CODE)
  if(test_code)
    if(NOT ORVO_BUILD_TESTS)
      return()
    endif()
    set(host orvo_pch_test)
    # The header was compiled with GoogleTest's macros, which must then be
    # defined the same way in every unit that uses it.
    target_compile_options(${target} PRIVATE
      $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
  else()
    set(host orvo_pch_lib)
  endif()
  orvo_uses_message_schema(${target} uses_schema)
  if(uses_schema)
    set(host ${host}_proto)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  # The header brings Asio's error categories into every unit, and Asio is
  # compiled once, in orvo::asio.
  target_link_libraries(${target} PRIVATE orvo::asio)
endfunction()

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
  # Batched at the end of the folder's CMakeLists.txt, so sources added and
  # source properties (SKIP_UNITY_BUILD_INCLUSION) set after this call count.
  cmake_language(EVAL CODE "
    cmake_language(DEFER CALL orvo_library_units [[${name}]] [[${ARG_PCH}]])")
endfunction()

# Batches a library's sources (ORVO_UNITY_LIBS) and gives it its shared
# precompiled header.
function(orvo_library_units name pch)
  if(ORVO_UNITY_LIBS)
    orvo_batch_sources(${name} ${ORVO_UNITY_LIB_BATCH_SIZE})
  endif()
  orvo_shared_pch(${name})
endfunction()

# Unity builds of libraries and test binaries: each batch of a target's
# sources is compiled as one unit, so the headers they share (GoogleTest,
# Asio, the generated protobuf code, the libraries under test) are parsed and
# their inline code generated once per batch instead of once per file. CMake's own UNITY_BUILD includes the
# sources by absolute path, which ties every unit to its checkout: the
# compiler cache would then miss for a fresh clone in another folder. The
# batches here name their sources relative to the repository root (an
# include directory of every target), so they are the same text in every
# checkout.
# A source marked with the SKIP_UNITY_BUILD_INCLUSION property, a generated
# one or one outside the repository is compiled alone.
# A test batch holds sixteen files: the Asio, GoogleTest and fixture code
# that every test file of a binary instantiates is then generated once for
# sixteen files (a quarter less compile time than batches of six).
# Libraries are batched the same way (ORVO_UNITY_LIBS), sixteen files a batch:
# the Asio and standard library code that their coroutines instantiate is
# then generated once for twice the files of batches of eight (up to a
# quarter less compile time for a library of many small files).
# File-local names
# (anonymous namespace, static, namespace-scope const) must therefore be
# unique within a library and within a test binary.
option(ORVO_UNITY_TESTS "Compile the test binaries' sources in batches (unity build)" ON)
set(ORVO_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a test binary")
option(ORVO_UNITY_LIBS "Compile the libraries' sources in batches (unity build)" ON)
set(ORVO_UNITY_LIB_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a library")

# Test binaries: batched when ORVO_UNITY_TESTS is on.
function(orvo_unity_build target)
  if(ORVO_UNITY_TESTS)
    orvo_batch_sources(${target} ${ORVO_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(orvo_batch_sources target batch_size)
  get_target_property(sources ${target} SOURCES)
  set_property(TARGET ${target} PROPERTY ORVO_LISTED_SOURCES ${sources})
  set(kept)
  set(batch)
  set(batch_count 0)
  set(batch_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity")
  # Appends the current batch as one generated unit, or keeps a lone source
  # as it is.
  macro(orvo_flush_unity_batch)
    list(LENGTH batch batch_length)
    if(batch_length EQUAL 1)
      list(APPEND kept "${PROJECT_SOURCE_DIR}/${batch}")
    elseif(batch_length GREATER 1)
      set(unit_text "// Generated by orvo_unity_build(): one unit of ${target}.\n")
      foreach(included IN LISTS batch)
        string(APPEND unit_text "#include \"${included}\"\n")
      endforeach()
      set(unit "${batch_dir}/unity_${batch_count}.cpp")
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${unit_text}" @ONLY)
      list(APPEND kept "${unit}")
      math(EXPR batch_count "${batch_count} + 1")
    endif()
    set(batch)
  endmacro()
  foreach(source IN LISTS sources)
    get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${absolute}")
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    string(FIND "${absolute}" "${PROJECT_BINARY_DIR}/" in_build_dir)
    if(NOT source MATCHES "\\.cpp$" OR skip OR relative MATCHES "^\\.\\./" OR in_build_dir EQUAL 0)
      list(APPEND kept "${source}")
      continue()
    endif()
    list(APPEND batch "${relative}")
    list(LENGTH batch batch_length)
    if(batch_length GREATER_EQUAL batch_size)
      orvo_flush_unity_batch()
    endif()
  endforeach()
  orvo_flush_unity_batch()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  # GCC warns about a type with internal linkage used inside a type defined
  # outside the main file; in a batch every source is outside the main file,
  # so file-local types in coroutine frames and fixtures would all warn.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Test code (test binaries, and the test servers and fixtures only tests
# link) is compiled for debugging, not speed: -Og keeps it readable in a
# debugger and cuts its compile time by a sixth to a quarter (most for the
# Beast-heavy test servers), while the libraries under test keep the build
# type's optimisation. It carries no debug information of its own in the
# optimised build types (a failing check names its file and line itself;
# the libraries under test keep their line tables), which saves another
# sixth of its compile time.
function(orvo_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-g0>")
  set_property(TARGET ${target} PROPERTY ORVO_TEST_CODE TRUE)
endfunction()

function(orvo_tests library)
  if(NOT ORVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OPENS_WINDOWS" "" "SOURCES;LIBS" ${ARGN})
  set(name ${library}_tests)
  add_executable(${name} ${ARG_SOURCES})
  orvo_target_defaults(${name})
  orvo_unity_build(${name})
  # A test binary of a library links it; one of an executable (named after
  # no target) links only what it lists.
  if(TARGET ${library})
    target_link_libraries(${name} PRIVATE ${library})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock testkit_support_main)
  orvo_test_code(${name})
  orvo_shared_pch(${name})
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

# End-to-end tests of <library> against the local test service, in a binary
# of their own (<library>_e2e_tests) labelled "<library>;e2e", so that
# `ctest -L e2e` runs them all. The library itself is linked when it is a
# target; LIBS lists the rest (the service, transports, fixtures).
function(orvo_e2e_tests library)
  if(NOT ORVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(name ${library}_e2e_tests)
  add_executable(${name} ${ARG_SOURCES})
  orvo_target_defaults(${name})
  orvo_unity_build(${name})
  orvo_test_code(${name})
  orvo_shared_pch(${name})
  if(TARGET ${library})
    target_link_libraries(${name} PRIVATE ${library})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock testkit_support_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_list
    PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # A label list cannot pass through gtest_discover_tests' PROPERTIES: the
  # labels are set by a script ctest runs after the discovery.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_script}"
    "if(${name}_list)\n"
    "  set_tests_properties(\${${name}_list} PROPERTIES LABELS \"${library};e2e\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

function(orvo_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvo_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
