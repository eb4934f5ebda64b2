# Values that must match other components of the agent. They are set when the
# build is configured (cmake -D...) and reach the code through a generated header.

# The win32-model build of the shipped modules takes the values of the build
# that started it (cmake/ShippedModules.cmake), and follows when they change.
if(HALDEN_SETTINGS_FILE)
  include("${HALDEN_SETTINGS_FILE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HALDEN_SETTINGS_FILE}")
endif()

set(HALDEN_TRUSTED_PUBLISHERS "Halden Corvane Test Publisher" CACHE STRING
    "Subject names (common names) of the signers whose modules the plug-in loads, separated by '|'")
set(HALDEN_WHITELIST_KEY "HcNetLog-7fQ2xW9pLr4Tz8Kb3Nc6Hd1Jf5Gs0Ya2Ui7Oo4Pr9Ql3Vm8Ew6Zt" CACHE STRING
    "RC4 key of WhiteIpDns.dat: 61 printable ASCII characters, the same as the whitelist writer's")

if(HALDEN_TRUSTED_PUBLISHERS STREQUAL "")
  message(FATAL_ERROR "HALDEN_TRUSTED_PUBLISHERS must name at least one publisher")
endif()
string(REPLACE "|" ";" _halden_publishers "${HALDEN_TRUSTED_PUBLISHERS}")
set(HALDEN_TRUSTED_PUBLISHERS_INIT "")
foreach(_p IN LISTS _halden_publishers)
  if(_p STREQUAL "" OR _p MATCHES "[\"\\\\]")
    message(FATAL_ERROR "HALDEN_TRUSTED_PUBLISHERS: empty name, or a name with a quote or backslash: '${_p}'")
  endif()
  string(APPEND HALDEN_TRUSTED_PUBLISHERS_INIT "    u\"${_p}\",\n")
endforeach()

string(LENGTH "${HALDEN_WHITELIST_KEY}" _halden_key_length)
if(NOT _halden_key_length EQUAL 61 OR NOT HALDEN_WHITELIST_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "HALDEN_WHITELIST_KEY must be 61 printable ASCII characters (got ${_halden_key_length})")
endif()
# Escaped for a C string literal.
string(REPLACE "\\" "\\\\" HALDEN_WHITELIST_KEY_ESCAPED "${HALDEN_WHITELIST_KEY}")
string(REPLACE "\"" "\\\"" HALDEN_WHITELIST_KEY_ESCAPED "${HALDEN_WHITELIST_KEY_ESCAPED}")
string(REPLACE "?" "\\?" HALDEN_WHITELIST_KEY_ESCAPED "${HALDEN_WHITELIST_KEY_ESCAPED}")

# Support compares a tool with a DLL by this: a hash prefix, never the key.
string(SHA256 _halden_key_hash "${HALDEN_WHITELIST_KEY}")
string(SUBSTRING "${_halden_key_hash}" 0 16 HALDEN_KEY_FINGERPRINT)
# Whether either setting is still the tests' value; the version resource says so.
set(HALDEN_TEST_SETTINGS 0)
if(HALDEN_WHITELIST_KEY STREQUAL "HcNetLog-7fQ2xW9pLr4Tz8Kb3Nc6Hd1Jf5Gs0Ya2Ui7Oo4Pr9Ql3Vm8Ew6Zt")
  set(HALDEN_TEST_SETTINGS 1)
endif()
foreach(_p IN LISTS _halden_publishers)
  if(_p STREQUAL "Halden Corvane Test Publisher")
    set(HALDEN_TEST_SETTINGS 1)
  endif()
endforeach()

# A release build must carry the agent's own values: the tests' publisher
# would refuse the real ASCore.dll, and nothing would be reported.
set(HALDEN_RELEASE OFF CACHE BOOL "A release build: the tests' publisher and key are refused")
if(HALDEN_RELEASE AND HALDEN_TEST_SETTINGS)
  message(FATAL_ERROR "HALDEN_RELEASE: set HALDEN_TRUSTED_PUBLISHERS and HALDEN_WHITELIST_KEY to the agent's "
                      "own values; the tests' publisher or key is still set")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
