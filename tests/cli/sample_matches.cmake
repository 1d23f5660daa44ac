# examples/sample.dbf is byte for byte what examples/make_sample.py writes:
# cmake -DPYTHON=... -DSCRIPT=... -DSAMPLE=... -DOUT=... -P sample_matches.cmake
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${OUT} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${SCRIPT} failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE} ${OUT} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${SAMPLE} differs from what ${SCRIPT} writes: run the script again")
endif()
