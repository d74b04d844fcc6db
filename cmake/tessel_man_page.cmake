# Writes the man page of the tessel tool from its --help with help2man:
# the main help as help2man reads it, and after it a section with the help
# of every subcommand the main help lists. Run as
#   cmake -DTESSEL=... -DHELP2MAN=... -DGZIP=... -DOUTPUT=.../tessel.1.gz -P tessel_man_page.cmake

# `text` as roff lines kept as they are: backslashes escaped, and a line
# that starts with a dot or a quote protected from being read as a request.
function(roff_verbatim text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${TESSEL} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TESSEL} --help failed")
endif()
# The subcommands: the first word of each line of the "Subcommands:" block.
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" block "${help}")
string(REGEX MATCHALL "\n  [a-z0-9-]+" names "${block}")
set(include "[SUBCOMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${TESSEL} ${name} --help OUTPUT_VARIABLE sub_help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TESSEL} ${name} --help failed")
  endif()
  roff_verbatim("${sub_help}" sub_help)
  string(APPEND include ".SS ${name}\n.nf\n${sub_help}\n.fi\n")
endforeach()
string(APPEND include "[SEE ALSO]\nThe file formats: /usr/share/tessel/schemas/ holds the JSON Schema of every document kind.\n")
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(WRITE ${directory}/tessel.h2m "${include}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --source=tessel
    "--name=plan, check and inspect programs for the slate accelerator"
    --include=${directory}/tessel.h2m --output=${directory}/tessel.1 ${TESSEL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
# Debian installs man pages compressed; -n keeps the date out of the bytes.
execute_process(COMMAND ${GZIP} -9nf ${directory}/tessel.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
