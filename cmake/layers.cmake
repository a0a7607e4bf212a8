# Layers the build enforces.
#
# No target is given the source tree as an include folder. Each library gets an include view instead: a folder in
# the build tree holding a link to its own source folder only, given to the library and to whatever links it. A
# target therefore finds the headers of its own folder and of the libraries it links, and an #include "app/..."
# from a lower layer fails to compile, whether or not the header is then used. ZEL_TREE is the source tree
# (ZELWorkspace/); folders are named relative to it.

# zel_include_view(<out-var> <folder> [HIDE <subfolder>...])
# Makes the view of <folder> and stores its path in <out-var>. Subfolders named in HIDE stay out of it (each
# other entry of <folder> is linked one by one), for a subfolder that is a library of its own.
function(zel_include_view out folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HIDE")
  string(REPLACE "/" "_" key "${folder}")
  set(view "${CMAKE_BINARY_DIR}/include_views/${key}")
  set(${out} "${view}" PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY ZEL_INCLUDE_VIEW_${key})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY ZEL_INCLUDE_VIEW_${key} TRUE)
  set(source "${ZEL_TREE}/${folder}")
  if(NOT IS_DIRECTORY "${source}")
    message(FATAL_ERROR "zel_include_view: no folder ${source}")
  endif()
  # Made anew at every configure, so that a header removed from <folder> leaves no link behind.
  file(REMOVE_RECURSE "${view}")
  if(arg_HIDE)
    file(MAKE_DIRECTORY "${view}/${folder}")
    # A header added later re-runs the configure step, which links it.
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE "${source}" "${source}/*")
    list(REMOVE_ITEM entries ${arg_HIDE})
    foreach(entry IN LISTS entries)
      file(CREATE_LINK "${source}/${entry}" "${view}/${folder}/${entry}" SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent "${view}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${source}" "${view}/${folder}" SYMBOLIC)
  endif()
endfunction()

# zel_layer_library(<target> <folder> [SOURCES <file>...] [HIDE <subfolder>...] [LINKS <library>...])
# A static library of <folder>/*.cpp (or of SOURCES) that sees <folder> through its view and links LINKS
# publicly: the layers beneath it, whose views come with them, and outside libraries.
function(zel_layer_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;HIDE;LINKS")
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS "${ZEL_TREE}/${folder}/*.cpp")
  endif()
  add_library(${target} STATIC ${arg_SOURCES})
  zel_include_view(view ${folder} HIDE ${arg_HIDE})
  target_include_directories(${target} PUBLIC "${view}")
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
endfunction()

# zel_layer_check(<target> FROM <folder> SEES <folder>...)
# A test that the sources of <target> (which live in FROM) can include a header of each folder in SEES and of no
# other folder of the tree, compiled with the target's own include folders and definitions. An #include is
# tried both as written in a file of FROM and as written in one of FROM's headers reached through the view.
function(zel_layer_check target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FROM" "SEES")
  set(flags "${CMAKE_BINARY_DIR}/layer_checks/${target}.flags")
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(include_lines "$<$<BOOL:${includes}>:-I$<JOIN:${includes},\n-I>\n>")
  set(definition_lines "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},\n-D>\n>")
  file(GENERATE OUTPUT "${flags}"
    CONTENT "${CMAKE_CXX20_STANDARD_COMPILE_OPTION}\n${include_lines}${definition_lines}")
  string(REPLACE ";" "," sees "${arg_SEES}")
  string(REPLACE ";" "," implicit "${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  add_test(NAME layers.${target}
    COMMAND ${CMAKE_COMMAND} "-DCOMPILER=${CMAKE_CXX_COMPILER}" "-DFLAGS=${flags}" "-DTREE=${ZEL_TREE}"
            "-DFROM=${arg_FROM}" "-DSEES=${sees}" "-DIMPLICIT=${implicit}"
            "-DWORK=${CMAKE_BINARY_DIR}/layer_checks/${target}"
            -P "${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake")
endfunction()

# zel_forbid_tree_includes(<directory> <tree>)
# Fails the configure step when a target defined in <directory> or below has <tree>, or a folder above it, as
# an include folder: that would let it include every layer. Scheduled (below) to run once everything is defined.
function(zel_forbid_tree_includes directory tree)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} INCLUDE_DIRECTORIES)
    get_target_property(given ${target} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(folder IN LISTS own given)
      string(FIND "${tree}/" "${folder}/" position)
      if(position EQUAL 0)  # the tree itself or a folder above it
        message(FATAL_ERROR "${target} has ${folder} as an include folder, which shows it every layer; give it "
                            "the view of its layer instead (see cmake/layers.cmake)")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zel_forbid_tree_includes("${subdirectory}" "${tree}")
  endforeach()
endfunction()

cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
  CALL zel_forbid_tree_includes [[${ZEL_TREE}]] [[${ZEL_TREE}]])")
