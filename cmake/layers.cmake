# One library target per layer, linked bottom-up:
#   torvel_host (frame/host/) <- torvel_taskmem (taskmem/), torvel_dbf (dbf/)
#                             <- torvel_frame (the rest of frame/)
# Each layer sees its own headers and those of the layers below it, and no
# others: its include directory is a folder of the build that holds links to
# exactly those source folders, so an include that runs upward (or sideways,
# taskmem <-> dbf) does not build.
#
# torvel_layer(NAME FOLDER [OBJECT] SOURCES...) makes the static library NAME
# (an object library with OBJECT) from SOURCES in FOLDER, relative to the
# project root, and gives it that view.
# Every source of the library is also collected, with its absolute path, in
# the global property TORVEL_LIBRARY_SOURCES, from which the fuzz build
# compiles the library once more with its instrumentation.
function(torvel_layer name folder)
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${view}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${view}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endif()

  set(kind STATIC)
  set(files ${ARGN})
  if(files AND "${ARGV2}" STREQUAL "OBJECT")
    set(kind OBJECT)
    list(POP_FRONT files)
  endif()
  add_library(${name} ${kind} ${files})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${view}>)
  target_compile_options(${name} PRIVATE ${torvel_warnings})
  if(NOT WIN32)
    # The objects go into the shared object, which exports only the names
    # of the module definition.
    set_target_properties(${name} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(TORVEL_DEBUG)
    target_compile_definitions(${name} PRIVATE TORVEL_DEBUG=1)
  endif()

  set(sources)
  foreach(source IN LISTS files)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR}/${folder})
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TORVEL_LIBRARY_SOURCES ${sources})
endfunction()
