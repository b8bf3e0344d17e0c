# Private headers stay private: no target has the top of the tree on its include path. A folder's
# own code, its tests and fuzz targets and the benchmarks reach its private headers through a
# small include tree in the build folder that holds a link to that folder alone, so
# "player/src/Name.h" compiles for the player's tests and fails everywhere else.

# lv_internal_tree(<name> <folder>...): an INTERFACE target <name>_internals that makes each
# folder (relative to the top of the tree) includable by that path. The first folder's owner
# (for "player/src", "player") is where lv_link_internals finds it.
function(lv_internal_tree name)
  set(root ${PROJECT_BINARY_DIR}/internal/${name})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  add_library(${name}_internals INTERFACE)
  target_include_directories(${name}_internals INTERFACE ${root})
  list(GET ARGN 0 first)
  string(REGEX REPLACE "/(src|tests)$" "" owner "${first}")
  string(REPLACE "/" "_" key "${owner}")
  set_property(GLOBAL PROPERTY LV_INTERNALS_${key} ${name}_internals)
  set_property(GLOBAL APPEND PROPERTY LV_ALL_INTERNALS ${name}_internals)
endfunction()

# Links <target> with the internals of the folder it is defined in (or the nearest enclosing
# folder that has them): a layer's tests and fuzz targets see that layer's private headers.
function(lv_link_internals target)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  while(rel)
    string(REPLACE "/" "_" key "${rel}")
    get_property(internals GLOBAL PROPERTY LV_INTERNALS_${key})
    if(internals)
      target_link_libraries(${target} PRIVATE ${internals})
      return()
    endif()
    get_filename_component(rel ${rel} DIRECTORY)
  endwhile()
endfunction()
