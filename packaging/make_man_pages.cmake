# Writes the man pages of velmora and velmora-cli into OUT with help2man, from
# what the built programs print for --help; run at build time (cmake -P).
# Inputs: HELP2MAN, GZIP, OUT, CLI, APP, VERSION, SOURCE (this folder).

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/include)

function(run_help2man program output)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION} ${ARGN} --output=${output} ${program}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${output}: ${err}")
  endif()
endfunction()

function(compress page)
  execute_process(COMMAND ${GZIP} -9 -n -f ${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${page}")
  endif()
endfunction()

# The commands, each with its one-line summary, from the "commands:" list of
# `velmora-cli --help`: lines indented two blanks, NAME then the summary after
# a run of blanks.
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed")
endif()
string(REGEX MATCH "commands:\n(.*)" list "${top}")
string(FIND "${CMAKE_MATCH_1}" "\n\n" cut)
string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${cut} list)
string(REPLACE "\n" ";" lines "${list}")
set(commands "")
set(name "")
foreach(line IN LISTS lines)
  if(line MATCHES "^    +([^ ].*)$" AND name AND NOT summary_${name})
    # A long synopsis puts the summary on the next line.
    set(summary_${name} "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([a-z][a-z0-9-]*)( .*)?$")
    set(name ${CMAKE_MATCH_1})
    set(summary "")
    if(line MATCHES "   +([^ ].*)$")
      set(summary "${CMAKE_MATCH_1}")
    endif()
    list(APPEND commands ${name})
    set(summary_${name} "${summary}")
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the help of ${CLI}")
endif()

# velmora-cli(1): the overview, pointing at a page per command.
set(see_also "")
foreach(name IN LISTS commands)
  string(APPEND see_also ".BR velmora\\-cli\\-${name} (1),\n")
endforeach()
string(APPEND see_also ".BR velmora (1)\n")
file(READ ${SOURCE}/man/velmora-cli.h2m include)
file(WRITE ${OUT}/include/velmora-cli.h2m "${include}\n[SEE ALSO]\n${see_also}")
run_help2man(${CLI} ${OUT}/velmora-cli.1 --include=${OUT}/include/velmora-cli.h2m)
compress(${OUT}/velmora-cli.1)

# velmora-cli-COMMAND(1): the text of `velmora-cli COMMAND --help`.
foreach(name IN LISTS commands)
  set(page ${OUT}/velmora-cli-${name}.1)
  string(REPLACE "-" "\\-" summary "${summary_${name}}")
  file(WRITE ${OUT}/include/${name}.h2m
       "[NAME]\nvelmora\\-cli\\-${name} \\- ${summary}\n\n[SEE ALSO]\n.BR velmora\\-cli (1)\n")
  run_help2man(${CLI} ${page} "--help-option=${name} --help" --include=${OUT}/include/${name}.h2m)
  # help2man titles the page after the program; this one is the command's.
  file(READ ${page} text)
  string(TOUPPER "${name}" upper)
  string(REPLACE ".TH VELMORA-CLI " ".TH VELMORA-CLI-${upper} " text "${text}")
  file(WRITE ${page} "${text}")
  compress(${page})
endforeach()

# velmora(1): the application's command line; it answers --help without a display.
run_help2man(${APP} ${OUT}/velmora.1 --include=${SOURCE}/man/velmora.h2m)
compress(${OUT}/velmora.1)

file(WRITE ${OUT}/pages.stamp "${commands}\n")
