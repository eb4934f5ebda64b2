# The modules that ship (HaldenEntNetLogPlugin.dll, whitelist-tool.exe) are
# built by a second configure of this tree with the win32 thread model
# (toolchain-i686-mingw-win32.cmake): its runtime imports nothing newer than
# Windows XP and gives back its TLS slot at unload, so the DLL loads on XP and
# survives any number of load/unload cycles. googletest needs the posix model,
# so the tests, the doubles and the simulator stay in this (posix) build; they
# use the win32-model modules, copied to where this build always put them.
#
# Sets HALDEN_SHIPPED_DLL and HALDEN_SHIPPED_TOOL: the files the second build writes.
include(ExternalProject)

set(_shipped_dir "${CMAKE_BINARY_DIR}/shipped-win32")
set(HALDEN_SHIPPED_DLL "${_shipped_dir}/src/HaldenEntNetLogPlugin.dll")
set(HALDEN_SHIPPED_TOOL "${_shipped_dir}/whitelist_tool/whitelist-tool.exe")

# The build settings reach the second build as a file, so that no character of
# a publisher name or of the key is taken for a list separator on the way.
set(_settings "${CMAKE_BINARY_DIR}/shipped-settings.cmake")
# A key from a file goes on as that file's name, never as its text.
if(HALDEN_WHITELIST_KEY_FILE)
  set(_halden_shipped_key "set(HALDEN_WHITELIST_KEY_FILE [==[${HALDEN_WHITELIST_KEY_FILE}]==] CACHE FILEPATH \"\" FORCE)\nset(HALDEN_PRIVATE_DIR [==[${HALDEN_PRIVATE_DIR}]==] CACHE PATH \"\" FORCE)")
else()
  set(_halden_shipped_key "set(HALDEN_WHITELIST_KEY [==[${HALDEN_WHITELIST_KEY}]==] CACHE STRING \"\" FORCE)")
endif()
file(CONFIGURE OUTPUT "${_settings}" CONTENT [=[
set(HALDEN_TRUSTED_PUBLISHERS [==[@HALDEN_TRUSTED_PUBLISHERS@]==] CACHE STRING "" FORCE)
@_halden_shipped_key@
set(HALDEN_TRUSTED_ROOTS [==[@HALDEN_TRUSTED_ROOTS@]==] CACHE STRING "" FORCE)
set(HALDEN_RELEASE @HALDEN_RELEASE@ CACHE BOOL "" FORCE)
]=] @ONLY)

ExternalProject_Add(halden_shipped_win32
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_shipped_dir}"
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-mingw-win32.cmake"
             "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
             "-DHALDEN_SETTINGS_FILE=${_settings}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
  # Its own build decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${HALDEN_SHIPPED_DLL}" "${HALDEN_SHIPPED_TOOL}")
