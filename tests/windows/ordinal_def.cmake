# The module definition of an import library that imports by ordinal: every
# export of DEF marked NONAME.
#   cmake -DDEF=... -DOUT=... -P ordinal_def.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(text "; Made from ${DEF}: imports by ordinal only.\n")
foreach(line IN LISTS lines)
  string(STRIP "${line}" bare)
  if(bare STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND bare MATCHES "^[A-Za-z_][A-Za-z0-9_@]*[ \t]+@[0-9]+$")
    string(APPEND line " NONAME")
  endif()
  string(APPEND text "${line}\n")
endforeach()
file(WRITE ${OUT} "${text}")
