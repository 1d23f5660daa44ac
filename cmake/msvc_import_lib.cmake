# TORVEL.lib, the import library for Microsoft's linker (and lld-link), made
# from the module definition the DLL was linked from with llvm-dlltool. Its
# parser takes no DESCRIPTION statement, so a copy without it is used. On
# x86 the names are decorated for __stdcall (WEP@4) and -k imports them by
# their plain names, as the DLL exports them.
#   cmake -DDLLTOOL=llvm-dlltool -DMACHINE=i386|i386:x86-64 -DDEF=... -DOUT=TORVEL.lib [-DKILL_AT=ON]
#         -P msvc_import_lib.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${DEF} lines)
set(text)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*DESCRIPTION[ \t]")
    string(APPEND text "${line}\n")
  endif()
endforeach()
set(plain_def ${OUT}.def)
file(WRITE ${plain_def} "${text}")
set(kill_at)
if(KILL_AT)
  set(kill_at -k)
endif()
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} -d ${plain_def} -D TORVEL.DLL -l ${OUT} ${kill_at}
                RESULT_VARIABLE rc)
file(REMOVE ${plain_def})
if(rc)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUT}")
endif()
