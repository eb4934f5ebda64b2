# The whitelist-tool program itself: its exit codes and a round trip through
# its files. Under Wine the program sees this machine's paths under Z:.
# usage: cmake -DTOOL=<program> [-DEMULATOR=wine] -DWORK=<dir> -DFIXTURE=<json> -P tool_cli_check.cmake

set(failures 0)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(program_path out path)
  if(EMULATOR)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# run(<expected exit> <stdout regex> <stderr regex> args...)
function(run expected out_regex err_regex)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL "${expected}" OR NOT out MATCHES "${out_regex}" OR NOT err MATCHES "${err_regex}")
    message(SEND_ERROR "whitelist-tool ${ARGN}: exit ${code} (expected ${expected})\n"
                       "stdout:\n${out}\nstderr:\n${err}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

program_path(fixture "${FIXTURE}")
program_path(dat "${WORK}/WhiteIpDns.dat")
program_path(back "${WORK}/back.json")
program_path(empty "${WORK}/empty.dat")
file(WRITE "${WORK}/empty.dat" "")

run(0 "encrypt IN.json OUT.dat.*Exit codes:" "^$" --help)
run(2 "^$" "no command given" )
run(2 "^$" "there is no command \"frob\"" frob)
run(0 "Wrote .*: 951 bytes" "^$" encrypt "${fixture}" "${dat}")
run(0 "Status 0: read, decrypted and parsed.*Summary: 6 IP and 6 domain entries held" "^$" check "${dat}")
# The MD5 that the plug-in's load lines give, against CMake's own digest of the file.
if(EXISTS "${WORK}/WhiteIpDns.dat")
  file(MD5 "${WORK}/WhiteIpDns.dat" dat_md5)
else()
  set(dat_md5 "no file")
endif()
run(0 "File MD5: ${dat_md5}\n.*Whitelist ip list loaded from [^\n]*WhiteIpDns.dat: 6 entries \\(file MD5 ${dat_md5}\\).*Whitelist domain list loaded from [^\n]*WhiteIpDns.dat: 3 exact and 3 wildcard entries \\(file MD5 ${dat_md5}\\)"
    "^$" check "${dat}")
run(0 "^$" "^$" decrypt "${dat}" "${back}")
# Who may read a .dat: on Windows the check says it (Wine derives the list from
# the Unix mode: this file is readable by all); elsewhere it says nothing.
if(EMULATOR)
  file(CHMOD "${WORK}/WhiteIpDns.dat" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(0 "Access: too wide, as accounts other than the system account and the administrators can read it:.*S-1-1-0 \\(Everyone\\) can read it.*the encryption only hides the list from casual reading" "^$" check "${dat}")
else()
  run(0 "Read as: an encrypted whitelist \\(.dat\\), 951 bytes\nStatus 0" "^$" check "${dat}")
endif()
run(1 "Status 255: the file is empty" "^$" check "${empty}")
# An input the tool cannot read: the command could not be carried out.
program_path(missing "${WORK}/no such file.dat")
run(2 "^$" "Cannot open .*no such file.dat" check --dat "${missing}")
run(2 "^$" "Cannot open .*no such file.dat" check "${missing}")
run(2 "^$" "Cannot open .*no such file.dat" decrypt "${missing}")
run(2 "^$" "Cannot open .*no such file.dat" encrypt "${missing}" "${WORK}/x.dat")
# encrypt --force writes what the plug-in would refuse, exits 0 and says so.
program_path(broken "${WORK}/broken.json")
file(WRITE "${WORK}/broken.json" "[1]")
program_path(forced "${WORK}/forced.dat")
run(1 "^$" "Nothing was written; --force writes it anyway" encrypt "${broken}" "${forced}")
run(0 "Wrote " "written as asked \\(--force\\)" encrypt --force "${broken}" "${forced}")

file(READ "${FIXTURE}" original HEX)
if(EXISTS "${WORK}/back.json")
  file(READ "${WORK}/back.json" decrypted HEX)
else()
  set(decrypted "")
endif()
if(NOT original STREQUAL decrypted)
  message(SEND_ERROR "decrypt did not give back the encrypted JSON text")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} whitelist-tool checks failed")
endif()
