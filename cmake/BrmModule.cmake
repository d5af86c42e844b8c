# brm_module(NAME <name> [SOURCES ...] [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Declares the static library brm_<name> from SOURCES (a header-only module
# gives none), linked PUBLIC against DEPS, with the include root at src/ so that
# code writes #include "zim/archive.h". Each file in TESTS becomes one
# GoogleTest binary <name>_<file stem>, registered with ctest under the label
# <name>; tests run with the module's source folder as working directory, so
# they find fixtures under testdata/.
#
# Several people work in one checkout at once, so outside CI a module whose
# listed files are not all written yet is left out with a warning instead of
# breaking everyone's configure. CI (the CI environment variable) and
# -DBRM_STRICT_MODULES=ON make a missing file an error.
if(DEFINED ENV{CI})
  set(brm_strict_default ON)
else()
  set(brm_strict_default OFF)
endif()
option(BRM_STRICT_MODULES "A module with a missing source file is an error" ${brm_strict_default})

function(brm_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "brm_module: NAME is required")
  endif()
  if(NOT BRM_STRICT_MODULES)
    foreach(f IN LISTS M_SOURCES M_TESTS)
      if(NOT IS_ABSOLUTE ${f})
        set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      endif()
      if(NOT EXISTS ${f})
        message(WARNING "brm_module(${M_NAME}): ${f} is missing; module left out")
        # An empty library keeps later target_* calls of the module valid.
        add_library(brm_${M_NAME} STATIC ${CMAKE_SOURCE_DIR}/cmake/placeholder.cpp)
        return()
      endif()
    endforeach()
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
                          brm_base_testing GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${test_bin}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS ${M_NAME}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
