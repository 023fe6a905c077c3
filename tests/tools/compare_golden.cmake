# Runs the simulator on SCENARIO (relative to SOURCE_DIR, where it runs) and
# compares its report with GOLDEN. EMULATOR runs a cross-built simulator (a
# list: program and its arguments).
execute_process(COMMAND ${EMULATOR} ${TOUCHSIM} ${SCENARIO}
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touchsim failed (${status}): ${errors}")
endif()
execute_process(COMMAND diff -u ${GOLDEN} ${OUTPUT} RESULT_VARIABLE different OUTPUT_VARIABLE diff)
if(different)
  message(FATAL_ERROR "report differs from ${GOLDEN}:\n${diff}")
endif()
