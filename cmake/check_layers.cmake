# The layers of src/, kept by the build: a folder's files include headers of
# their own folder and of the folders it links (src/CMakeLists.txt), never of
# a folder above it or beside it.
#   cmake -DSOURCE_DIR=<the folders' parent> -P check_layers.cmake
# Fails with one line per include that crosses a layer, and for a folder that
# has no place in the order.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -P check_layers.cmake")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Each folder with the folders it may include, itself first.
set(_sees_common common)
set(_sees_threading threading common)
set(_sees_trust trust common)
set(_sees_env env threading trust common)
set(_sees_whitelist whitelist env threading trust common)
set(_sees_report report env threading trust common)
set(_sees_records records whitelist report env threading trust common)
set(_sees_plugin plugin records whitelist report env threading trust common)
set(_folders common threading trust env whitelist report records plugin)

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.c")
list(SORT _files)
set(_violations "")
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _folder "${_file}")
  if(_folder STREQUAL _file)
    continue()  # a file beside the folders belongs to none of them
  endif()
  if(NOT _folder IN_LIST _folders)
    string(APPEND _violations "layer violation: ${_file} is in ${_folder}/, which has no place in the layers\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z_]+/")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" _header "${_line}")
    string(REGEX MATCH "^[^/]+" _target "${_header}")
    # Other projects' headers (json/, boost/) are not layered here.
    if(NOT _target IN_LIST _folders)
      continue()
    endif()
    if(NOT _target IN_LIST _sees_${_folder})
      list(JOIN _sees_${_folder} " " _seen)
      string(APPEND _violations "layer violation: ${_file} includes ${_header} (${_folder}/ sees only: ${_seen})\n")
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_violations)
  message(FATAL_ERROR "${_violations}")
endif()
message(STATUS "layers kept: ${_count} files")
