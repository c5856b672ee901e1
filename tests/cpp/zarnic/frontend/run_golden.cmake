# Runs the front-end driver on PROGRAM and compares its output with EXPECTED.
execute_process(COMMAND ${DRIVER} ${PROGRAM} OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "driver failed (${rc}) on ${PROGRAM}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output of ${PROGRAM} differs from ${EXPECTED}:\n--- expected\n${expected}\n--- actual\n${actual}")
endif()
