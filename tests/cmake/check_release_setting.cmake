# A release configuration refuses the tests' publisher and key, and a build
# with the agent's own values says in its header that it is no test build.
# usage: cmake -DSETTINGS=<Settings.cmake> -DWORK=<dir> -P check_release_setting.cmake

set(failures 0)
set(own_key "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hI")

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
        "tests_publisher|-DHALDEN_RELEASE=ON|-DHALDEN_WHITELIST_KEY=${own_key}"
        "tests_publisher_among_others|-DHALDEN_RELEASE=ON|-DHALDEN_WHITELIST_KEY=${own_key}|-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd.|Halden Corvane Test Publisher"
        "tests_key|-DHALDEN_RELEASE=ON|-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd.")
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

configure(own_values result text -DHALDEN_RELEASE=ON "-DHALDEN_TRUSTED_PUBLISHERS=Vendor Ltd." "-DHALDEN_WHITELIST_KEY=${own_key}")
if(NOT result EQUAL 0 OR NOT text MATCHES "kTestSettings = 0;")
  message(SEND_ERROR "own_values: refused, or marked as test settings: ${text}")
  math(EXPR failures "${failures} + 1")
endif()
configure(test_build result text)
if(NOT result EQUAL 0 OR NOT text MATCHES "kTestSettings = 1;")
  message(SEND_ERROR "test_build: the tests' own build is not marked as such: ${text}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release-setting checks failed")
endif()
message(STATUS "release settings: refused with the tests' values, taken with the agent's own")
