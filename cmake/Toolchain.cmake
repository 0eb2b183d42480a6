# Compiler settings shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# lld links the large test programs about three times as fast as the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZB_HAVE_LLD)
if(ZB_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# -Wextra's missing-field-initializers is left out: GCC 12 reports every designated initializer
# that leaves members to their default member initializers, the usual form here.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -fno-omit-frame-pointer)
# Floating-point results are part of stored index formats: never fuse multiply and add.
add_compile_options(-ffp-contract=off)

if(ZB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZB_FUZZ)
  # Coverage instrumentation everywhere; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# `make lint`: a clang build whose only errors are the lock annotations' (thread_annotations.h)
# and the names (.clang-tidy: clang-tidy checks each translation unit beside its compilation, so
# a rebuild checks only what changed). Other warnings are silenced there; the test build reports
# them.
option(ZB_LINT "Check the lock annotations and the names (clang): findings are errors" OFF)
if(ZB_LINT)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZB_LINT needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-Wno-everything -Wthread-safety -Werror=thread-safety)
  find_program(ZB_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  # Every file of the source tree, the build directories' generated ones excepted (the only
  # top-level directories that start with "b" are bench/ and the build directories).
  set(CMAKE_CXX_CLANG_TIDY ${ZB_CLANG_TIDY} --quiet
      "--header-filter=^${CMAKE_SOURCE_DIR}/([^b]|bench/)")
endif()
