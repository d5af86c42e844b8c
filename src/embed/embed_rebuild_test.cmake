# End-to-end check of brm_embed() in a scratch project: which files go in,
# that the bytes arrive intact, that a second build does nothing, and that
# editing, adding or removing a file shows in the next build.
#
# cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -DGENERATOR=Ninja
#       [-DMAKE_PROGRAM=<ninja>] -P embed_rebuild_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is required")
  endif()
endforeach()

set(tree "${WORK_DIR}/tree")
set(proj "${WORK_DIR}/project")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

file(WRITE "${tree}/a.txt" "one")
file(WRITE "${tree}/CMakeLists.txt" "# not part of the tree\n")
file(WRITE "${tree}/sub/CMakeLists.txt" "")
file(WRITE "${tree}/sub/b.txt" "bee")
file(WRITE "${tree}/.dot" "hidden")
file(WRITE "${tree}/sub/.hid/c.txt" "hidden")
file(WRITE "${tree}/skip/d.txt" "excluded")
file(WRITE "${tree}/e.bak" "excluded")
# A few megabytes, to see that size costs nothing at compile time.
string(REPEAT "0123456789abcdef" 262144 big)
file(WRITE "${tree}/big/blob.bin" "${big}")

file(WRITE "${proj}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(embedcheck C CXX ASM)
set(CMAKE_CXX_STANDARD 20)
list(APPEND CMAKE_MODULE_PATH \"${SOURCE_DIR}/cmake\")
include(BrmEmbed)
find_package(ICU REQUIRED COMPONENTS uc)
add_library(brm_embed STATIC
  \"${SOURCE_DIR}/src/embed/embed.cpp\" \"${SOURCE_DIR}/src/embed/match.cpp\"
  \"${SOURCE_DIR}/src/base/error.cpp\" \"${SOURCE_DIR}/src/base/utf8.cpp\")
target_include_directories(brm_embed PUBLIC \"${SOURCE_DIR}/src\")
target_link_libraries(brm_embed PUBLIC ICU::uc)
brm_embed(NAME check ROOT \"${tree}\" NAMESPACE check::files
          EXCLUDE \"^skip/\" \"\\\\.bak$\")
add_executable(dump main.cpp)
target_link_libraries(dump brm_embed_check)
")
file(WRITE "${proj}/main.cpp" [=[
#include <cstdio>
#include "embedded/check.h"
int main() {
  for (const brm::embed::File& f : check::files::Files().Files()) {
    std::printf("%.*s=", static_cast<int>(f.path.size()), f.path.data());
    if (f.data.size() > 64) {
      std::printf("%zu bytes\n", f.data.size());
    } else {
      std::printf("%.*s\n", static_cast<int>(f.data.size()), f.data.data());
    }
  }
}
]=])

set(make_args "")
if(MAKE_PROGRAM)
  set(make_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${proj}" -B "${build}"
                        -G "${GENERATOR}" ${make_args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()

function(build_and_check step want)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step}: build failed:\n${out}")
  endif()
  set(build_log "${out}" PARENT_SCOPE)
  execute_process(COMMAND "${build}/dump" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE got ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
    message(FATAL_ERROR "${step}: want\n${want}got\n${got}${err}")
  endif()
endfunction()

build_and_check("first build"
  "a.txt=one\nbig/blob.bin=4194304 bytes\nsub/b.txt=bee\n")

build_and_check("second build" "a.txt=one\nbig/blob.bin=4194304 bytes\nsub/b.txt=bee\n")
if(NOT build_log MATCHES "no work to do" AND GENERATOR STREQUAL "Ninja")
  message(FATAL_ERROR "an unchanged tree rebuilt:\n${build_log}")
endif()

# Timestamps of a fast file system may not move within one tick.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
file(WRITE "${tree}/sub/b.txt" "changed")
build_and_check("edited file"
  "a.txt=one\nbig/blob.bin=4194304 bytes\nsub/b.txt=changed\n")

file(WRITE "${tree}/sub/new.txt" "new")
file(REMOVE "${tree}/a.txt")
build_and_check("added and removed files"
  "big/blob.bin=4194304 bytes\nsub/b.txt=changed\nsub/new.txt=new\n")

message(STATUS "brm_embed rebuild check passed")
