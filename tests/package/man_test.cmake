# The man page renders without a warning, has its sections, and agrees with
# the program: the same version, the same service domain, every flag of
# `qrx help export` and of the main help.
#
# cmake -DQRX=... -DPAGE=... [-DGROFF=...] -P man_test.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${PAGE} page)

if(GROFF)
  execute_process(COMMAND ${GROFF} -ww -z -man -Tutf8 ${PAGE}
    RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (${rc}):\n${warnings}")
  endif()
else()
  message(STATUS "groff not found: rendering not checked")
endif()

foreach(section NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES)
  if(NOT page MATCHES "\n\\.SH \"?${section}\"?\n")
    message(FATAL_ERROR "the man page has no section ${section}")
  endif()
endforeach()
foreach(text QUARRIX_API_TOKEN QUARRIX_BASE_URL)
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page does not mention ${text}")
  endif()
endforeach()

function(qrx out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QUARRIX_API_TOKEN=man-test ${QRX} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qrx ${ARGN} (${rc}): ${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

qrx(version --version)
if(NOT version MATCHES "version ([^\n]+)\n")
  message(FATAL_ERROR "qrx --version printed: ${version}")
endif()
set(v ${CMAKE_MATCH_1})
if(NOT page MATCHES "\n\\.TH QRX 1 \"[^\"]*\" \"qrx ${v}\"")
  message(FATAL_ERROR "the man page's title line does not name version ${v}")
endif()

qrx(help --help)
if(NOT help MATCHES "services provided by ([^ \n]+)\n")
  message(FATAL_ERROR "qrx --help names no domain: ${help}")
endif()
set(domain ${CMAKE_MATCH_1})
string(FIND "${page}" "https://${domain}/api/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the man page does not name the default base URL on ${domain}")
endif()

qrx(export_help help export)
# Flags as the help lists them and as the page writes them ("\-" is a dash).
function(flags_of text out)
  string(REGEX MATCHALL "(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*" found "${text}")
  list(TRANSFORM found REPLACE "^[^-]+" "")
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
flags_of("${help}${export_help}" flags)
string(REPLACE "\\-" "-" plain "${page}")
flags_of("${plain}" described)
list(LENGTH flags count)
if(count LESS 20)
  message(FATAL_ERROR "too few flags read from the help: ${flags}")
endif()
foreach(flag ${flags})
  if(NOT flag IN_LIST described)
    message(FATAL_ERROR "the man page does not describe ${flag}")
  endif()
endforeach()
