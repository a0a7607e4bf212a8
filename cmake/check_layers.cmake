# Proves the layers with the compiler itself (run by ctest; see layers.cmake).
#
# With FLAGS given: one target's check. A probe that includes one header of a folder is preprocessed with the
# target's flags, as if written in a file of FROM and in a header of FROM reached through the include view: it
# must succeed for each folder in SEES and fail with "No such file or directory" for every other folder.
# Without FLAGS: the check of the tree. Every folder that holds headers belongs to one of the folders below, and
# every #include "a/b.h" names its file from the top of the tree (no "..", nothing that the including file's own
# folder would resolve first), so that no include reaches past the views.
#
# Inputs: TREE (ZELWorkspace/); for a target also COMPILER, FLAGS (a file, one flag a line), FROM, SEES (folders,
# comma-separated), IMPLICIT (the compiler's own include folders, comma-separated) and WORK (a scratch folder).

cmake_minimum_required(VERSION 3.25)

# The folders of the tree, each a layer (or the tests and benchmarks above them). platform/gtk is a library of
# its own beneath platform/.
set(folders app registers remote crm updates common platform platform/gtk tests benchmarks)

# The folder of `folders` that a path (relative to TREE) lies in.
function(folder_of out path)
  set(found "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    string(LENGTH "${found}" best)
    if((path STREQUAL folder OR path MATCHES "^${folder}/") AND length GREATER best)
      set(found "${folder}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED FLAGS)
  set(problems "")
  file(GLOB_RECURSE files RELATIVE "${TREE}" "${TREE}/*.h" "${TREE}/*.cpp")
  foreach(file IN LISTS files)
    folder_of(folder "${file}")
    if(NOT folder)
      string(APPEND problems "${file}: its folder belongs to no layer (place it in check_layers.cmake)\n")
    endif()
    get_filename_component(directory "${TREE}/${file}" DIRECTORY)
    file(STRINGS "${TREE}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
      if(NOT name MATCHES "/")
        continue()  # a file beside the including one, in the same layer
      endif()
      if(name MATCHES "(^|/)\\.\\.?(/|$)")
        string(APPEND problems "${file}: #include \"${name}\" steps through . or ..\n")
      elseif(EXISTS "${directory}/${name}")
        string(APPEND problems "${file}: #include \"${name}\" is found beside the file, not through the views\n")
      elseif(NOT (file MATCHES "^tests/" AND EXISTS "${TREE}/tests/${name}"))  # tests may name their own from tests/
        folder_of(target "${name}")
        if(NOT target)
          string(APPEND problems "${file}: #include \"${name}\" names no folder of the tree\n")
        endif()
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Includes that could run around the layers:\n${problems}")
  endif()
  list(LENGTH files count)
  message(STATUS "${count} files: every include names its folder from the top of the tree")
  return()
endif()

file(STRINGS "${FLAGS}" flags)
string(REPLACE "," ";" sees "${SEES}")
# The compiler's own folders (/usr/include) are searched anyway; named with -I they would come before its
# C++ library's and break its #include_next, as the build itself never names them.
string(REPLACE "," ";" implicit "${IMPLICIT}")
foreach(folder IN LISTS implicit)
  list(REMOVE_ITEM flags "-I${folder}")
endforeach()

# Where a quoted include is looked up first: the folder of the including file, as a source of FROM and as a
# header of FROM reached through an include folder.
set(quoted -iquote "${TREE}/${FROM}")
foreach(flag IN LISTS flags)
  if(flag MATCHES "^-I(.+)$" AND IS_DIRECTORY "${CMAKE_MATCH_1}/${FROM}")
    list(APPEND quoted -iquote "${CMAKE_MATCH_1}/${FROM}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(problems "")
set(index 0)
foreach(folder IN LISTS folders)
  # One header of the folder: the first one directly in it, else in its support/ subfolder.
  file(GLOB headers RELATIVE "${TREE}" "${TREE}/${folder}/*.h")
  if(NOT headers)
    file(GLOB headers RELATIVE "${TREE}" "${TREE}/${folder}/support/*.h")
  endif()
  if(NOT headers)
    message(FATAL_ERROR "no header in ${folder} to try")
  endif()
  list(SORT headers)
  list(GET headers 0 header)

  math(EXPR index "${index} + 1")
  set(probe "${WORK}/probe_${index}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND "${COMPILER}" ${flags} ${quoted} -E -o /dev/null "${probe}"
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  list(FIND sees "${folder}" visible)
  if(visible GREATER -1)
    if(status EQUAL 0)
      message(STATUS "sees ${folder}/ (${header})")
    else()
      string(APPEND problems "should see ${folder}/ but cannot include ${header}:\n${errors}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND problems "should not see ${folder}/ but includes ${header}\n")
  elseif(NOT errors MATCHES "${header}: No such file or directory")
    string(APPEND problems "${header} fails for another reason than being out of sight:\n${errors}\n")
  else()
    message(STATUS "cannot include ${folder}/ (${header})")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
