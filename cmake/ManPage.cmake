# One tool's man page, run by the build (cmake -P): help2man reads the tool's
# own --help, and the first line of its --version ("TOOL VERSION"); the module
# line after it describes whichever module the build has, not the tool.
# Compressed as Debian wants man pages, reproducibly (gzip -n: no name, no time).
# Sections --help has no room for come from help2man include files.
#   -DTOOL=path -DNAME="one-line description" -DOUT=path.1.gz -DHELP2MAN=path [-DSOURCE=checkout]
#   [-DINCLUDES="file.h2m;..."]
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version ERROR_QUIET)
string(REGEX MATCH "^[^\n]+" first "${version}")
if(NOT first)
  message(FATAL_ERROR "${TOOL} --version printed nothing")
endif()
# The page's date: the last commit's, as reproducible builds take it, unless
# the packager gave one; help2man reads it from SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND SOURCE)
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
get_filename_component(base ${OUT} NAME_WLE)
get_filename_component(folder ${OUT} DIRECTORY)
set(page ${folder}/${base})
set(include_args)
foreach(file IN LISTS INCLUDES)
  list(APPEND include_args "--include=${file}")
endforeach()
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=${NAME}" ${include_args}
                        "--version-string=${first}" --output=${page} ${TOOL}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${TOOL}")
endif()
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
