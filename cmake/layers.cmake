# Layers: each folder under src/ is one static library that names the layers it may use; a file
# that includes a header of any other layer fails the build, so the arrows of the map hold.

set(TORVALE_LAYER_DIRS jet platform storage binding printing windows app CACHE INTERNAL "")

# torvale_layer(<target> DIR <folder under src> [AS <include prefix>] [USES <target>...]
#               [PRIVATE_USES <target>...] [ALLOW <header>...] [LIBS <library>...]
#               [PRIVATE_LIBS <library>...] [EXCLUDE <file>...])
# USES are other layers whose types this layer's headers show (linked PUBLIC), PRIVATE_USES
# those only its sources use, ALLOW single headers of a layer that is not used as a whole, LIBS
# and PRIVATE_LIBS anything else to link (Qt) in the same two ways. A layer with an include/
# folder shows only that (included as "<prefix>/x.h"); headers beside its sources are its own.
function(torvale_layer name)
  cmake_parse_arguments(L "" "DIR;AS" "USES;PRIVATE_USES;ALLOW;LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  set(src ${PROJECT_SOURCE_DIR}/src/${L_DIR})
  if(NOT L_AS)
    set(L_AS ${L_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${src}/*.cpp ${src}/*.h ${src}/*.qrc ${src}/include/${L_AS}/*.h)
  foreach(x IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${src}/${x})
  endforeach()
  add_library(${name} STATIC ${sources})
  if(EXISTS ${src}/include)
    target_include_directories(${name} PUBLIC ${src}/include PRIVATE ${src})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${L_USES} ${L_LIBS} PRIVATE ${L_PRIVATE_USES} ${L_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  # What others may include of this layer: its folder. A layer's own includes may name its
  # folder and those of the layers it uses directly, not what they use in turn.
  set_target_properties(${name} PROPERTIES TORVALE_LAYER_ALLOWS ${L_AS})
  torvale_allowed_includes(allowed ${L_AS} USES ${L_USES} ${L_PRIVATE_USES} ALLOW ${L_ALLOW})
  torvale_check_includes(${name} "${sources}" "${allowed}")
endfunction()

# The folders and headers that a target with these uses may include.
function(torvale_allowed_includes out)
  cmake_parse_arguments(A "" "" "USES;ALLOW" ${ARGN})
  set(allowed ${A_UNPARSED_ARGUMENTS} ${A_ALLOW})
  foreach(u IN LISTS A_USES)
    get_target_property(dirs ${u} TORVALE_LAYER_ALLOWS)
    list(APPEND allowed ${dirs})
  endforeach()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Checks the includes of a target's sources against the layers it may use, as part of its build.
function(torvale_check_includes name sources allowed)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.includes-checked)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.sources)
  file(WRITE ${list_file} "${sources}")
  string(REPLACE ";" "," allowed_list "${allowed}")
  string(REPLACE ";" "," layers_list "${TORVALE_LAYER_DIRS}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCES_FILE=${list_file} -DALLOWED=${allowed_list}
            -DLAYERS=${layers_list} -DTARGET=${name} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${sources} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${name} against its layers" VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()
