# Runs CLIENT (wep_client.c) under valgrind twice. After WEP no block that
# task memory allocated on a client's call (heap segments, their control
# records, root and segment records) may still be allocated, reachable or
# not, and valgrind must find no memory error. Without WEP the same check
# must see such blocks, which shows that it can.
#
# A block is task memory's when the stack that allocated it passes through
# a TASKMEM_ export; the host layer's own state, made once on the first
# call and kept for the library's life, is not (its stack names state(), or
# in a build with link-time optimisation, where valgrind cannot name inlined
# frames, it is the one block operator new makes in host_memory.cpp).
#   cmake -DVALGRIND=... -DCLIENT=... -P wep_leak_check.cmake

function(task_memory_blocks mode count_var log_var)
  execute_process(
    COMMAND ${VALGRIND} --leak-check=full --show-leak-kinds=all --num-callers=40 --error-exitcode=99 ${CLIENT} ${mode}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "valgrind ${CLIENT} ${mode}: exit ${result}\n${out}\n${log}")
  endif()
  if(NOT log MATCHES "LEAK SUMMARY|All heap blocks were freed")
    message(FATAL_ERROR "valgrind did not check for leaks:\n${log}")
  endif()
  # One list entry per loss record: the records are separated by empty lines.
  string(REGEX REPLACE "==[0-9]+== ?" "" text "${log}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n\n" ";" records "${text}")
  set(count 0)
  foreach(record IN LISTS records)
    if(record MATCHES "in loss record" AND record MATCHES "TASKMEM_" AND NOT record MATCHES "state\\(\\)"
       AND NOT record MATCHES "operator new[^,]*,[^,]*by [^,]*host_memory\\.cpp")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${count_var} ${count} PARENT_SCOPE)
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

task_memory_blocks("" after_wep log)
if(NOT after_wep EQUAL 0)
  message(FATAL_ERROR "${after_wep} loss records of task memory remain after WEP:\n${log}")
endif()

task_memory_blocks(--without-wep left_in_place log)
if(left_in_place EQUAL 0)
  message(FATAL_ERROR "without WEP the check should see task memory's blocks:\n${log}")
endif()
message(STATUS "after WEP no block of task memory remains (without it: ${left_in_place} loss records)")
