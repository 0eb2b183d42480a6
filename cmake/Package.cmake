# zb_package([DEPS targets...] [TEST_DEPS targets...] [TEST_LABELS labels...])
#
# Declares the package of the current directory: one library target named after the directory path
# ("core/pkg/e" becomes core_pkg_e) from every *.cpp that is not a test, and, when the directory
# holds *_test.cpp files, one GoogleTest binary <target>_test registered with CTest. The working
# directory of the test is the package directory, so fixtures are read from testdata/.
function(zb_package)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_LABELS;EXCLUDE" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[/-]" "_" target ${rel})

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

  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set(ZB_TARGET ${target} PARENT_SCOPE)

  if(ZB_TESTS AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock
                                                 GTest::gtest_main)
    add_test(NAME ${rel} COMMAND ${target}_test --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_TEST_LABELS)
      set_tests_properties(${rel} PROPERTIES LABELS "${ARG_TEST_LABELS}")
    endif()
  endif()
endfunction()
