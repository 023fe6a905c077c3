# Prints what the subset check needs to know, one item per line, from the
# files that define it for the build:
#   FLAG <f>, INCLUDE <dir>  what cmake/TouchDriver.cmake gives every driver area;
#   CXX <compiler>, CXXFLAG <f>  with -DTOOLCHAIN=<file>: that toolchain's
#                                compiler and its flags,
#   TRIPLE <t>, EMULATOR <word>  its target triple (for its assembler and
#                                objdump) and the words of its emulator command.
#   cmake -DROOT=<repository> [-DTOOLCHAIN=<file>] -P scripts/gates/driver_flags.cmake
function(emit kind)
  foreach(item ${ARGN})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${kind} ${item}")
  endforeach()
endfunction()

set(CMAKE_SOURCE_DIR ${ROOT})
include(${ROOT}/cmake/TouchDriver.cmake)
emit(FLAG ${TOUCH_DRIVER_FLAGS})
emit(INCLUDE ${TOUCH_DRIVER_INCLUDE_DIRS})

if(TOOLCHAIN)
  include(${TOOLCHAIN})
  separate_arguments(toolchain_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_INIT}")
  emit(CXX ${CMAKE_CXX_COMPILER})
  emit(CXXFLAG ${toolchain_flags})
  emit(TRIPLE ${TOUCH_ARM_TRIPLE})
  emit(EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
