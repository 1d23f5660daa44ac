# Builds msvc_client.c as a Microsoft toolchain would, with clang-cl and
# lld-link against TORVEL.lib, and runs it under wine beside TORVEL.DLL:
#   cmake -DCLANG_CL=... -DLLD_LINK=... -DDLLTOOL=... -DWINE=... -DARCH=x86|x64
#         -DSOURCE=msvc_client.c -DINCLUDE=include -DLIB=TORVEL.lib -DBIN=bin -DWORK=dir -P msvc_client.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(ARCH STREQUAL "x86")
  set(target i686-pc-windows-msvc)
  set(machine i386)
  set(exit_process ExitProcess@4)
  set(lib_machine X86)
else()
  set(target x86_64-pc-windows-msvc)
  set(machine i386:x86-64)
  set(exit_process ExitProcess)
  set(lib_machine X64)
endif()

# The one system call, from an import library of its own.
file(WRITE ${WORK}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    ${exit_process}\n")
run(${DLLTOOL} -m ${machine} -d ${WORK}/kernel32.def -D kernel32.dll -l ${WORK}/kernel32.lib -k)

# No C run time and no Microsoft headers: clang's own freestanding stdint.h.
# The source comes after --: an absolute path would read as an option.
run(${CLANG_CL} --target=${target} /nologo /c /O2 /GS- /Zl /W4 /WX -Xclang -ffreestanding
    /I${INCLUDE} /Fo${WORK}/msvc_client.obj -- ${SOURCE})
run(${LLD_LINK} /nologo /machine:${lib_machine} /subsystem:console /entry:start /nodefaultlib
    ${WORK}/msvc_client.obj ${LIB} ${WORK}/kernel32.lib /out:${BIN}/msvc_client.exe)

execute_process(COMMAND ${WINE} ${BIN}/msvc_client.exe WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msvc_client.exe: ${rc} checks failed\n${out}\n${err}")
endif()
