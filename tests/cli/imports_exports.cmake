# The command leaves the exported functions undefined, to be bound to
# libtorvel.so at load time, in its version node:
#   cmake -DCOMMAND=... -DNM=... -DNODE=TORVEL_2 -P imports_exports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${COMMAND} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed on ${COMMAND}")
endif()
foreach(name DBFPROJECT DBFSELECT TORVEL_SET_MESSAGE_HANDLER)
  if(NOT undefined MATCHES "[ \t]U ${name}@${NODE}\n")
    message(FATAL_ERROR "${COMMAND} does not import ${name} from the shared object:\n${undefined}")
  endif()
endforeach()
execute_process(COMMAND ${NM} --defined-only ${COMMAND} OUTPUT_VARIABLE defined)
foreach(name DBFPROJECT DBFSELECT)
  if(defined MATCHES " ${name}\n")
    message(FATAL_ERROR "${COMMAND} holds its own ${name}")
  endif()
endforeach()
