# Test-time code signing. testing/pki makes a throw-away PKI in the build tree
# when the tree is built; halden_sign_module() writes signed copies of modules
# into HALDEN_SIGNED_DIR for the tests and the agent's test doubles.
#
#   halden_sign_module(<new_target> INPUT <target> OUTPUT <file name>
#                      SIGNER <trusted|other|second|untrusted|none> [TAMPER])
#     trusted    the first of HALDEN_TRUSTED_PUBLISHERS, under the root the test prefix trusts and
#                the tests' build pins (HALDEN_TRUSTED_ROOTS)
#     other      "Other Publisher", under that same root
#     second     the trusted publisher's name, under a second root the test prefix trusts, never pinned
#     untrusted  the trusted publisher's name, under a root nobody trusts
#     none       an unsigned copy
#     TAMPER     flips one byte of code after signing: the signature no longer matches
#   The new target is part of "all"; the file's path is its HALDEN_SIGNED_FILE property.

string(REPLACE "|" ";" _halden_signing_publishers "${HALDEN_TRUSTED_PUBLISHERS}")
list(GET _halden_signing_publishers 0 HALDEN_PKI_TRUSTED_CN)

set(HALDEN_PKI_SCRIPT "${PROJECT_SOURCE_DIR}/testing/pki/make_pki.sh")
set(HALDEN_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/testing/pki/sign_module.sh")
set(HALDEN_PKI_FILES)
foreach(_f IN ITEMS ca.der ca.crt ca.key second_ca.der second_ca.crt second_ca.key untrusted_ca.crt untrusted_ca.key
                    trusted.crt trusted.key other.crt other.key second.crt second.key untrusted.crt untrusted.key
                    trusted.chain.pem other.chain.pem second.chain.pem untrusted.chain.pem)
  list(APPEND HALDEN_PKI_FILES "${HALDEN_PKI_DIR}/${_f}")
endforeach()
set(HALDEN_PKI_PARAMS "${CMAKE_BINARY_DIR}/pki-params.txt")

if(WIN32)
  # Rewritten only when the name changes, so the PKI is remade only then.
  file(CONFIGURE OUTPUT "${HALDEN_PKI_PARAMS}" CONTENT "trusted_cn=@HALDEN_PKI_TRUSTED_CN@\n" @ONLY)
  find_program(HALDEN_OPENSSL openssl REQUIRED)
  find_program(HALDEN_OSSLSIGNCODE osslsigncode REQUIRED)
  find_program(HALDEN_BASH bash REQUIRED)
endif()

function(halden_sign_module new_target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TAMPER" "INPUT;OUTPUT;SIGNER" "")
  set(_usage "halden_sign_module(<new_target> INPUT <target> OUTPUT <file name> SIGNER <trusted|other|second|untrusted|none> [TAMPER])")
  if(NOT WIN32)
    message(FATAL_ERROR "halden_sign_module(${new_target}): signed modules exist only in the Windows build")
  endif()
  if(ARG_UNPARSED_ARGUMENTS OR ARG_KEYWORDS_MISSING_VALUES OR NOT ARG_INPUT OR NOT ARG_OUTPUT OR NOT ARG_SIGNER)
    message(FATAL_ERROR "halden_sign_module(${new_target}): usage: ${_usage}")
  endif()
  if(NOT ARG_SIGNER MATCHES "^(trusted|other|second|untrusted|none)$")
    message(FATAL_ERROR "halden_sign_module(${new_target}): unknown SIGNER '${ARG_SIGNER}'; usage: ${_usage}")
  endif()
  if(ARG_OUTPUT MATCHES "[/\\\\:]" OR ARG_OUTPUT MATCHES "^\\.")
    message(FATAL_ERROR "halden_sign_module(${new_target}): OUTPUT must be a plain file name, got '${ARG_OUTPUT}'")
  endif()
  # Windows file names ignore case, so two names differing only in case are one file.
  string(TOLOWER "${ARG_OUTPUT}" _key)
  get_property(_taken GLOBAL PROPERTY HALDEN_SIGNED_OUTPUTS)
  if(_key IN_LIST _taken)
    message(FATAL_ERROR "halden_sign_module(${new_target}): another target already writes ${ARG_OUTPUT}")
  endif()
  set_property(GLOBAL APPEND PROPERTY HALDEN_SIGNED_OUTPUTS "${_key}")

  set(_out "${HALDEN_SIGNED_DIR}/${ARG_OUTPUT}")
  set(_deps ${ARG_INPUT} "${HALDEN_SIGN_SCRIPT}")
  if(NOT ARG_SIGNER STREQUAL "none")
    list(APPEND _deps "${HALDEN_PKI_DIR}/${ARG_SIGNER}.chain.pem" "${HALDEN_PKI_DIR}/${ARG_SIGNER}.key")
  endif()
  set(_tamper)
  set(_note "${ARG_SIGNER}")
  if(ARG_TAMPER)
    set(_tamper tamper)
    string(APPEND _note ", tampered")
  endif()
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -E env "OSSLSIGNCODE=${HALDEN_OSSLSIGNCODE}"
            "${HALDEN_BASH}" "${HALDEN_SIGN_SCRIPT}" "$<TARGET_FILE:${ARG_INPUT}>" "${_out}"
            ${ARG_SIGNER} "${HALDEN_PKI_DIR}" ${_tamper}
    DEPENDS ${_deps}
    COMMENT "Signing ${ARG_OUTPUT} (${_note})"
    VERBATIM)
  add_custom_target(${new_target} ALL DEPENDS "${_out}")
  # The PKI is made in another directory; the file dependencies above only
  # order the commands, this orders the targets for every generator.
  if(NOT ARG_SIGNER STREQUAL "none")
    add_dependencies(${new_target} halden_pki)
  endif()
  set_property(TARGET ${new_target} PROPERTY HALDEN_SIGNED_FILE "${_out}")
endfunction()
