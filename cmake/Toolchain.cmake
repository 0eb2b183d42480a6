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

add_compile_options(-Wall -Wextra -fno-omit-frame-pointer)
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
