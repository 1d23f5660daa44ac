# The module definition for 32-bit Windows: frame/TORVEL.def with each
# export's name as the compiler decorated it for __stdcall (WEP@4), read from
# the objects' symbols. Linked with --kill-at, the DLL exports the plain
# names; dlltool -k makes from it the import library that clients compiled
# with torvel.h link against.
#   cmake -DDEF=... -DOUT=... -DNM=... -DOBJECTS=a.obj;b.obj -P stdcall_def.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()

file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(text "; Made from ${DEF} for 32-bit Windows: do not edit.\n")
foreach(line IN LISTS lines)
  string(STRIP "${line}" bare)
  if(bare STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND bare MATCHES "^([A-Za-z_][A-Za-z0-9_]*)([ \t]+@[0-9]+.*)$")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" rest)
    # The symbol is _NAME@bytes for __stdcall, _NAME for the C convention.
    if(symbols MATCHES " T _${name}(@[0-9]+)\n")
      set(name ${name}${CMAKE_MATCH_1})
    elseif(NOT symbols MATCHES " T _${name}\n")
      message(FATAL_ERROR "no object defines the export ${name}")
    endif()
    set(line "    ${name} ${rest}")
  endif()
  string(APPEND text "${line}\n")
endforeach()
file(WRITE ${OUT} "${text}")
