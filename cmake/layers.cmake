# Layers: each folder under src/ is one static library that names the layers it may use. Its
# public headers sit in its include/ folder, the only one others get; and after each build of a
# layer, the headers its compiler read (as the compiler reports them, so no spelling of an
# include escapes) are held against the map: see check_headers.cmake.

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
    torvale_public_folders(${name} ${src}/include)
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    torvale_public_folders(${name} ${src})
  endif()
  target_link_libraries(${name} PUBLIC ${L_USES} ${L_LIBS} PRIVATE ${L_PRIVATE_USES} ${L_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  torvale_check_headers(${name} OWN ${src} USES ${L_USES} PRIVATE_USES ${L_PRIVATE_USES}
                        ALLOW ${L_ALLOW} LIBS ${L_LIBS} PRIVATE_LIBS ${L_PRIVATE_LIBS})
endfunction()

# Sets the folders whose headers a target shows to those that link it; with what it links
# publicly, they make up what a user of it may see.
function(torvale_public_folders name)
  set_target_properties(${name} PROPERTIES TORVALE_PUBLIC_FOLDERS "${ARGN}"
                        TORVALE_SEES "${ARGN}" TORVALE_QT "")
endfunction()

# The Qt modules whose headers a target linking these libraries reads.
function(torvale_qt_modules out)
  set(modules "")
  foreach(lib IN LISTS ARGN)
    if(lib STREQUAL "Qt6::Core")
      list(APPEND modules QtCore)
    elseif(lib STREQUAL "Qt6::Gui")
      list(APPEND modules QtGui QtCore)
    elseif(lib STREQUAL "Qt6::Widgets")
      list(APPEND modules QtWidgets QtGui QtCore)
    elseif(lib STREQUAL "Qt6::PrintSupport")
      list(APPEND modules QtPrintSupport QtWidgets QtGui QtCore)
    endif()
  endforeach()
  set(${out} "${modules}" PARENT_SCOPE)
endfunction()

# torvale_check_headers(<target> OWN <folder> [USES ...] [PRIVATE_USES ...] [ALLOW <header>...]
#                       [SEES_THROUGH ...] [LIBS ...] [PRIVATE_LIBS ...])
# After each build of <target>: every header read lies in OWN, in what the layers it uses show
# (with what those show in turn), or in a Qt module it links; every header that its own files
# include themselves lies in OWN, in the public folder of a layer it uses directly, or is an
# ALLOWed single header ("layer/x.h"). SEES_THROUGH layers are read only through those headers. A build that breaks this fails and leaves no library.
function(torvale_check_headers name)
  cmake_parse_arguments(C "" "OWN" "USES;PRIVATE_USES;SEES_THROUGH;ALLOW;LIBS;PRIVATE_LIBS" ${ARGN})
  set(sees "")
  set(direct "")
  torvale_qt_modules(qt ${C_LIBS} ${C_PRIVATE_LIBS})
  torvale_qt_modules(public_qt ${C_LIBS})
  set(public_sees "")
  foreach(u IN LISTS C_USES C_PRIVATE_USES)
    get_target_property(s ${u} TORVALE_SEES)
    get_target_property(d ${u} TORVALE_PUBLIC_FOLDERS)
    get_target_property(q ${u} TORVALE_QT)
    list(APPEND sees ${s})
    list(APPEND direct ${d})
    list(APPEND qt ${q})
    if(u IN_LIST C_USES)
      list(APPEND public_sees ${s})
      list(APPEND public_qt ${q})
    endif()
  endforeach()
  foreach(u IN LISTS C_SEES_THROUGH)
    get_target_property(s ${u} TORVALE_SEES)
    get_target_property(q ${u} TORVALE_QT)
    list(APPEND sees ${s})
    list(APPEND qt ${q})
  endforeach()
  get_target_property(own_public ${name} TORVALE_PUBLIC_FOLDERS)
  if(own_public)
    list(APPEND public_sees ${own_public})
    list(REMOVE_DUPLICATES public_sees)
    list(REMOVE_DUPLICATES public_qt)
    set_target_properties(${name} PROPERTIES TORVALE_SEES "${public_sees}" TORVALE_QT "${public_qt}")
  endif()
  list(REMOVE_DUPLICATES sees)
  list(REMOVE_DUPLICATES qt)
  # The compiler lists what it reads beside each object; the check reads those lists.
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
                        "${PROJECT_SOURCE_DIR}/cmake/headers_read.sh")
  string(REPLACE ";" "," sees "${sees}")
  string(REPLACE ";" "," direct "${direct}")
  string(REPLACE ";" "," allow "${C_ALLOW}")
  string(REPLACE ";" "," qt "${qt}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJECTS=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir
            -DSOURCE=${PROJECT_SOURCE_DIR}/src -DOWN=${C_OWN} -DSEES=${sees} -DDIRECT=${direct}
            -DALLOW=${allow} -DQT=${qt} -DTARGET=${name} -DLIBRARY=$<TARGET_FILE:${name}>
            -P ${PROJECT_SOURCE_DIR}/cmake/check_headers.cmake
    COMMENT "Checking the headers ${name} read against its layers" VERBATIM)
endfunction()
