# Runs zarnic_run (RUNNER) on program files that are not regular files, in the
# directory WORK: each must fail with status 1 and the error `include` gives
# for the same file, with nothing on standard output.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/a_directory)
execute_process(COMMAND mkfifo ${WORK}/a_fifo RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo failed: ${made}")
endif()
# Each case: the file, then the error text after "IO error: FILE: ".
set(cases
  "/dev/zero|Not a regular file"
  "${WORK}/a_fifo|Not a regular file"
  "${WORK}/a_directory|Is a directory"
  "${WORK}/missing.zr|No such file or directory")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 why)
  execute_process(COMMAND ${RUNNER} ${path} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
                  TIMEOUT 20)
  set(expected "IO error: ${path}: ${why}\n")
  if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    message(FATAL_ERROR "${path}: status ${status}, expected 1\nstdout:\n${out}\nstderr:\n${err}\nexpected:\n${expected}")
  endif()
endforeach()
