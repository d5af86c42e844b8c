# Fuzz targets of the parsers of outside data.
#
# A fuzz target is an executable whose name ends in "_fuzz", built only by
# clang (libFuzzer comes with clang alone), with its seed corpus in the
# folder corpus/ beside its source file. brm_fuzz() declares one in one
# line:
#
#   brm_fuzz(NAME zim_archive_fuzz SOURCE fuzz/archive_fuzz.cpp DEPS brm_zim)
#
# Built by another compiler, the target becomes the ordinary test
# <name>_replay instead, which runs it once over every file of its corpus:
# the seeds and every crash or slow input kept there as a regression input.
#
# brm_write_fuzz_list() writes <build>/fuzz-targets.txt, one line per fuzz
# target of the whole tree: "<name> <binary> <corpus folder>".
# scripts/fuzz.sh reads it, so a new target needs no other change.

function(brm_fuzz)
  cmake_parse_arguments(F "" "NAME;SOURCE" "DEPS" ${ARGN})
  if(NOT F_NAME MATCHES "_fuzz$" OR NOT F_SOURCE)
    message(FATAL_ERROR "brm_fuzz: NAME (ending in _fuzz) and SOURCE are required")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES Clang)
    get_filename_component(source ${F_SOURCE} ABSOLUTE)
    get_filename_component(corpus ${source} DIRECTORY)
    add_executable(${F_NAME}_replay ${F_SOURCE}
                   ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_DEPS})
    add_test(NAME ${F_NAME}_replay
             COMMAND ${F_NAME}_replay ${corpus}/corpus)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCE})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

function(brm_collect_fuzz_targets out dir)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND t MATCHES "_fuzz$")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    brm_collect_fuzz_targets(sub_found ${sub})
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(brm_write_fuzz_list)
  brm_collect_fuzz_targets(targets ${CMAKE_SOURCE_DIR})
  list(SORT targets)
  set(lines "")
  foreach(t IN LISTS targets)
    get_target_property(src_dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    list(GET sources 0 first)
    get_filename_component(first ${first} ABSOLUTE BASE_DIR ${src_dir})
    get_filename_component(fuzz_dir ${first} DIRECTORY)
    string(APPEND lines "${t} $<TARGET_FILE:${t}> ${fuzz_dir}/corpus\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}")
endfunction()
