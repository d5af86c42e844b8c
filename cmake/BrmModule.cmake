# brm_module(NAME <name> [SOURCES ...] [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Declares the static library brm_<name> from SOURCES (a header-only module
# gives none), linked PUBLIC against DEPS, with the include root at src/ so that
# code writes #include "zim/archive.h". Each file in TESTS becomes one
# GoogleTest binary <name>_<file stem>, registered with ctest under the label
# <name>; tests run with the module's source folder as working directory, so
# they find fixtures under testdata/.
function(brm_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "brm_module: NAME is required")
  endif()
  set(lib brm_${M_NAME})
  if(M_SOURCES)
    add_library(${lib} STATIC ${M_SOURCES})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()
  foreach(test_src IN LISTS M_TESTS)
    get_filename_component(stem ${test_src} NAME_WE)
    set(test_bin ${M_NAME}_${stem})
    add_executable(${test_bin} ${test_src})
    target_link_libraries(${test_bin} PRIVATE ${lib} ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${test_bin}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS ${M_NAME}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
