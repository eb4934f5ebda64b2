# The whitelist key is checked when the build is configured: 61 printable
# ASCII characters, carried into the generated header byte for byte.
# usage: cmake -DSETTINGS=<Settings.cmake> -DWORK=<dir> -DCXX=<compiler> -P check_key_setting.cmake

function(configure_with key out_result out_dir)
  string(MD5 tag "${key}")
  set(dir "${WORK}/${tag}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  if(key STREQUAL "<default>")
    set(define)
  else()
    set(define "-DHALDEN_WHITELIST_KEY=${key}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${define} -P "${SETTINGS}"
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_dir} "${dir}" PARENT_SCOPE)
endfunction()

set(failures 0)

string(REPEAT "k" 60 k60)
string(ASCII 127 del)
set(refused
  "${k60}"
  "${k60}kk"
  "${k60}\t"
  "${k60}\n"
  "${k60}${del}"
  "")
string(REPEAT "k" 59 k59)
list(APPEND refused "${k59}é")  # 61 bytes, not ASCII
foreach(key IN LISTS refused)
  configure_with("${key}" result dir)
  if(result EQUAL 0)
    message(SEND_ERROR "accepted a key it must refuse: '${key}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Characters that need escaping in a C string literal, trigraphs included.
set(tricky [=[q"uote\back??/slash??=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk ~]=])
string(LENGTH "${tricky}" tricky_length)
if(NOT tricky_length EQUAL 61)
  message(FATAL_ERROR "the test key has ${tricky_length} characters")
endif()
foreach(key IN ITEMS "<default>" "${tricky}")
  configure_with("${key}" result dir)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "refused a valid key: '${key}'")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  if(key STREQUAL "<default>")
    continue()
  endif()
  string(HEX "${key}" hex)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  file(WRITE "${dir}/check.cpp" "#include \"build_settings.h\"
constexpr unsigned char kExpected[] = {${bytes}};
constexpr bool Same() {
  for (unsigned i = 0; i < sizeof kExpected; ++i)
    if (static_cast<unsigned char>(halden::settings::kWhitelistKey[i]) != kExpected[i]) return false;
  return halden::settings::kWhitelistKey[sizeof kExpected] == 0;
}
static_assert(sizeof kExpected == 61 && Same(), \"the generated key differs\");
")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I "${dir}/generated" "${dir}/check.cpp"
                  RESULT_VARIABLE compiled ERROR_VARIABLE errors)
  if(NOT compiled EQUAL 0)
    message(SEND_ERROR "the generated header does not hold the key '${key}': ${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key setting checks failed")
endif()
