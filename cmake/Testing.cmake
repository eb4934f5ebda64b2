# Test registration. Windows test programs run under Wine in a private prefix
# inside the build tree; each program is one ctest test, since starting Wine
# costs more than most tests.

set(HALDEN_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(HALDEN_PKI_DIR "${CMAKE_BINARY_DIR}/pki")
set(HALDEN_SIGNED_DIR "${CMAKE_BINARY_DIR}/signed")

# The Windows spelling (Z:\...) of a path of this machine, as Wine maps it.
function(halden_wine_path out path)
  string(REPLACE "/" "\\" win "Z:${path}")
  set(${out} "${win}" PARENT_SCOPE)
endfunction()

if(WIN32)
  add_test(NAME wine_prefix_setup
           COMMAND bash ${PROJECT_SOURCE_DIR}/testing/wine/prepare_prefix.sh
                   ${HALDEN_WINEPREFIX} ${HALDEN_PKI_DIR} $<TARGET_FILE_DIR:add_root_cert>)
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix
                       RESOURCE_LOCK machine_state)
  add_test(NAME wine_prefix_stop COMMAND sh -c "WINEPREFIX=${HALDEN_WINEPREFIX} wineserver -k 2>/dev/null || true")
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
endif()

# halden_add_test(<target> [MACHINE_STATE] [TIMEOUT <s>])
#   MACHINE_STATE: the test changes what other tests see (HKLM values, named
#   objects, the machine's certificate store, the plug-in's log directory), so
#   such tests run one at a time.
function(halden_add_test target)
  cmake_parse_arguments(ARG "MACHINE_STATE" "TIMEOUT" "" ${ARGN})
  if(WIN32)
    set(name "win_${target}")
  else()
    set(name "native_${target}")
  endif()
  add_test(NAME ${name} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${HALDEN_WINEPREFIX};WINEDEBUG=-all"
      FIXTURES_REQUIRED wine_prefix
      # Under Wine a crashed worker thread can leave the exit code at 0: gtest's
      # own verdict decides.
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    if(ARG_MACHINE_STATE)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK machine_state)
    endif()
  else()
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()

# A gtest program for tests.
function(halden_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(TARGET halden_test_support)
    target_link_libraries(${target} PRIVATE halden_test_support)
  endif()
endfunction()
