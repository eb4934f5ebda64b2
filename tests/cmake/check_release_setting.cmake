# A release configuration refuses the tests' publisher, key and root and an
# empty list of roots, and a build with the agent's own values says in its
# header that it is no test build; every build refuses a root that is not a
# SHA-256 thumbprint.
# usage: cmake -DSETTINGS=<Settings.cmake> -DWORK=<dir> -P check_release_setting.cmake

set(failures 0)
set(own_key "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hI")
# Two thumbprints that stand in for the agent's own roots, the second as a
# certificate viewer prints it.
set(own_root "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")
set(own_root_printed "FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00:FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00")
get_filename_component(source_dir "${SETTINGS}" DIRECTORY)
file(SHA256 "${source_dir}/../testing/pki/tests_root.der" tests_root)

function(configure name out_result out_text)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P "${SETTINGS}"
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(header "")
  if(EXISTS "${dir}/generated/build_settings.h")
    file(READ "${dir}/generated/build_settings.h" header)
  endif()
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${err}${header}" PARENT_SCOPE)
endfunction()

foreach(case IN ITEMS
        "tests_defaults|-DHALDEN_RELEASE=ON"
        "tests_publisher|-DHALDEN_RELEASE=ON|-DHALDEN_WHITELIST_KEY=${own_key}|-DHALDEN_TRUSTED_ROOTS=${own_root}"
        "tests_publisher_among_others|-DHALDEN_RELEASE=ON|-DHALDEN_WHITELIST_KEY=${own_key}|-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd.|Halden Corvane Test Publisher"
        "tests_key|-DHALDEN_RELEASE=ON|-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd.|-DHALDEN_TRUSTED_ROOTS=${own_root}")
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args name)
  # A publisher list holds "|" itself: put it back together.
  string(REPLACE "Vendor Ltd.;Halden" "Vendor Ltd.|Halden" args "${args}")
  configure(${name} result text ${args})
  if(result EQUAL 0 OR NOT text MATCHES "HALDEN_RELEASE: set HALDEN_TRUSTED_PUBLISHERS")
    message(SEND_ERROR "${name}: a release configuration with the tests' values was not refused")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The roots: a release with none, or with the tests' own among the agent's, is
# refused even with the agent's publisher and key.
set(own "-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd." "-DHALDEN_WHITELIST_KEY=${own_key}")
configure(no_roots result text -DHALDEN_RELEASE=ON ${own} "-DHALDEN_TRUSTED_ROOTS=")
if(result EQUAL 0 OR NOT text MATCHES "HALDEN_RELEASE: set HALDEN_TRUSTED_ROOTS")
  message(SEND_ERROR "no_roots: a release configuration without roots was not refused: ${text}")
  math(EXPR failures "${failures} + 1")
endif()
configure(tests_root result text -DHALDEN_RELEASE=ON ${own} "-DHALDEN_TRUSTED_ROOTS=${own_root}|${tests_root}")
if(result EQUAL 0 OR NOT text MATCHES "HALDEN_RELEASE: HALDEN_TRUSTED_ROOTS pins the tests' root")
  message(SEND_ERROR "tests_root: a release configuration that pins the tests' root was not refused: ${text}")
  math(EXPR failures "${failures} + 1")
endif()
# Not thumbprints: refused in any build.
foreach(bad IN ITEMS "0011" "${own_root}00" "g${own_root}" "${own_root}|" "|${own_root}")
  string(SUBSTRING "${bad}" 0 8 tag)
  configure(bad_root_${tag} result text "-DHALDEN_TRUSTED_ROOTS=${bad}")
  if(result EQUAL 0)
    message(SEND_ERROR "bad_root: a root that is no thumbprint was taken: '${bad}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

configure(own_values result text -DHALDEN_RELEASE=ON ${own} "-DHALDEN_TRUSTED_ROOTS=${own_root}|${own_root_printed}")
if(NOT result EQUAL 0 OR NOT text MATCHES "kTestSettings = 0;")
  message(SEND_ERROR "own_values: refused, or marked as test settings: ${text}")
  math(EXPR failures "${failures} + 1")
endif()
# Both pins reach the header as bytes, the printed form in lower case.
if(NOT text MATCHES "std::array<unsigned char, 32>, 2> kTrustedRoots"
   OR NOT text MATCHES "{{0x00,0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88,0x99,0xaa,0xbb,0xcc,0xdd,0xee,0xff,0x00,"
   OR NOT text MATCHES "{{0xff,0xee,0xdd,0xcc,0xbb,0xaa,0x99,0x88,0x77,0x66,0x55,0x44,0x33,0x22,0x11,0x00,0xff,")
  message(SEND_ERROR "own_values: the pinned roots are not in the header: ${text}")
  math(EXPR failures "${failures} + 1")
endif()
configure(test_build result text)
string(REGEX REPLACE "(..)" "0x\\1," tests_root_bytes "${tests_root}")
string(FIND "${text}" "{{${tests_root_bytes}}}" tests_root_at)
if(NOT result EQUAL 0 OR NOT text MATCHES "kTestSettings = 1;" OR tests_root_at EQUAL -1)
  message(SEND_ERROR "test_build: the tests' own build is not marked as such, or does not pin the tests' root: ${text}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release-setting checks failed")
endif()
message(STATUS "release settings: refused with the tests' values or no roots, taken with the agent's own")
