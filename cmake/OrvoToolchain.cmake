# Compiler, linker and build-speed settings shared by every target.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(ORVO_BUILD_TESTS "Build the test binaries" ON)
option(ORVO_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)
option(ORVO_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(ORVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVO_TSAN "Build with ThreadSanitizer" OFF)

# ccache keeps rebuilds of unchanged translation units near free, also
# across build folders and fresh clones in other folders (which is what CI
# does): paths are hashed relative to the source tree, the build folder is
# not hashed, and precompiled headers are accepted (their content is hashed,
# their time stamps and the macros they define are not).
# One build's objects take more than ccache's default 5 GB, so with that
# limit a build evicts what the previous one stored; the cache gets room for
# a few builds unless CCACHE_MAXSIZE says otherwise at configure time.
find_program(ORVO_CCACHE ccache)
if(ORVO_CCACHE)
  if(DEFINED ENV{CCACHE_MAXSIZE})
    set(ORVO_CCACHE_MAXSIZE "$ENV{CCACHE_MAXSIZE}")
  else()
    set(ORVO_CCACHE_MAXSIZE "16G")
  endif()
  set(ORVO_CCACHE_LAUNCHER
    "${CMAKE_COMMAND}" -E env
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    "CCACHE_NOHASHDIR=1"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "CCACHE_MAXSIZE=${ORVO_CCACHE_MAXSIZE}"
    "${ORVO_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVO_CCACHE_LAUNCHER})
  # GCC: the object depends on the precompiled header's content, which ccache
  # can only see when the preprocessor names it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  endif()
endif()

# mold links the test binaries in a fraction of ld's time.
find_program(ORVO_MOLD mold)
if(ORVO_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

# Debug information without the full cost: line tables are enough for
# backtraces and keep object files and link times small. The C code (the
# SQLCipher amalgamation) too: full debug information adds a fifth or more
# to its compile time.
string(REPLACE "-g" "-g1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-g" "-g1" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# fmt and spdlog are used as the compiled libraries Debian ships, in every
# unit, whether or not its target links them itself: a unit that includes
# spdlog's headers without SPDLOG_COMPILED_LIB compiles spdlog's whole
# implementation (and the formatting engine under it) into itself. These are
# the macros the packages' CMake targets set; the shared precompiled headers
# (which include fmt) need them set the same way in every unit.
add_compile_definitions(FMT_SHARED SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)

if(ORVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORVO_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# Asio and Beast are compiled once, in deps/, instead of in every user.
add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)

# Every header is included by its path from the repository root
# ("ferrule/ferrobase/binary/src/jid.h"); generated code by its path from the
# build root.
include_directories("${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")

# Warnings apply to our own code only; see orvo_target_defaults().
set(ORVO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
  -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVO_WARNINGS -Wlogical-op -Wduplicated-cond -Wduplicated-branches)
endif()
# The default preset (what `make run`, `make test` and CI build) turns warnings
# into errors; the sanitizer and fuzzing presets, and plain configures, warn.
option(ORVO_WERROR "Treat warnings in our own code as errors" OFF)
if(ORVO_WERROR)
  list(APPEND ORVO_WARNINGS -Werror)
endif()
# GCC 12 reports a mismatched new/delete inside every Asio coroutine frame
# (the frame allocator's sized operator delete); it is a false positive.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVO_WARNINGS -Wno-mismatched-new-delete)
endif()
