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
option(ORVO_UNITY "Unity builds for the libraries that opt in" OFF)

# ccache keeps rebuilds of unchanged translation units near free.
find_program(ORVO_CCACHE ccache)
if(ORVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${ORVO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${ORVO_CCACHE}")
endif()

# mold links the test binaries in a fraction of ld's time.
find_program(ORVO_MOLD mold)
if(ORVO_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

# Debug information without the full cost: line tables are enough for
# backtraces and keep object files and link times small.
string(REPLACE "-g" "-g1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")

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
set(ORVO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# GCC 12 reports a mismatched new/delete inside every Asio coroutine frame
# (the frame allocator's sized operator delete); it is a false positive.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVO_WARNINGS -Wno-mismatched-new-delete)
endif()
