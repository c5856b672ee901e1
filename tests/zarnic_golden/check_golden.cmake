# Runs one golden program through zarnic_run and compares standard output and
# standard error with the files beside it (NAME.out, NAME.err; a missing file
# means the stream must be empty). A program with a .err file must fail with 1.
# RUNNER_FLAG, when set, goes before the file (e.g. --experimental), and
# THREADS, when set, as --threads THREADS before that.
# Programs run in their own directory, so the fact files they read (data/...)
# are named relative to it.
get_filename_component(case_dir ${CASE} DIRECTORY)
set(threads_flag "")
if(DEFINED THREADS)
  set(threads_flag --threads ${THREADS})
endif()
execute_process(COMMAND ${RUNNER} ${threads_flag} ${RUNNER_FLAG} ${CASE} WORKING_DIRECTORY ${case_dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REGEX REPLACE "\\.zr$" "" base ${CASE})
set(expected_out "")
set(expected_err "")
if(EXISTS ${base}.out)
  file(READ ${base}.out expected_out)
endif()
if(EXISTS ${base}.err)
  file(READ ${base}.err expected_err)
endif()
set(expected_status 0)
if(EXISTS ${base}.err)
  set(expected_status 1)
endif()
if(NOT status EQUAL expected_status)
  message(FATAL_ERROR "exit status ${status}, expected ${expected_status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out STREQUAL expected_out)
  message(FATAL_ERROR "stdout differs.\nexpected:\n${expected_out}\ngot:\n${out}")
endif()
if(NOT err STREQUAL expected_err)
  message(FATAL_ERROR "stderr differs.\nexpected:\n${expected_err}\ngot:\n${err}")
endif()
