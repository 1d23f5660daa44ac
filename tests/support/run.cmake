# run(COMMAND ... [OUTPUT var] [WORKING_DIRECTORY dir]) for the test scripts
# that build and use an installed tree or a package: runs the command and
# stops the test, showing its output, unless it succeeds; OUTPUT receives
# its standard output.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "COMMAND")
  set(directory)
  if(arg_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  elseif(DEFINED run_directory)
    set(directory WORKING_DIRECTORY ${run_directory})
  endif()
  execute_process(COMMAND ${arg_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err ${directory})
  if(rc)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()
