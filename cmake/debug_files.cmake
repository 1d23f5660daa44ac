# Windows binaries keep their debugging information in a file of its own,
# NAME.debug beside them: the build's binary still holds it and names the
# file, the installed one is stripped (cmake --install --strip, CPack) and a
# debugger finds the file beside it. The .debug files are the component
# "debug", left out of a plain install.
function(torvel_keep_debug_apart target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.gnu_debuglink $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
