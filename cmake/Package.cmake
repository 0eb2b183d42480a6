# zb_package([DEPS targets...] [TEST_DEPS targets...] [TEST_LABELS labels...] [EXCLUDE files...])
#
# Declares the package of the current directory. Its *.cpp that are not tests form the library
# named after the directory path ("core/pkg/e" becomes core_pkg_e); its *_test.cpp are its tests,
# registered with CTest under the directory path ("core/pkg/e") and run with the package directory
# as working directory, so fixtures are read from testdata/. A new file in the directory is picked
# up without a CMake edit.
#
# To keep the build small, packages are compiled by layer, the top directory of their path
# (platform, ozt, core, server, ...):
# - The package target is an INTERFACE library carrying the package's dependencies and linking the
#   layer's static library zb_<layer>, which compiles the sources of all the layer's packages.
#   Give a package's dependencies with DEPS and TEST_DEPS (there is no <target>_test to link to);
#   a generated source joins the package with target_sources(${ZB_TARGET} PRIVATE file).
# - All the layer's tests are linked into one program, zb_<layer>_test. CTest runs it once per
#   package with --zb_package=<directory>, which selects the tests defined in that directory's
#   files (cmake/gtest_main.cpp); run by hand, it runs every test of the layer, each in the
#   directory of its file.
# - Both are unity builds: up to ZB_UNITY_BATCH sources are compiled as one translation unit, in
#   the order of their paths, so files of one package usually share a batch. Every batch parses the
#   heavy headers (JSON, fmt, GoogleTest, Asio) and compiles the templates it instantiates from them
#   once, so large batches cut the build's processor time. What a unity batch requires of a file:
#   * every name it defines outside a function lives in its package's namespace (an anonymous
#     namespace nested inside the package namespace is fine; one at file scope is not);
#   * its file-local names (test fixtures and helpers included) differ from those of the other
#     sources of its package of the same kind (library or test), or a test file nests them in a
#     namespace of its own (core::search::search_test); a helper two files need goes into a
#     header once;
#   * no `using namespace` at file scope, no `static` or namespace alias at file scope that another
#     file could define differently, and no macro left defined at the end of the file.
#   A file that breaks these fails to compile with a redefinition or ambiguity error naming both
#   files. ZB_UNITY=OFF builds every file on its own, which tells whether such an error is one.
set(ZB_UNITY_BATCH 16 CACHE STRING "Sources per unity translation unit")
option(ZB_UNITY "Compile the layers' sources in unity batches" ON)

function(zb_package)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_LABELS;EXCLUDE" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[/-]" "_" target ${rel})
  string(REGEX REPLACE "/.*" "" layer ${rel})
  string(REPLACE "-" "_" layer ${layer})

  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(name ${src} NAME)
    if(name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(name MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY ZB_LAYERS ${layer})
  set_property(GLOBAL APPEND PROPERTY ZB_LAYER_PACKAGES_${layer} ${target})
  set_property(GLOBAL APPEND PROPERTY ZB_LAYER_DEPS_${layer} ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZB_LAYER_SOURCES_${layer} ${lib_sources})

  # Sources added later with target_sources(${ZB_TARGET} PRIVATE ...) (generated ones) are
  # compiled into the layer library as well (zb_finish_packages).
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} INTERFACE ${ARG_DEPS} zb_${layer})
  set(ZB_TARGET ${target} PARENT_SCOPE)

  if(ZB_TESTS AND test_sources)
    set_property(GLOBAL APPEND PROPERTY ZB_LAYER_TEST_SOURCES_${layer} ${test_sources})
    set_property(GLOBAL APPEND PROPERTY ZB_LAYER_TEST_DEPS_${layer} ${target} ${ARG_TEST_DEPS})
    add_test(NAME ${rel} COMMAND zb_${layer}_test --gtest_brief=1 --zb_package=${rel}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_TEST_LABELS)
      set_tests_properties(${rel} PROPERTIES LABELS "${ARG_TEST_LABELS}")
    endif()
  endif()
endfunction()

function(zb_unity target)
  if(ZB_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${ZB_UNITY_BATCH})
    # In a batch every source is an included file, so GCC would take the types a .cpp keeps to
    # itself in an anonymous namespace for types of a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Creates the layer libraries and test programs once every package is declared.
function(zb_finish_packages)
  if(ZB_TESTS)
    add_library(zb_gtest_main STATIC ${CMAKE_SOURCE_DIR}/cmake/gtest_main.cpp)
    target_link_libraries(zb_gtest_main PUBLIC GTest::gmock GTest::gtest PRIVATE platform_io)
    target_compile_definitions(zb_gtest_main PRIVATE ZB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                     ZB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  get_property(layers GLOBAL PROPERTY ZB_LAYERS)
  list(REMOVE_DUPLICATES layers)
  foreach(layer IN LISTS layers)
    get_property(packages GLOBAL PROPERTY ZB_LAYER_PACKAGES_${layer})
    get_property(deps GLOBAL PROPERTY ZB_LAYER_DEPS_${layer})
    get_property(sources GLOBAL PROPERTY ZB_LAYER_SOURCES_${layer})
    if(deps)
      list(REMOVE_DUPLICATES deps)
      list(REMOVE_ITEM deps ${packages})
    endif()
    set(generated_from)
    foreach(package IN LISTS packages)
      get_target_property(extra ${package} SOURCES)
      if(extra)
        get_target_property(dir ${package} SOURCE_DIR)
        foreach(src IN LISTS extra)
          if(NOT IS_ABSOLUTE ${src})
            set(src ${dir}/${src})
          endif()
          list(APPEND sources ${src})
        endforeach()
        list(APPEND generated_from ${package})
      endif()
    endforeach()
    if(sources)
      add_library(zb_${layer} STATIC ${sources})
      target_include_directories(zb_${layer} PUBLIC ${CMAKE_SOURCE_DIR})
      target_link_libraries(zb_${layer} PUBLIC ${deps})
      zb_unity(zb_${layer})
      foreach(package IN LISTS generated_from)
        add_dependencies(zb_${layer} ${package})
      endforeach()
    else()
      add_library(zb_${layer} INTERFACE)
      target_link_libraries(zb_${layer} INTERFACE ${deps})
    endif()

    get_property(test_sources GLOBAL PROPERTY ZB_LAYER_TEST_SOURCES_${layer})
    if(ZB_TESTS AND test_sources)
      get_property(test_deps GLOBAL PROPERTY ZB_LAYER_TEST_DEPS_${layer})
      list(REMOVE_DUPLICATES test_deps)
      add_executable(zb_${layer}_test ${test_sources})
      target_link_libraries(zb_${layer}_test PRIVATE ${test_deps} zb_gtest_main)
      # A fixture that several packages' tests share lives once, in <layer>/testdata/, and is
      # named by its path from the source root: ZB_SOURCE_DIR "/core/testdata/rules.json".
      target_compile_definitions(zb_${layer}_test PRIVATE ZB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      zb_unity(zb_${layer}_test)
    endif()
  endforeach()
endfunction()
