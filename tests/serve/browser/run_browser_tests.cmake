# Runs the browser tests with node's test runner; refuses clearly when what
# they need is missing (scripts/install-deps.sh installs it all).
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "no node: run scripts/install-deps.sh")
endif()
if(NOT EXISTS "${FOLDER}/node_modules/playwright-core")
  message(FATAL_ERROR "no playwright-core in ${FOLDER}/node_modules: run scripts/install-deps.sh (npm ci)")
endif()
execute_process(COMMAND "${NODE}" --test --test-timeout=240000 bench.test.mjs
  WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the browser tests failed (${result})")
endif()
