# Checks that the thread-safety analysis bites: compiles SOURCE with COMPILER
# under -Werror=thread-safety once as is (it must compile) and once for each
# BRM_NOCOMPILE_FAULT value the file names (each must fail, and fail with a
# thread-safety error rather than any other).
#
#   cmake -DCOMPILER=clang++ -DSOURCE=<file> -DINCLUDE=<src> -P <this file>
foreach(var COMPILER SOURCE INCLUDE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()

set(base_cmd ${COMPILER} -std=c++20 -fsyntax-only -Wthread-safety
             -Werror=thread-safety -I${INCLUDE} ${SOURCE})

execute_process(COMMAND ${base_cmd} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the form with every lock held does not compile:\n${out}")
endif()

file(STRINGS ${SOURCE} lines REGEX "BRM_NOCOMPILE_FAULT [!=]= [0-9]+")
set(faults "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "BRM_NOCOMPILE_FAULT [!=]= ([0-9]+)" _ "${line}")
  list(APPEND faults ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES faults)
if(NOT faults)
  message(FATAL_ERROR "${SOURCE} names no BRM_NOCOMPILE_FAULT case")
endif()

foreach(fault IN LISTS faults)
  execute_process(COMMAND ${base_cmd} -DBRM_NOCOMPILE_FAULT=${fault}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "fault ${fault} compiled: the analysis did not refuse it")
  endif()
  if(NOT out MATCHES "-Werror,-Wthread-safety")
    message(FATAL_ERROR "fault ${fault} failed, but not by the analysis:\n${out}")
  endif()
  message(STATUS "fault ${fault} refused")
endforeach()
