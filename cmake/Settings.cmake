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

# A release reads the key from a file (tools/release.sh --key-file): never on a
# command line, never in the cache or in a build file. The key then reaches the
# compiler through a header written, as hexadecimal escapes, into
# HALDEN_PRIVATE_DIR (owner-only, outside the build folder), which the release
# command deletes after the build.
set(HALDEN_WHITELIST_KEY_FILE "" CACHE FILEPATH
    "A file holding the whitelist key (61 characters, one line end allowed); overrides HALDEN_WHITELIST_KEY")
set(HALDEN_PRIVATE_DIR "" CACHE PATH
    "Where the header with the key from HALDEN_WHITELIST_KEY_FILE is written (default: <build>/private)")
if(HALDEN_WHITELIST_KEY_FILE)
  if(NOT EXISTS "${HALDEN_WHITELIST_KEY_FILE}")
    message(FATAL_ERROR "HALDEN_WHITELIST_KEY_FILE: no file ${HALDEN_WHITELIST_KEY_FILE}")
  endif()
  file(READ "${HALDEN_WHITELIST_KEY_FILE}" _halden_key_text)
  string(REGEX REPLACE "\r?\n$" "" _halden_key_text "${_halden_key_text}")
  # A normal variable, which the cache's entry (the tests' key) does not see.
  set(HALDEN_WHITELIST_KEY "${_halden_key_text}")
  unset(_halden_key_text)
endif()

# The tests' own root (testing/pki), the same in every tree: the tests' build
# pins it, and a release refuses it.
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../testing/pki/tests_root.der" HALDEN_TESTS_ROOT_THUMBPRINT)
set(HALDEN_TRUSTED_ROOTS "${HALDEN_TESTS_ROOT_THUMBPRINT}" CACHE STRING
    "SHA-256 thumbprints (64 hexadecimal digits) of the root certificates under which a trusted publisher's signature must chain, separated by '|'")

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

# Thumbprints as certificate viewers print them, with or without ":" or
# spaces between the bytes, in either case; kept in lower case without them.
string(REPLACE "|" ";" _halden_roots "${HALDEN_TRUSTED_ROOTS}")
set(_halden_roots_normal "")
set(HALDEN_TRUSTED_ROOTS_INIT "")
set(HALDEN_TRUSTED_ROOT_COUNT 0)
set(_halden_tests_root 0)
foreach(_r IN LISTS _halden_roots)
  string(REGEX REPLACE "[: ]" "" _hex "${_r}")
  string(TOLOWER "${_hex}" _hex)
  if(NOT _hex MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "HALDEN_TRUSTED_ROOTS: '${_r}' is not a SHA-256 thumbprint (64 hexadecimal digits)")
  endif()
  string(LENGTH "${_hex}" _hex_length)
  if(NOT _hex_length EQUAL 64)
    message(FATAL_ERROR "HALDEN_TRUSTED_ROOTS: '${_r}' is not a SHA-256 thumbprint (64 hexadecimal digits)")
  endif()
  list(FIND _halden_roots_normal "${_hex}" _seen)
  if(NOT _seen EQUAL -1)
    continue()
  endif()
  list(APPEND _halden_roots_normal "${_hex}")
  if(_hex STREQUAL HALDEN_TESTS_ROOT_THUMBPRINT)
    set(_halden_tests_root 1)
  endif()
  string(REGEX REPLACE "(..)" "0x\\1," _bytes "${_hex}")
  string(APPEND HALDEN_TRUSTED_ROOTS_INIT "    {{${_bytes}}},\n")
  math(EXPR HALDEN_TRUSTED_ROOT_COUNT "${HALDEN_TRUSTED_ROOT_COUNT} + 1")
endforeach()
if(HALDEN_TRUSTED_ROOT_COUNT EQUAL 0)
  message(WARNING "HALDEN_TRUSTED_ROOTS is empty: no companion module will be trusted")
endif()
# What support compares, as for the key: a hash prefix of the pins as the
# code holds them (lower case, separated by "|").
string(REPLACE ";" "|" _halden_roots_joined "${_halden_roots_normal}")
string(SHA256 _halden_roots_hash "${_halden_roots_joined}")
string(SUBSTRING "${_halden_roots_hash}" 0 16 HALDEN_ROOTS_FINGERPRINT)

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
# Whether any setting is still the tests' value; the version resource says so.
set(_halden_tests_publisher_or_key 0)
if(HALDEN_WHITELIST_KEY STREQUAL "HcNetLog-7fQ2xW9pLr4Tz8Kb3Nc6Hd1Jf5Gs0Ya2Ui7Oo4Pr9Ql3Vm8Ew6Zt")
  set(_halden_tests_publisher_or_key 1)
endif()
foreach(_p IN LISTS _halden_publishers)
  if(_p STREQUAL "Halden Corvane Test Publisher")
    set(_halden_tests_publisher_or_key 1)
  endif()
endforeach()
set(HALDEN_TEST_SETTINGS 0)
if(_halden_tests_publisher_or_key OR _halden_tests_root)
  set(HALDEN_TEST_SETTINGS 1)
endif()

# A release build must carry the agent's own values: the tests' publisher
# would refuse the real ASCore.dll, and nothing would be reported; the tests'
# root, whose key is in the repository, would let anyone sign a "publisher".
set(HALDEN_RELEASE OFF CACHE BOOL "A release build: the tests' publisher, key and root are refused")
if(HALDEN_RELEASE AND _halden_tests_publisher_or_key)
  message(FATAL_ERROR "HALDEN_RELEASE: set HALDEN_TRUSTED_PUBLISHERS and HALDEN_WHITELIST_KEY to the agent's "
                      "own values; the tests' publisher or key is still set")
endif()
if(HALDEN_RELEASE AND HALDEN_TRUSTED_ROOT_COUNT EQUAL 0)
  message(FATAL_ERROR "HALDEN_RELEASE: set HALDEN_TRUSTED_ROOTS to the thumbprints of the agent's own roots; "
                      "the list is empty")
endif()
if(HALDEN_RELEASE AND _halden_tests_root)
  message(FATAL_ERROR "HALDEN_RELEASE: HALDEN_TRUSTED_ROOTS pins the tests' root (testing/pki/tests_root.der); "
                      "pin the agent's own roots only")
endif()

# The key as the header's initialiser: its escaped text, or an include of the
# private header that holds it.
if(HALDEN_WHITELIST_KEY_FILE)
  set(_halden_private "${HALDEN_PRIVATE_DIR}")
  if(NOT _halden_private)
    set(_halden_private "${CMAKE_BINARY_DIR}/private")
  endif()
  file(MAKE_DIRECTORY "${_halden_private}")
  file(CHMOD "${_halden_private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  string(HEX "${HALDEN_WHITELIST_KEY}" _halden_key_hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" _halden_key_hex "${_halden_key_hex}")
  file(WRITE "${_halden_private}/whitelist_key.inc" "\"${_halden_key_hex}\"\n")
  file(CHMOD "${_halden_private}/whitelist_key.inc" PERMISSIONS OWNER_READ OWNER_WRITE)
  unset(_halden_key_hex)
  set(HALDEN_WHITELIST_KEY_INIT "\n#include \"${_halden_private}/whitelist_key.inc\"\n")
else()
  set(HALDEN_WHITELIST_KEY_INIT "\"${HALDEN_WHITELIST_KEY_ESCAPED}\"")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
