# The export table lives in frame/TORVEL.def; the linker version script of
# the shared object is made from its EXPORTS, so the two never disagree.

# Names of the EXPORTS section of a module definition, in ordinal order of
# the file, into out_var.
function(torvel_def_exports def_file out_var)
  file(STRINGS ${def_file} lines)
  set(in_exports FALSE)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The version script: every export in the version node NODE (TORVEL_2 for
# the second major version), so that a program linked against this library
# records which interface it needs, and everything else local.
#   torvel_version_script(def map [NODE name])
function(torvel_version_script def_file map_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NODE" "")
  torvel_def_exports(${def_file} names)
  set(text "${arg_NODE} {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
endfunction()
