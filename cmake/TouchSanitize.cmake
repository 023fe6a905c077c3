# Sanitizer and fuzzing builds.
#
#   -DTOUCH_SANITIZE=address,undefined   ASan + UBSan, halting on the first report
#   -DTOUCH_SANITIZE=thread              TSan
#   -DTOUCH_FUZZ=ON                      (clang) coverage for libFuzzer on every
#                                        target, and the targets in fuzz/
#
# The flags go on every target of the project - driver areas, host layer, sim,
# tools, tests - at compile and at link time. Test executables therefore carry
# the sanitizer runtimes themselves, which TOUCH.dll needs: the host loader
# opens it with dlopen long after the process started.
set(TOUCH_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (address,undefined | thread)")
option(TOUCH_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set(touch_sanitize_list ${TOUCH_SANITIZE})
string(REPLACE "," ";" touch_sanitize_list "${touch_sanitize_list}")

if(TOUCH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOUCH_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  if(NOT touch_sanitize_list)
    set(touch_sanitize_list address undefined)
  endif()
  # Coverage instrumentation everywhere; only the fuzz targets link libFuzzer.
  list(APPEND touch_sanitize_list fuzzer-no-link)
  # ...but not on the simulated clock and bus, which run at every timer read.
  set(touch_coverage_ignore ${CMAKE_SOURCE_DIR}/fuzz/coverage_ignore.txt)
endif()

if(touch_sanitize_list)
  if("thread" IN_LIST touch_sanitize_list AND "address" IN_LIST touch_sanitize_list)
    message(FATAL_ERROR "TOUCH_SANITIZE: thread and address cannot be combined")
  endif()
  list(JOIN touch_sanitize_list "," touch_sanitize_joined)
  set(touch_sanitize_flags -fsanitize=${touch_sanitize_joined} -fno-omit-frame-pointer)
  if("undefined" IN_LIST touch_sanitize_list)
    # A report stops the process, so no report can pass unnoticed.
    list(APPEND touch_sanitize_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${touch_sanitize_flags})
  if(touch_coverage_ignore AND EXISTS ${touch_coverage_ignore})
    add_compile_options(-fsanitize-coverage-ignorelist=${touch_coverage_ignore})
  endif()
  add_link_options(${touch_sanitize_flags})
  message(STATUS "Sanitizers: ${touch_sanitize_joined}")
  # From here on TOUCH_SANITIZE names every sanitizer in force, the fuzzing
  # build's included: a target that must differ under sanitizers tests it.
  set(TOUCH_SANITIZE ${touch_sanitize_joined})
endif()
