# brm_module(NAME <name> [SOURCES ...] [DEPS ...] [TESTS ...] [TEST_DEPS ...]
#            [TEST_PROGRAMS ...])
#
# Declares the static library brm_<name> from SOURCES (a header-only module
# gives none), linked PUBLIC against DEPS, with the include root at src/ so that
# code writes #include "zim/archive.h". Each file in TESTS becomes one
# GoogleTest binary <name>_<file stem>, linked against the library, TEST_DEPS,
# brm_base_testing and GoogleTest, and registered with ctest under the label
# <name>; tests run with the module's source folder as working directory, so
# they find fixtures under testdata/.
#
# TEST_PROGRAMS names executable targets that the tests run as child
# processes (end-to-end tests of a program): each one is built before the
# tests, and its path reaches the tests' code as the string macro
# <TARGET>_BIN, upper case (brindlemarsh gives BRINDLEMARSH_BIN).
#
# Every listed file must exist: a missing one stops the configure step, so a
# module is never left out of the build unnoticed.
function(brm_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_PROGRAMS"
                        ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "brm_module: NAME is required")
  endif()
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
            "brm_module(${M_NAME}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  foreach(f IN LISTS M_SOURCES M_TESTS)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${abs})
      message(FATAL_ERROR "brm_module(${M_NAME}): ${abs} is listed but missing")
    endif()
  endforeach()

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
                          brm_base_testing GTest::gmock GTest::gtest_main)
    foreach(prog IN LISTS M_TEST_PROGRAMS)
      string(TOUPPER ${prog} macro)
      string(MAKE_C_IDENTIFIER ${macro} macro)
      target_compile_definitions(${test_bin} PRIVATE
        ${macro}_BIN="$<TARGET_FILE:${prog}>")
      add_dependencies(${test_bin} ${prog})
    endforeach()
    gtest_discover_tests(${test_bin}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS ${M_NAME}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
