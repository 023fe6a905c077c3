# Runs the simulator on SCENARIO (relative to SOURCE_DIR, where it runs) and
# compares its report with GOLDEN. EMULATOR runs a cross-built simulator (a
# list: program and its arguments). The build the summary names (git
# describe when the build was configured) is compared as "build BUILD" on
# both sides: it changes with every commit, the report does not.
execute_process(COMMAND ${EMULATOR} ${TOUCHSIM} ${SCENARIO}
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touchsim failed (${status}): ${errors}")
endif()
foreach(side GOLDEN OUTPUT)
  file(READ ${${side}} text)
  string(REGEX REPLACE ", build [^ ,]+, " ", build BUILD, " text "${text}")
  file(WRITE ${OUTPUT}.${side}.masked "${text}")
endforeach()
execute_process(COMMAND diff -u ${OUTPUT}.GOLDEN.masked ${OUTPUT}.OUTPUT.masked
  RESULT_VARIABLE different OUTPUT_VARIABLE diff)
if(different)
  message(FATAL_ERROR "report differs from ${GOLDEN}:\n${diff}")
endif()
